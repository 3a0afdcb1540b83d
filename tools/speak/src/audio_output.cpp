// Writing audio as it arrives.
#include "tavro/speak/audio_output.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tavro/platform/file.h"
#include "tavro/platform/write_all.h"
#include "tavro/voiceio/audio.h"

namespace speak {

namespace {

// Where the two size fields of a 44-byte WAV header lie.
constexpr off_t kRiffSizeAt = 4;
constexpr off_t kDataSizeAt = 40;
constexpr std::uint64_t kHeaderAfterRiffSize = 36;
// A WAV file counts its bytes in 32 bits.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderAfterRiffSize;

void little_endian_32(unsigned char *out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

AudioOutput::AudioOutput(std::string target, Stdout on_stdout)
    : target_(std::move(target)), on_stdout_(on_stdout) {}

AudioOutput::~AudioOutput() {
  if (output_ == nullptr)
    return;
  platform::file_output_abandon(output_);
}

void AudioOutput::fail(const std::string &what) {
  // "the standard output cannot be written: ...", as every stream is named.
  std::string where = to_stdout()
                          ? (what.rfind("cannot", 0) == 0 ? "the standard output " : "the standard output: ")
                          : target_ + ": ";
  throw std::runtime_error(where + what + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

void AudioOutput::put(const void *bytes, std::size_t n) {
  if (int e = platform::write_all(fd_, bytes, n); e != 0) {
    errno = e;
    fail("cannot be written");
  }
}

// Full blocks go out at once; what is left waits for the next bytes or a
// flush.
void AudioOutput::hold(const void *bytes, std::size_t n) {
  const char *p = static_cast<const char *>(bytes);
  if (held_.size() + n < kBlockBytes) {
    held_.insert(held_.end(), p, p + n);
    return;
  }
  if (!held_.empty()) {
    std::size_t fill = kBlockBytes - held_.size();
    held_.insert(held_.end(), p, p + fill);
    p += fill;
    n -= fill;
    put(held_.data(), held_.size());
    held_.clear();
  }
  std::size_t whole = n - n % kBlockBytes;
  if (whole > 0)
    put(p, whole);
  held_.assign(p + whole, p + n);
}

void AudioOutput::flush() {
  errno = 0;
  if (held_.empty())
    return;
  put(held_.data(), held_.size());
  held_.clear();
}

void AudioOutput::begin(int sample_rate) {
  errno = 0;
  held_.reserve(kBlockBytes);
  if (to_stdout()) {
    fd_ = STDOUT_FILENO;
    seekable_ = false; // a stream: its header is never patched
    if (on_stdout_ == Stdout::kWav)
      put_header(sample_rate);
    return;
  }
  // The file goes through the platform's writer: a regular file through a
  // temporary file and a rename, a user's own FIFO or device in place
  // without waiting for a reader, nothing through a link. A stopped run
  // (interrupted, terminated, hung up) leaves no temporary file: the
  // program starts as a writer (platform/staged.h).
  std::string why;
  output_ = platform::file_output_open(target_.c_str(), platform::kFileAcceptStream, &why);
  if (output_ == nullptr) {
    errno = 0;
    fail(why);
  }
  fd_ = platform::file_output_descriptor(output_);
  seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0;
  put_header(sample_rate);
}

void AudioOutput::put_header(int sample_rate) {
  // Sizes unknown until the end: the largest, for readers of a stream.
  std::string header = voiceio::wav_bytes({sample_rate, {}});
  little_endian_32(reinterpret_cast<unsigned char *>(header.data()) + kRiffSizeAt, 0xFFFFFFFFull);
  // On the standard output, both sizes are 0xFFFFFFFF, as streaming writers give them.
  little_endian_32(reinterpret_cast<unsigned char *>(header.data()) + kDataSizeAt,
                   to_stdout() ? 0xFFFFFFFFull : kMaxDataBytes);
  hold(header.data(), header.size());
  header_ = true;
}

void AudioOutput::write(const std::int16_t *samples, std::size_t n) {
  errno = 0;
  if (header_ && data_bytes_ + 2 * n > kMaxDataBytes)
    fail("the audio is longer than a WAV file can hold");
  if constexpr (std::endian::native == std::endian::little) {
    // The samples in memory are already the file's bytes.
    hold(samples, 2 * n);
  } else {
    std::vector<unsigned char> bytes(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      auto v = static_cast<std::uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<unsigned char>(v);
      bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    hold(bytes.data(), bytes.size());
  }
  data_bytes_ += 2 * n;
}

void AudioOutput::finish() {
  flush();
  if (!header_)
    return;
  if (seekable_) {
    unsigned char size[4];
    little_endian_32(size, kHeaderAfterRiffSize + data_bytes_);
    if (::pwrite(fd_, size, 4, kRiffSizeAt) != 4)
      fail("cannot be written");
    little_endian_32(size, data_bytes_);
    if (::pwrite(fd_, size, 4, kDataSizeAt) != 4)
      fail("cannot be written");
  }
  if (to_stdout())
    return;
  platform::FileOutput *output = output_;
  output_ = nullptr;
  fd_ = -1;
  std::string why;
  bool committed = platform::file_output_commit(output, &why);
  if (!committed) {
    errno = 0;
    fail(why);
  }
}

} // namespace speak

// Audio written as it arrives, so memory does not grow with the text: a WAV
// file made through the platform's writer (a temporary file in the target's
// folder renamed into place at the end), raw samples (or a WAV stream) on
// standard output for "-", or straight into an existing FIFO or character
// device of the caller's, which is never replaced (see
// platform::file_output_open). Audio is handed to the system in blocks of
// kBlockBytes or at flush(), which a caller gives at each sentence's end, so
// a long text costs a few hundred writes and a listener on a stream still
// hears each sentence as soon as it is spoken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
struct FileOutput;
}

namespace speak {

class AudioOutput {
public:
  // What "-" (standard output) gets: headerless samples, or a WAV stream
  // whose header gives the largest sizes, as the length is not known
  // (readers of a stream read to its end).
  enum class Stdout { kRaw, kWav };
  explicit AudioOutput(std::string target, Stdout on_stdout = Stdout::kRaw);
  // An output that was not finished is discarded: its temporary file goes.
  ~AudioOutput();
  AudioOutput(const AudioOutput &) = delete;
  AudioOutput &operator=(const AudioOutput &) = delete;

  // Opens the output for 16-bit mono samples at the rate. Throws
  // std::runtime_error naming the target.
  void begin(int sample_rate);
  // Appends samples (little-endian 16-bit); they reach the system when a
  // block is full or at flush(). Throws std::runtime_error.
  void write(const std::int16_t *samples, std::size_t n);
  // Hands every byte held to the system. Throws std::runtime_error.
  void flush();
  // Flushes, writes the final sizes into the header and puts the file in place.
  // Throws std::runtime_error.
  void finish();

  // Whether the samples go to standard output.
  bool to_stdout() const { return target_ == "-"; }

  // The most bytes held before they are written.
  static constexpr std::size_t kBlockBytes = std::size_t{128} << 10;

private:
  void put(const void *bytes, std::size_t n);
  void hold(const void *bytes, std::size_t n);
  void put_header(int sample_rate);
  [[noreturn]] void fail(const std::string &what);

  std::string target_;
  Stdout on_stdout_;
  platform::FileOutput *output_ = nullptr; // the file being written
  int fd_ = -1;
  bool header_ = false;  // a WAV header was written
  bool seekable_ = true; // the header can be patched at the end
  std::uint64_t data_bytes_ = 0;
  std::vector<char> held_; // bytes not yet written, fewer than kBlockBytes
};

} // namespace speak

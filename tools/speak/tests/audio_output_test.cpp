// The audio writer: bytes held in blocks reach the file unchanged, and
// reach a stream only at a full block or a flush.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavro/speak/audio_output.h"
#include "tavro/testsupport/fifo.h"
#include "tavro/testsupport/files.h"

namespace {

using speak::AudioOutput;
using testsupport::TempDir;

constexpr std::size_t kBlockSamples = AudioOutput::kBlockBytes / 2;
constexpr std::size_t kHeader = 44;

// Samples whose bytes differ from one sample to the next.
std::vector<std::int16_t> ramp(std::size_t n, int from) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>((from + static_cast<int>(i)) * 7919);
  return v;
}

std::string bytes_of(const std::vector<std::int16_t> &v) {
  return std::string(reinterpret_cast<const char *>(v.data()), 2 * v.size());
}

std::uint32_t le32(const std::string &s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// A write of n samples, or a flush (n < 0).
struct Step {
  long n;
};
constexpr long kFlush = -1;

struct FileCase {
  const char *name;
  std::vector<Step> steps;
};

TEST(AudioOutput, FileHoldsEverySampleInOrderWithItsSizes) {
  const long block = static_cast<long>(kBlockSamples);
  const FileCase cases[] = {
      {"no samples", {}},
      {"one sample", {{1}}},
      {"the header and samples filling one block exactly", {{block - static_cast<long>(kHeader / 2)}}},
      {"one sample past the first block", {{block - static_cast<long>(kHeader / 2) + 1}}},
      {"several blocks in one write", {{3 * block + 5}}},
      {"small writes crossing blocks", {{block / 3}, {block / 3}, {block / 3}, {block / 3}, {block / 3}}},
      {"flushes between writes, twice in a row and at the start",
       {{kFlush}, {100}, {kFlush}, {kFlush}, {block}}},
      {"empty writes", {{0}, {10}, {0}}},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("out.wav");
    std::string expected;
    {
      AudioOutput out(path);
      out.begin(22050);
      int from = 0;
      for (const Step &s : c.steps) {
        if (s.n == kFlush) {
          out.flush();
          continue;
        }
        std::vector<std::int16_t> v = ramp(static_cast<std::size_t>(s.n), from);
        from += static_cast<int>(s.n);
        out.write(v.data(), v.size());
        expected += bytes_of(v);
      }
      out.finish();
    }
    std::string got = testsupport::read_file(path);
    ASSERT_EQ(got.size(), kHeader + expected.size());
    EXPECT_EQ(got.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(got, 4), 36 + expected.size());
    EXPECT_EQ(le32(got, 40), expected.size());
    EXPECT_TRUE(got.substr(kHeader) == expected);
  }
}

// A reader of a named pipe sees the audio only when a block is full or the
// writer flushes: a sentence's end, not every chunk, costs a write.
TEST(AudioOutput, StreamGetsBytesAtFullBlocksAndFlushes) {
  TempDir dir;
  std::string path = dir.file("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  testsupport::FifoReader reader(path);
  ASSERT_TRUE(reader.ok());
  // Room for every byte the test writes, so the writer never waits.
  int room = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(room, 0);
  ASSERT_GE(::fcntl(room, F_SETPIPE_SZ, 1 << 20), 1 << 20);

  AudioOutput out(path);
  out.begin(16000);
  EXPECT_EQ(reader.read_available().size(), 0u) << "the header waits for the samples";
  std::vector<std::int16_t> first = ramp(1000, 0);
  out.write(first.data(), first.size());
  EXPECT_EQ(reader.read_available().size(), 0u);
  out.flush();
  std::string got = reader.read_available();
  ASSERT_EQ(got.size(), kHeader + 2000);
  EXPECT_TRUE(got.substr(kHeader) == bytes_of(first));

  // One sample short of a block, then one more: the block goes at once.
  std::vector<std::int16_t> second = ramp(kBlockSamples, 1000);
  out.write(second.data(), kBlockSamples - 1);
  EXPECT_EQ(reader.read_available().size(), 0u);
  out.write(second.data() + kBlockSamples - 1, 1);
  got = reader.read_available();
  EXPECT_EQ(got.size(), AudioOutput::kBlockBytes);
  EXPECT_TRUE(got == bytes_of(second));
  out.flush();
  EXPECT_EQ(reader.read_available().size(), 0u) << "a flush with nothing held writes nothing";

  std::vector<std::int16_t> last = ramp(3, 5000);
  out.write(last.data(), last.size());
  out.finish();
  EXPECT_TRUE(reader.read_available() == bytes_of(last)) << "finishing flushes";
  ::close(room);
}

} // namespace

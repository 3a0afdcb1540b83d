// Reading the process's umask: from the status text the system gives, and
// without changing it for a moment, which a file another thread creates
// then would keep.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "file_testing.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/wait.h"

namespace {

using namespace platform;

// Sets the umask for a scope and puts the old one back.
class ScopedUmask {
public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask &) = delete;
  ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
  mode_t old_;
};

TEST(Umask, ReadFromTheStatusText) {
  struct Case {
    const char *why;
    const char *status;
    bool found;
    unsigned mask = 0;
  } cases[] = {
      {"as the kernel writes it", "Name:\tcat\nUmask:\t0022\nState:\tR (running)\n", true, 022},
      {"the first line, without a line feed", "Umask:\t0077", true, 077},
      {"no bits", "Name:\tcat\nUmask:\t0000\n", true, 0},
      {"every bit", "Umask:\t0777\n", true, 0777},
      {"spaces for the tab", "Umask:   027\n", true, 027},
      {"no such line: the caller falls back", "Name:\tcat\nState:\tR (running)\n", false},
      {"an empty text", "", false},
      {"the label inside another line", "Name:\tUmask:\t0022\n", false},
      {"a longer label", "XUmask:\t0022\n", false},
      {"no value", "Umask:\t\nState:\tR\n", false},
      {"a digit that is not octal", "Umask:\t0029\n", false},
      {"more than the mode bits", "Umask:\t01000\n", false},
      {"a sign", "Umask:\t-022\n", false},
      {"text after the digits", "Umask:\t0022 (set)\n", false},
  };
  for (const Case &c : cases) {
    unsigned mask = 0123;
    EXPECT_EQ(umask_from_status(c.status, mask), c.found) << c.why;
    EXPECT_EQ(mask, c.found ? c.mask : 0123u) << c.why;
  }
}

TEST(Umask, ReadingItLeavesItAsItWas) {
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}, mode_t{0777}}) {
    ScopedUmask set(mask);
    EXPECT_EQ(umask_now(), mask);
    EXPECT_EQ(::umask(mask), mask);
  }
}

// One thread reads the umask over and over while another creates files:
// every file gets the mode the umask gives. A read that set the umask for a
// moment gave some of them 0600.
TEST(Umask, FilesOtherThreadsCreateKeepTheirMode) {
  constexpr int kFiles = 5000;
  testsupport::TempDir dir;
  const std::string path = dir.file("made");
  ScopedUmask set(022);
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::atomic<long> wrong_reads{0};
  std::thread reader([&] {
    while (!done) {
      if (umask_now() != 022)
        ++wrong_reads;
      ++reads;
    }
  });
  // The files are made while the reader reads.
  ASSERT_TRUE(testsupport::eventually([&] { return reads > 0; }));
  int made = 0;
  int wrong = 0;
  mode_t first_wrong = 0;
  for (int i = 0; i < kFiles; ++i) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
      break;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644 && wrong++ == 0)
      first_wrong = st.st_mode & 0777;
    ::close(fd);
    ::unlink(path.c_str());
    ++made;
  }
  long reads_while_made = reads;
  done = true;
  reader.join();
  EXPECT_EQ(made, kFiles);
  EXPECT_EQ(wrong, 0) << "the first had mode 0" << std::oct << first_wrong;
  EXPECT_GT(reads_while_made, 1);
  EXPECT_EQ(wrong_reads, 0);
}

} // namespace

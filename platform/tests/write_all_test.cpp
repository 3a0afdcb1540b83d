// The one loop that writes a whole buffer through a call that may move part
// of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "tavro/platform/write_all.h"

namespace {

// A write that moves at most `step` bytes a call and fails as told.
struct ScriptedWrite {
  std::string *written;
  std::size_t step;
  std::vector<int> failures; // the errno of each failing call, in order (0: moves nothing)
  ssize_t operator()(const char *p, std::size_t n) {
    if (!failures.empty()) {
      int error = failures.front();
      failures.erase(failures.begin());
      if (error == 0)
        return 0;
      errno = error;
      return -1;
    }
    std::size_t moved = std::min(n, step);
    written->append(p, moved);
    return static_cast<ssize_t>(moved);
  }
};

TEST(WriteAll, MovesEveryByteOrReportsWhy) {
  const std::string data = "the whole buffer, in pieces";
  struct Case {
    std::size_t step;
    std::vector<int> failures;
    int result;
    std::size_t written;
    const char *why;
  } cases[] = {
      {1000, {}, 0, data.size(), "one call moves it all"},
      {3, {}, 0, data.size(), "short writes are continued"},
      {3, {EINTR, EINTR}, 0, data.size(), "an interrupted call is made again"},
      {3, {ENOSPC}, ENOSPC, 0, "a failure ends it with its errno"},
      {3, {0}, EIO, 0, "a call that moves nothing ends it"},
  };
  for (const Case &c : cases) {
    std::string written;
    int result = platform::write_all(data.data(), data.size(), ScriptedWrite{&written, c.step, c.failures});
    EXPECT_EQ(result, c.result) << c.why;
    EXPECT_EQ(written.size(), c.written) << c.why;
    if (c.result == 0) {
      EXPECT_EQ(written, data) << c.why;
    }
  }
}

TEST(WriteAll, OnADescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(platform::write_all(fds[1], "abc", 3), 0);
  ::close(fds[1]);
  char buffer[8] = {};
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer), "abc");
  EXPECT_EQ(platform::write_all(fds[1], "abc", 3), EBADF) << "a closed descriptor";
  ::close(fds[0]);
}

} // namespace

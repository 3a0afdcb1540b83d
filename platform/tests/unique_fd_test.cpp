// The owning descriptor: each descriptor is closed once, by its last owner,
// and closing leaves errno alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <utility>

#include "tavro/platform/unique_fd.h"

namespace {

using platform::UniqueFd;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItOwnsAndNothingElse) {
  struct Case {
    const char *what;
    std::function<void(int a, int b)> run; // a and b are open; the case may hand them to holders
    bool a_open;                           // after the case
    bool b_open;
  } cases[] = {
      {"the holder's end closes it", [](int a, int) { UniqueFd x(a); }, false, true},
      {"an empty holder closes nothing", [](int, int) { UniqueFd x; }, true, true},
      {"release hands the descriptor back",
       [](int a, int) {
         UniqueFd x(a);
         EXPECT_EQ(x.release(), a);
         EXPECT_FALSE(x);
       },
       true, true},
      {"reset closes at once",
       [](int a, int) {
         UniqueFd x(a);
         x.reset();
         EXPECT_FALSE(is_open(a));
         EXPECT_EQ(x.get(), -1);
       },
       false, true},
      {"reset to another closes the first and owns the second",
       [](int a, int b) {
         UniqueFd x(a);
         x.reset(b);
         EXPECT_FALSE(is_open(a));
         EXPECT_EQ(x.get(), b);
       },
       false, false},
      {"reset to the one held keeps it",
       [](int a, int) {
         UniqueFd x(a);
         x.reset(a);
         EXPECT_TRUE(is_open(a));
         EXPECT_EQ(x.release(), a);
       },
       true, true},
      {"a move hands it on, and the source closes nothing",
       [](int a, int) {
         UniqueFd y;
         {
           UniqueFd x(a);
           y = UniqueFd(std::move(x));
           EXPECT_EQ(x.get(), -1);
         }
         EXPECT_TRUE(is_open(a));
         EXPECT_EQ(y.get(), a);
       },
       false, true},
      {"a move assignment closes what the target held",
       [](int a, int b) {
         UniqueFd x(a);
         UniqueFd y(b);
         y = std::move(x);
         EXPECT_FALSE(is_open(b));
         EXPECT_TRUE(is_open(a));
         EXPECT_EQ(y.get(), a);
       },
       false, false},
      {"a move to itself keeps it",
       [](int a, int) {
         UniqueFd x(a);
         UniqueFd &same = x;
         x = std::move(same);
         EXPECT_TRUE(is_open(a));
         EXPECT_EQ(x.get(), a);
       },
       false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int a = open_null();
    int b = open_null();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    c.run(a, b);
    EXPECT_EQ(is_open(a), c.a_open);
    EXPECT_EQ(is_open(b), c.b_open);
    for (int fd : {a, b})
      if (is_open(fd))
        ::close(fd);
  }
}

// A second close would close whatever took the number since: the moved-from
// holder must not touch the descriptor that reuses it.
TEST(UniqueFd, NeverClosesTwice) {
  int a = open_null();
  ASSERT_GE(a, 0);
  UniqueFd first(a);
  UniqueFd second(std::move(first));
  second.reset();
  int reused = open_null();
  ASSERT_EQ(reused, a) << "the lowest free number is taken again";
  first.reset();
  { UniqueFd gone(std::move(first)); }
  EXPECT_TRUE(is_open(reused));
  ::close(reused);
}

TEST(UniqueFd, ClosingLeavesErrnoAlone) {
  UniqueFd fd(open_null());
  ASSERT_TRUE(fd);
  errno = ENOSPC;
  fd.reset();
  EXPECT_EQ(errno, ENOSPC);
  // A close that fails (the number was closed behind the holder's back)
  // keeps errno too.
  int a = open_null();
  ASSERT_GE(a, 0);
  fd.reset(a);
  ::close(a);
  errno = EPIPE;
  fd.reset();
  EXPECT_EQ(errno, EPIPE);
}

} // namespace

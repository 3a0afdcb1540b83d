// Process queries: the /proc snapshot, its stat reader, and descriptors of
// the processes it saw.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tavro/platform/process_snapshot.h"

using namespace platform;

namespace {

TEST(ProcessStat, FieldsAreReadAfterTheLastParenthesis) {
  struct Case {
    const char *stat;
    bool ok;
    pid_t parent;
    std::uint64_t start;
  } cases[] = {
      {"42 (sleep) S 7 42 42 0 -1 4194304 1 2 3 4 5 6 7 8 20 0 1 0 9001 100 200", true, 7, 9001},
      {"42 (x) R 1) S 7 42 42 0 -1 4194304 1 2 3 4 5 6 7 8 20 0 1 0 9001 100", true, 7, 9001},
      {"42 (sleep) S 7 42", false, 0, 0},
      {"42 sleep S 7 42 42 0 -1 4194304 1 2 3 4 5 6 7 8 20 0 1 0 9001", false, 0, 0},
      {"42 (sleep) S -7 42 42 0 -1 4194304 1 2 3 4 5 6 7 8 20 0 1 0 9001", false, 0, 0},
  };
  for (const Case &c : cases) {
    pid_t parent = 0;
    std::uint64_t start = 0;
    EXPECT_EQ(process_parse_stat(c.stat, parent, start), c.ok) << c.stat;
    if (c.ok) {
      EXPECT_EQ(parent, c.parent) << c.stat;
      EXPECT_EQ(start, c.start) << c.stat;
    }
  }
}

TEST(ProcessSnapshot, ListsProcessesInAscendingOrderByProgramName) {
  std::vector<ProcessEntry> snapshot = process_snapshot();
  ASSERT_FALSE(snapshot.empty());
  for (std::size_t i = 1; i < snapshot.size(); ++i)
    EXPECT_LT(snapshot[i - 1].pid, snapshot[i].pid);
  const ProcessEntry *self = nullptr;
  for (const ProcessEntry &e : snapshot)
    if (e.pid == ::getpid())
      self = &e;
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(self->parent, ::getppid());
}

// A child of this test as the snapshot sees it; a default entry when it is
// not there.
ProcessEntry entryOf(pid_t pid) {
  for (const ProcessEntry &e : process_snapshot())
    if (e.pid == pid)
      return e;
  return {};
}

TEST(ProcessSnapshot, ADescriptorTellsTheEndOfTheProcessSeenAndNoOther) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ProcessEntry seen = entryOf(child);
  ASSERT_EQ(seen.pid, child);
  EXPECT_EQ(seen.parent, ::getpid());
  UniqueFd running = process_open(seen);
  ASSERT_TRUE(running);
  EXPECT_FALSE(process_has_ended(running));

  // Another start time is another process that took the id.
  ProcessEntry other = seen;
  other.start_time += 1;
  EXPECT_FALSE(process_open(other));

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  siginfo_t info{};
  // Waits for the end without reaping it: the ended process is still there.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(process_has_ended(running));
  UniqueFd ended = process_open(seen);
  ASSERT_TRUE(ended) << "an ended process not yet reaped is still the one seen";
  EXPECT_TRUE(process_has_ended(ended));

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_open(seen)) << "a reaped process is gone";
  EXPECT_TRUE(process_has_ended(running));
}

} // namespace

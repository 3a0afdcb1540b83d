// The progress of a set of processes as the waits judge a hang by it: a
// process that is stopped or sleeps is hung once the quiet time has passed,
// one that waits for a processor is not, however little it gets.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Not stretched under the sanitizers: the rows measure the quiet time
// itself, and a process that neither runs nor waits to run is as still
// there as anywhere.
constexpr milliseconds kQuiet(200);

// The last processor this test may run on: the busy rows share it.
int sharedCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return -1;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    if (CPU_ISSET(cpu, &allowed))
      return cpu;
  return -1;
}

// In a child: pins the calling process to the core; false when it cannot.
bool pinTo(int core) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  return ::sched_setaffinity(0, sizeof one, &one) == 0;
}

// In a child: tells the test, through the pipe's writing end, that this
// process is set up, by its id.
void report(int ready) {
  const pid_t self = ::getpid();
  [[maybe_unused]] ssize_t written = ::write(ready, &self, sizeof self);
}

[[noreturn]] void spin() {
  volatile unsigned long turns = 0;
  for (;;)
    turns = turns + 1;
}

[[noreturn]] void sleepForever() {
  for (;;)
    ::pause();
}

// In a child: a busy loop at SCHED_IDLE on the core, where the test's own
// busy loop at the default policy leaves it almost no processor time:
// it waits to run nearly all the time.
[[noreturn]] void spinAtIdle(int core, int ready) {
  const sched_param none{};
  if (!pinTo(core) || ::sched_setscheduler(0, SCHED_IDLE, &none) != 0)
    ::_exit(2);
  report(ready);
  spin();
}

// A process the test forks, in a process group of its own, in the test's
// session or in a session of its own, with what it starts; the group is
// killed and the process reaped when the object goes. body runs in the
// child with the writing end of a pipe on which each process that is set
// up reports its id (report); it never returns.
class Started {
public:
  Started(const std::function<void(int ready)> &body, bool ownSession) {
    if (::pipe2(ready_, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready_[0]);
      if (ownSession ? ::setsid() < 0 : ::setpgid(0, 0) != 0)
        ::_exit(5);
      body(ready_[1]);
      ::_exit(3);
    }
    ::close(ready_[1]);
    ready_[1] = -1;
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : ready_)
      if (fd >= 0)
        ::close(fd);
  }
  Started(const Started &) = delete;
  Started &operator=(const Started &) = delete;

  pid_t pid() const { return pid_; }

  // The ids of the `count` processes that reported themselves set up;
  // fewer when the others did not within the limit (stretched).
  std::vector<pid_t> ready(std::size_t count, testsupport::Deadline limit = std::chrono::seconds(20)) {
    std::vector<pid_t> ids;
    pid_t id = 0;
    std::size_t got = 0;
    while (ids.size() < count && pid_ > 0) {
      pollfd readable{ready_[0], POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(limit.left().count())) <= 0)
        break;
      const ssize_t n = ::read(ready_[0], reinterpret_cast<char *>(&id) + got, sizeof id - got);
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
      if (got == sizeof id) {
        ids.push_back(id);
        got = 0;
      }
    }
    return ids;
  }

private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
};

// A set of processes is hung when, for the whole quiet time, none of its
// threads was in state R, its processor time did not grow and the test's
// output did not change (here it never does). A process stopped with
// SIGSTOP, or that sleeps, is found hung once the quiet time has passed. A
// busy loop at SCHED_IDLE on the core where the test's own busy loop runs
// at the default policy has almost no processor time for seconds, its
// thread runnable all along: it is no hang for ten quiet times, whether it
// is the process watched, a descendant of it, or a session's leader. A
// row's processes stay in the test's own session unless the set it
// watches is a session of their own.
TEST(ProcessProgress, AProcessWaitingToRunIsNotHungAndAStoppedOrSleepingOneIs) {
  const int core = sharedCore();
  ASSERT_GE(core, 0) << "sched_getaffinity";
  Started competitor(
      [&](int ready) {
        if (!pinTo(core))
          ::_exit(2);
        report(ready);
        spin();
      },
      false);
  ASSERT_EQ(competitor.ready(1).size(), 1u) << "the test's busy loop on processor " << core;
  ASSERT_EQ(::sched_getscheduler(competitor.pid()), SCHED_OTHER);

  enum class Set { kSession, kDescendants };
  const struct Row {
    const char *why;
    Set set; // kSession: the row's process leads a session of its own, the set watched
    std::function<void(int ready)> body;
    std::size_t reports; // processes that report themselves set up
    std::size_t members; // processes in the set
    bool stop;           // the test stops the process with SIGSTOP
    bool hung;
  } rows[] = {
      {"a busy loop stopped with SIGSTOP, in a session of its own", Set::kSession,
       [](int ready) {
         report(ready);
         spin();
       },
       1, 1, true, true},
      {"a process that sleeps forever, waiting for its child that sleeps forever", Set::kDescendants,
       [](int ready) {
         const pid_t child = ::fork();
         if (child == 0) {
           report(ready);
           sleepForever();
         }
         report(ready);
         ::waitpid(child, nullptr, 0);
         sleepForever();
       },
       2, 2, false, true},
      {"a busy loop at SCHED_IDLE beside the test's busy loop, in the test's session", Set::kDescendants,
       [&](int ready) { spinAtIdle(core, ready); }, 1, 1, false, false},
      {"a busy loop at SCHED_IDLE, the child of a process that waits for it", Set::kDescendants,
       [&](int ready) {
         const pid_t child = ::fork();
         if (child == 0)
           spinAtIdle(core, ready);
         ::waitpid(child, nullptr, 0);
         ::_exit(4);
       },
       1, 2, false, false},
      {"a busy loop at SCHED_IDLE leading a session of its own", Set::kSession,
       [&](int ready) { spinAtIdle(core, ready); }, 1, 1, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    Started started(row.body, row.set == Set::kSession);
    ASSERT_GT(started.pid(), 0) << "fork";
    const std::vector<pid_t> ready = started.ready(row.reports);
    ASSERT_EQ(ready.size(), row.reports) << "the row's processes were not set up";
    for (pid_t process : ready) {
      EXPECT_EQ(::sched_getscheduler(process), row.hung ? SCHED_OTHER : SCHED_IDLE) << process;
    }
    if (row.stop) {
      ASSERT_EQ(::kill(started.pid(), SIGSTOP), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(started.pid(), &status, WUNTRACED), started.pid());
      ASSERT_TRUE(WIFSTOPPED(status)) << status;
    }
    const testsupport::ProcessSet set = row.set == Set::kSession
                                            ? testsupport::ProcessSet::session(started.pid())
                                            : testsupport::ProcessSet::descendants_of(started.pid());
    const auto start = Clock::now();
    const bool lasted = testsupport::eventually_progressing(
        [&] { return !row.hung && Clock::now() - start >= 10 * kQuiet; }, set, [] { return 0; },
        testsupport::Quiet::exactly(kQuiet), std::chrono::minutes(2));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    const testsupport::ProcessActivity activity = testsupport::process_activity(set);
    EXPECT_EQ(activity.processes, row.members) << "the set's processes";
    if (row.hung) {
      EXPECT_FALSE(lasted);
      EXPECT_GE(took, kQuiet) << "found hung before the quiet time had passed";
      EXPECT_LT(took, std::chrono::seconds(60)) << "found hung at the deadline, not by its quiet time";
      EXPECT_EQ(activity.waiting_to_run, 0u);
    } else {
      EXPECT_TRUE(lasted) << "found hung after " << took.count() << " ms";
      EXPECT_GE(activity.waiting_to_run, 1u);
    }
  }
}

} // namespace

// The waits for processes as they judge them (ProcessWatch): a process that
// sleeps, is stopped or polls is idle once the quiet time has passed, one
// that loops without progress is spinning once it has used its processor
// time budget, one that waits for a processor or progresses is neither, and
// one that ends ends the wait at once with its status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using State = testsupport::Waited::State;

// Not stretched under the sanitizers: the rows measure the quiet time and
// the budget themselves, and a process that neither runs nor waits to run
// is as still there as anywhere.
constexpr milliseconds kQuiet(200);
constexpr milliseconds kBudget(1000);

// The processors this test may run on.
std::vector<int> allowedCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed))
        cores.push_back(cpu);
  return cores;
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

// The processor time the calling process has used.
milliseconds cpuUsed() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return milliseconds(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// A process the test forks, in a process group of its own, in the test's
// session or in a session of its own, with what it starts; the group is
// killed and the process reaped when the object goes. body runs in the
// child with the writing ends of two pipes: one on which each process
// that is set up reports its id (report), one on which it writes its
// progress; it never returns.
class Started {
public:
  Started(const std::function<void(int ready, int progress)> &body, bool ownSession) {
    if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(progress_, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready_[0]);
      ::close(progress_[0]);
      if (ownSession ? ::setsid() < 0 : ::setpgid(0, 0) != 0)
        ::_exit(5);
      body(ready_[1], progress_[1]);
      ::_exit(3);
    }
    for (int *end : {&ready_[1], &progress_[1]}) {
      ::close(*end);
      *end = -1;
    }
    ::fcntl(ready_[0], F_SETFL, O_NONBLOCK);
    ::fcntl(progress_[0], F_SETFL, O_NONBLOCK);
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {ready_[0], ready_[1], progress_[0], progress_[1]})
      if (fd >= 0)
        ::close(fd);
  }
  Started(const Started &) = delete;
  Started &operator=(const Started &) = delete;

  pid_t pid() const { return pid_; }

  // The ids of the `count` processes that reported themselves set up,
  // waiting while the process and its descendants progress; fewer, with
  // why() saying how the wait ended, when they did not.
  std::vector<pid_t> ready(std::size_t count) {
    std::vector<pid_t> ids;
    std::string got;
    const auto read = [&] {
      char bytes[64];
      ssize_t n;
      while ((n = ::read(ready_[0], bytes, sizeof bytes)) > 0)
        got.append(bytes, static_cast<std::size_t>(n));
      return got.size();
    };
    waited_ = testsupport::eventually_progressing([&] { return read() >= count * sizeof(pid_t); },
                                                  testsupport::ProcessSet::descendants_of(pid_), read,
                                                  std::chrono::seconds(10));
    for (std::size_t at = 0; at + sizeof(pid_t) <= got.size(); at += sizeof(pid_t)) {
      pid_t id = 0;
      got.copy(reinterpret_cast<char *>(&id), sizeof id, at);
      ids.push_back(id);
    }
    return ids;
  }
  const std::string &why() const { return waited_.why(); }

  // The progress lines written so far.
  std::size_t progress() {
    char bytes[64];
    ssize_t n;
    while ((n = ::read(progress_[0], bytes, sizeof bytes)) > 0)
      for (ssize_t i = 0; i < n; ++i)
        lines_ += bytes[i] == '\n' ? 1 : 0;
    return lines_;
  }

private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int progress_[2] = {-1, -1};
  std::size_t lines_ = 0;
  testsupport::Waited waited_;
};

// Busy loops at the default policy on one core, for as long as the object
// lives.
class BusyLoops {
public:
  BusyLoops(int core, int count) {
    for (int i = 0; i < count; ++i) {
      loops_.push_back(std::make_unique<Started>(
          [core](int ready, int) {
            if (!pinTo(core))
              ::_exit(2);
            report(ready);
            spin();
          },
          false));
    }
  }
  // "" once every loop runs, else why not.
  std::string ready() {
    for (const auto &loop : loops_) {
      if (loop->pid() <= 0)
        return "fork";
      if (loop->ready(1).size() != 1)
        return "a busy loop was not set up: " + loop->why();
      if (::sched_getscheduler(loop->pid()) != SCHED_OTHER)
        return "a busy loop not at the default policy";
    }
    return "";
  }

private:
  std::vector<std::unique_ptr<Started>> loops_;
};

enum class Set { kSession, kDescendants };

struct Row {
  const char *why;
  Set set; // kSession: the row's process leads a session of its own, the set watched
  std::function<void(int ready, int progress)> body;
  std::size_t reports; // processes that report themselves set up
  std::size_t members; // processes in the set once they have
  bool stop;           // the test stops the process with SIGSTOP
  int busyLoops;       // the test's busy loops on the shared core beside it
  milliseconds quiet;
  // The wait's condition where the row finds no fault: that many progress
  // lines written, or, with 0, ten quiet times passed; elsewhere it never
  // holds.
  std::size_t lines;
  State found;
  milliseconds atLeast; // the wait's length
  milliseconds below;
  const char *says; // in the wait's why()
};

// Runs each row: starts its processes, waits for them by the rule with its
// quiet time and the 1 s budget, and checks what the wait found, how long
// it took and what it said. A wait after one that found a stall or a spin
// gives up at once, naming that finding, unless its condition already
// holds; one after a wait that found an end, or its condition, waits. Each
// row has a memory of hangs of its own (ScopedHangMemory), which the
// program's comes back after.
void runRows(const std::vector<Row> &rows, int sharedCore) {
  ASSERT_FALSE(rows.empty());
  const std::string before = testsupport::HangMemory::earlier().why();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    testsupport::ScopedHangMemory own;
    BusyLoops loops(sharedCore, row.busyLoops);
    ASSERT_EQ(loops.ready(), "") << "the test's busy loops on processor " << sharedCore;
    Started started(row.body, row.set == Set::kSession);
    ASSERT_GT(started.pid(), 0) << "fork";
    const std::vector<pid_t> ready = started.ready(row.reports);
    ASSERT_EQ(ready.size(), row.reports) << "the row's processes were not set up: " << started.why();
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
    const testsupport::Waited waited = testsupport::eventually_progressing(
        [&] {
          if (row.found != State::kHeld)
            return false;
          return row.lines > 0 ? started.progress() >= row.lines : Clock::now() - start >= 10 * row.quiet;
        },
        set, [&] { return started.progress(); }, testsupport::Quiet::exactly(row.quiet),
        std::chrono::minutes(2), testsupport::CpuBudget::exactly(kBudget));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(waited.state(), row.found) << "after " << took.count() << " ms: " << waited.why();
    EXPECT_GE(took, row.atLeast) << waited.why();
    EXPECT_LT(took, row.below) << waited.why();
    EXPECT_NE(waited.why().find(row.says), std::string::npos) << waited.why();
    if (row.found != State::kEnded) {
      EXPECT_EQ(testsupport::process_activity(set).processes, row.members) << "the set's processes";
    }

    const bool hung = row.found == State::kIdle || row.found == State::kSpinning;
    const testsupport::Waited earlier = testsupport::HangMemory::earlier();
    EXPECT_EQ(earlier.state(), hung ? row.found : State::kHeld) << earlier.why();
    int asked = 0;
    const testsupport::Waited next = testsupport::eventually_progressing(
        [&] { return ++asked > 1 && !hung; }, set, [&] { return started.progress(); },
        testsupport::Quiet::exactly(row.quiet), std::chrono::minutes(2),
        testsupport::CpuBudget::exactly(kBudget));
    if (hung) {
      EXPECT_EQ(next.state(), row.found) << next.why();
      EXPECT_EQ(asked, 1) << "the wait after the hang asked its condition again: it waited";
      EXPECT_NE(next.why().find("an earlier wait in this test program found " + waited.why() +
                                "; not waiting again"),
                std::string::npos)
          << next.why();
      // The finding, named for whose processes it was of, says so in the
      // later waits' words; another wait's finding names nothing.
      testsupport::HangMemory::name(testsupport::Waited(row.found, "another wait's finding"), "not these");
      testsupport::HangMemory::name(waited, "the row's processes");
      EXPECT_EQ(testsupport::HangMemory::earlier().why(), "an earlier wait in this test program found " +
                                                              waited.why() +
                                                              " (the row's processes); not waiting again");
    } else {
      EXPECT_TRUE(next) << next.why();
      EXPECT_GT(asked, 1);
    }
    EXPECT_TRUE(testsupport::eventually_progressing([] { return true; }, set, [] { return 0; },
                                                    testsupport::Quiet::exactly(row.quiet)))
        << "a condition that holds holds, whatever an earlier wait found";
  }
  EXPECT_EQ(testsupport::HangMemory::earlier().why(), before) << "a row's findings outlived it";
}

// A set of processes that neither progresses nor waits to run is idle once
// the quiet time has passed: a process stopped with SIGSTOP, one that
// sleeps waiting for its child that sleeps, and one that polls every 20 ms
// (its wake-ups use a few milliseconds of a 10 s quiet time, and it is
// seen runnable now and then), also with four busy loops on its core,
// where each wake-up waits its turn. A root that ends ends the wait at
// once, whatever the quiet time, with its exit status or signal.
TEST(ProcessWatch, AStoppedSleepingOrPollingProcessIsIdleAndOneThatEndedEndsTheWait) {
  const std::vector<int> cores = allowedCores();
  ASSERT_FALSE(cores.empty()) << "sched_getaffinity";
  const int core = cores.back();
  const milliseconds pollQuiet(10000);
  const auto polling = [core](int ready, int) {
    if (!pinTo(core))
      ::_exit(2);
    report(ready);
    for (;;)
      ::usleep(20000);
  };
  const std::vector<Row> rows = {
      {"a busy loop stopped with SIGSTOP, in a session of its own", Set::kSession,
       [](int ready, int) {
         report(ready);
         spin();
       },
       1, 1, true, 0, kQuiet, 0, State::kIdle, kQuiet, milliseconds(5000), "idle: "},
      {"a process that sleeps forever, waiting for its child that sleeps forever", Set::kDescendants,
       [](int ready, int) {
         const pid_t child = ::fork();
         if (child == 0) {
           report(ready);
           sleepForever();
         }
         report(ready);
         ::waitpid(child, nullptr, 0);
         sleepForever();
       },
       2, 2, false, 0, kQuiet, 0, State::kIdle, kQuiet, milliseconds(5000), "idle: "},
      {"a process that polls every 20 ms", Set::kDescendants, polling, 1, 1, false, 0, pollQuiet, 0,
       State::kIdle, pollQuiet, pollQuiet + milliseconds(5000), "idle: "},
      {"... with four busy loops on its core", Set::kDescendants, polling, 1, 1, false, 4, pollQuiet, 0,
       State::kIdle, pollQuiet, pollQuiet + milliseconds(5000), "idle: "},
      {"a process that exits with 3", Set::kDescendants,
       [](int ready, int) {
         report(ready);
         ::usleep(100000);
         ::_exit(3);
       },
       1, 1, false, 0, pollQuiet, 0, State::kEnded, milliseconds(0), milliseconds(5000),
       "exited with status 3"},
      {"a session's leader killed by SIGTERM", Set::kSession,
       [](int ready, int) {
         report(ready);
         ::usleep(100000);
         std::signal(SIGTERM, SIG_DFL);
         ::raise(SIGTERM);
         sleepForever();
       },
       1, 1, false, 0, pollQuiet, 0, State::kEnded, milliseconds(0), milliseconds(5000),
       "was killed by signal 15"},
  };
  runRows(rows, core);
}

// A process that uses processor time without progress is spinning once it
// has used the budget (1 s): a busy loop at the default policy on a core of
// its own, within three times the budget. One that uses 0.8 s of processor
// time between two progress lines, five times in a row, never is. A busy
// loop at SCHED_IDLE on the core where the test's own busy loop runs at the
// default policy has almost no processor time for seconds, its thread
// runnable all along: it waits to run, and is neither idle nor spinning for
// ten quiet times, whether it is the process watched, a descendant of it,
// or a session's leader, and also where it slept for most of the first
// quiet time (it waits to run in the last part of it).
TEST(ProcessWatchBudget, ASpinningProcessIsFoundByItsBudgetAndOneThatProgressesOrWaitsToRunIsNot) {
  const std::vector<int> cores = allowedCores();
  ASSERT_GE(cores.size(), 2u) << "two processors: one for the busy loops, one for the spinning process";
  const int shared = cores.back();
  const int own = cores.front();
  const auto spinAtIdle = [shared](int ready) {
    const sched_param none{};
    if (!pinTo(shared) || ::sched_setscheduler(0, SCHED_IDLE, &none) != 0)
      ::_exit(2);
    report(ready);
    spin();
  };
  // A session of its own is a scheduling group of its own where the kernel
  // groups each session's processes (autogroup), and a group has its share
  // whatever its processes' policy: at the group's lowest weight (nice 19)
  // it has almost none beside the test's busy loop.
  const auto groupAt = [](const char *nice) {
    std::FILE *group = std::fopen("/proc/self/autogroup", "w");
    if (group == nullptr)
      return errno == ENOENT; // no autogroups
    const bool set = std::fputs(nice, group) >= 0;
    return std::fclose(group) == 0 && set;
  };
  const auto lowestGroup = [&] { return groupAt("19"); };
  const std::vector<Row> rows = {
      // The core is the test's alone where no other program uses it; on a
      // machine that others share, its session's group takes the highest
      // weight there is (nice -20, as root), the loop's own policy staying
      // the default.
      {"a busy loop at the default policy on a core of its own", Set::kSession,
       [own, &groupAt](int ready, int) {
         if (::geteuid() == 0 && !groupAt("-20"))
           ::_exit(2);
         if (!pinTo(own))
           ::_exit(2);
         report(ready);
         spin();
       },
       1, 1, false, 0, kQuiet, 0, State::kSpinning, kBudget, 3 * kBudget, "spinning: "},
      {"0.8 s of processor time, then a progress line, five times", Set::kDescendants,
       [own](int ready, int progress) {
         if (!pinTo(own))
           ::_exit(2);
         report(ready);
         for (;;) {
           const milliseconds from = cpuUsed();
           volatile unsigned long turns = 0;
           while (cpuUsed() - from < milliseconds(800))
             turns = turns + 1;
           [[maybe_unused]] ssize_t written = ::write(progress, "step\n", 5);
         }
       },
       // The first step starts at the child's report, before the wait: the
       // wait lasts for the four after it at least.
       1, 1, false, 0, kQuiet, 5, State::kHeld, milliseconds(3200), milliseconds(60000), ""},
      {"a busy loop at SCHED_IDLE beside the test's busy loop, in the test's session", Set::kDescendants,
       [&](int ready, int) { spinAtIdle(ready); }, 1, 1, false, 1, kQuiet, 0, State::kHeld, 10 * kQuiet,
       milliseconds(60000), ""},
      {"a busy loop at SCHED_IDLE, the child of a process that waits for it", Set::kDescendants,
       [&](int ready, int) {
         const pid_t child = ::fork();
         if (child == 0)
           spinAtIdle(ready);
         ::waitpid(child, nullptr, 0);
         ::_exit(4);
       },
       1, 2, false, 1, kQuiet, 0, State::kHeld, 10 * kQuiet, milliseconds(60000), ""},
      {"a busy loop at SCHED_IDLE beside the test's busy loop, after a sleep of most of the quiet time",
       Set::kDescendants,
       [&](int ready, int) {
         const sched_param none{};
         if (!pinTo(shared) || ::sched_setscheduler(0, SCHED_IDLE, &none) != 0)
           ::_exit(2);
         report(ready);
         ::usleep(170000);
         spin();
       },
       1, 1, false, 1, kQuiet, 0, State::kHeld, 10 * kQuiet, milliseconds(60000), ""},
      {"a busy loop at SCHED_IDLE leading a session of its own", Set::kSession,
       [&](int ready, int) {
         if (!lowestGroup())
           ::_exit(2);
         spinAtIdle(ready);
       },
       1, 1, false, 1, kQuiet, 0, State::kHeld, 10 * kQuiet, milliseconds(60000), ""},
  };
  runRows(rows, shared);
}

} // namespace

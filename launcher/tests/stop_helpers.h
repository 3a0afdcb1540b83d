// What the launcher's stop tests share beside its fixture: a group of the
// test's own for the launcher to run in, where its packages get no group;
// a tracer of the test's own; a process's CPU time.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "tavro/platform/process_group.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace launchertest {

// Where the launcher runs in a stop test: in the test program's own group,
// where each package gets a group of its own, or in a group of the test's
// own in which no package's group can be made: one that allows no group
// below it, or a threaded one (a group made in it takes no process).
enum class Where { kOwnGroup, kNoDescendants, kThreaded };

// The group a row's launcher runs in, made as the row says and killed and
// removed when the object goes; why() says why it could not be made.
class LauncherGroup {
public:
  explicit LauncherGroup(Where where) {
    folder_ = platform::process_own_group_folder();
    if (where == Where::kOwnGroup)
      return;
    made_ = platform::ProcessGroup::make(folder_, "tavro-test");
    if (!made_) {
      why_ = "a group of the test's own: " + made_.failure();
      return;
    }
    folder_ = made_.path();
    if (where == Where::kNoDescendants && !writeWord(folder_ + "/cgroup.max.descendants", "0"))
      why_ = "cgroup.max.descendants in " + folder_;
    if (where == Where::kThreaded) {
      folder_ += "/threads";
      if (::mkdir(folder_.c_str(), 0755) != 0 || !writeWord(folder_ + "/cgroup.type", "threaded"))
        why_ = "a threaded group " + folder_;
    }
  }
  ~LauncherGroup() {
    if (!made_)
      return;
    made_.kill();
    made_.wait_empty(platform::ProcessGroup::Clock::time_point::max());
    made_.remove();
  }
  LauncherGroup(const LauncherGroup &) = delete;
  LauncherGroup &operator=(const LauncherGroup &) = delete;

  const std::string &folder() const { return folder_; }
  const std::string &why() const { return why_; }

private:
  static bool writeWord(const std::string &file, const std::string &word) {
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    return fd && ::write(fd.get(), word.data(), word.size()) == static_cast<ssize_t>(word.size());
  }

  std::string folder_;
  std::string why_;
  platform::ProcessGroup made_;
};

// The CPU time a process has used so far (user and system, all its
// threads, without its reaped children's), in clock ticks; -1 when it
// cannot be read.
inline long long cpuTicks(pid_t pid) {
  const std::vector<std::uint64_t> fields = testsupport::process_stat_fields("/proc/" + std::to_string(pid));
  return fields.size() > 12 ? static_cast<long long>(fields[11] + fields[12]) : -1;
}

// A tracer of the test's own: a child of the test that seizes a process
// with ptrace, lets every signal it stops for through to it, and once the
// process has ended holds it, unreaped, for a while before it ends itself,
// which lets it go.
class Tracer {
public:
  Tracer(pid_t traced, std::chrono::milliseconds hold) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return;
    told_.reset(ends[0]);
    pid_ = ::fork();
    if (pid_ == 0)
      trace(traced, hold, ends[1]);
    ::close(ends[1]);
  }
  ~Tracer() { stop(); }
  Tracer(const Tracer &) = delete;
  Tracer &operator=(const Tracer &) = delete;

  // The waits below wait as the waits for processes do
  // (testsupport::eventually_progressing), for the processes this test
  // started and theirs (the tracer, the traced process, a launcher), with
  // what the tracer has written as their progress. They fail once those are
  // found idle for the quiet time (longer than the stop's 10 s grace, which
  // they spend waiting) or spinning; why() then says which.

  // "" once the process is seized, else why not.
  std::string seized() {
    char word = 0;
    int error = 0;
    if (!read(&word, 1) || (word == 'R' && !read(reinterpret_cast<char *>(&error), sizeof error)))
      return "no word from the tracer: " + why_;
    return word == 'S' ? "" : "PTRACE_SEIZE: " + std::generic_category().message(error);
  }
  // Waits until the traced process has ended.
  bool tracedEnded() {
    char word = 0;
    return read(&word, 1) && word == 'E';
  }
  // Waits until the tracer has ended, letting the process go; meanwhile
  // is called at each look, the tracer still holding it.
  bool ended(const std::function<void()> &meanwhile = [] {}) {
    int status = 0;
    if (pid_ <= 0 || !wait([&] {
          meanwhile();
          return ::waitpid(pid_, &status, WNOHANG) == pid_;
        }))
      return false;
    pid_ = -1;
    return true;
  }
  // Why the last wait failed.
  const std::string &why() const { return why_; }
  // Ends the tracer if it still runs.
  void stop() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  // The tracer's body: system calls only, as in any child of a process with
  // threads. It writes 'S' once the process is seized (else 'R' and the
  // error), 'E' once it has ended.
  [[noreturn]] static void trace(pid_t traced, std::chrono::milliseconds hold, int tell) {
    const long id = traced;
    if (::syscall(SYS_ptrace, static_cast<long>(PTRACE_SEIZE), id, 0L, 0L) != 0) {
      char word[1 + sizeof(int)] = {'R'};
      int error = errno;
      std::memcpy(word + 1, &error, sizeof error);
      ::syscall(SYS_write, static_cast<long>(tell), word, sizeof word);
      ::syscall(SYS_exit_group, 1L);
    }
    ::syscall(SYS_write, static_cast<long>(tell), "S", 1L);
    while (true) {
      siginfo_t info{};
      if (::syscall(SYS_waitid, static_cast<long>(P_PID), id, &info,
                    static_cast<long>(WEXITED | WSTOPPED | WNOWAIT | __WALL), nullptr) != 0) {
        if (errno == EINTR)
          continue;
        ::syscall(SYS_exit_group, 2L);
      }
      if (info.si_code == CLD_TRAPPED || info.si_code == CLD_STOPPED) {
        siginfo_t taken{};
        ::syscall(SYS_waitid, static_cast<long>(P_PID), id, &taken, static_cast<long>(WSTOPPED | __WALL),
                  nullptr);
        // A signal it stopped for goes on to it; an event stop passes none.
        long signal = (info.si_status >> 8) == 0 ? info.si_status : 0;
        ::syscall(SYS_ptrace, static_cast<long>(PTRACE_CONT), id, 0L, signal);
        continue;
      }
      ::syscall(SYS_write, static_cast<long>(tell), "E", 1L);
      timespec left{static_cast<time_t>(hold.count() / 1000),
                    static_cast<long>(hold.count() % 1000) * 1000000};
      while (::syscall(SYS_nanosleep, &left, &left) != 0 && errno == EINTR) {
      }
      ::syscall(SYS_exit_group, 0L);
    }
  }

  template <typename Condition> bool wait(Condition condition) {
    const testsupport::Waited waited = testsupport::eventually_progressing(
        condition, testsupport::ProcessSet::this_tests_children(), [&] { return got_; },
        std::chrono::seconds(15));
    why_ = waited.why();
    return static_cast<bool>(waited);
  }

  bool read(char *to, std::size_t size) {
    std::size_t got = 0;
    if (!told_)
      return false;
    ::fcntl(told_.get(), F_SETFL, O_NONBLOCK);
    bool closed = false;
    wait([&] {
      ssize_t n = -1;
      while (got < size && (n = ::read(told_.get(), to + got, size - got)) > 0) {
        got += static_cast<std::size_t>(n);
        got_ += static_cast<std::size_t>(n);
      }
      closed = closed || n == 0;
      return got == size || closed;
    });
    return got == size;
  }

  pid_t pid_ = -1;
  platform::UniqueFd told_;
  std::size_t got_ = 0; // bytes the tracer wrote so far
  std::string why_;
};

// Whether this test program can trace a process with PTRACE_SEIZE: a
// tracer of its own seizes a child that waits.
struct PtraceCheck {
  std::string refused; // the machine's refusal, "" where it lets it: a skip
  std::string fault;   // the test's own tracer failed, "" where it did not
};

inline PtraceCheck ptraceCheck() {
  PtraceCheck check;
  pid_t waiting = ::fork();
  if (waiting < 0) {
    check.fault = std::string("fork: ") + std::strerror(errno);
    return check;
  }
  if (waiting == 0) {
    ::syscall(SYS_pause);
    ::syscall(SYS_exit_group, 0);
  }
  {
    Tracer tracer(waiting, std::chrono::milliseconds(0));
    const std::string seized = tracer.seized();
    ::kill(waiting, SIGKILL);
    if (seized.rfind("PTRACE_SEIZE: ", 0) == 0)
      check.refused = seized;
    else if (!seized.empty())
      check.fault = "the test's tracer: " + seized;
    else if (!tracer.ended())
      check.fault = "the test's tracer did not let go of an ended process: " + tracer.why();
  }
  ::waitpid(waiting, nullptr, 0);
  return check;
}

// How many lines of the text start with the prefix.
inline std::size_t linesStartingWith(const std::string &text, const std::string &prefix) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

} // namespace launchertest

// Tests that run part of themselves in another process: the test program
// starts itself again with one (disabled) test selected and arguments of the
// test's choosing, and reads its exit status. And the progress of the
// processes a test waits for, by which its waits tell a hang from a run.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/wait.h"

namespace testsupport {

// Starts this test program running only the test named (suite.name, usually
// a DISABLED_ one), with the extra arguments after the options that select
// it; argv[0] is program. The child's standard output is discarded unless
// quiet is false; kept_fd, a descriptor opened close-on-exec, stays open in
// the child. The child's pid, or -1.
inline pid_t start_self_test(const std::string &test, const std::vector<std::string> &extra = {},
                             const std::string &program = "self-test", bool quiet = true, int kept_fd = -1) {
  std::vector<std::string> args = {program, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0)
        ::dup2(null, 1);
    }
    if (kept_fd >= 0)
      ::fcntl(kept_fd, F_SETFD, 0);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  return child;
}

// Starts args[0] with the arguments in the current environment and leaves
// it running; its standard output and error go to the files named (made or
// emptied), the test's own where a name is empty. The child's pid, or -1.
inline pid_t start_program(const std::vector<std::string> &args, const std::string &out = "",
                           const std::string &err = "") {
  std::vector<std::string> copy = args;
  std::vector<char *> argv;
  for (std::string &a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!err.empty())
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The child's exit code, 128 + the signal that ended it, or -1 when the wait
// fails.
inline int wait_exit_code(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return -1;
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As root only: connects to the Unix socket at path from a child process
// that a peer check sees as another user (effective user 65534, file-system
// user still root, so root's private folders stay reachable), sends the
// bytes and waits for an answer. True when the child connected and the peer
// closed without answering.
inline bool sent_unanswered_as_other_user(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  path.copy(address.sun_path, path.size());
  pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0) {
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0)
      ::_exit(10);
    ::setfsuid(0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      ::_exit(11);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::uint8_t reply[4];
    ::_exit(::recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 20);
  }
  return wait_exit_code(child) == 0;
}

// The user and group the tests' attackers run as.
constexpr uid_t kNobodyId = 65534;

// As root only: runs work in a forked child that has dropped to user and
// group kNobodyId for good; true when the child dropped and work returned
// true (work that throws counts as false, and the child never returns into
// the test).
inline bool run_as_nobody(const std::function<bool()> &work) {
  pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 || ::setuid(kNobodyId) != 0)
      ::_exit(2);
    bool done = false;
    try {
      done = work();
    } catch (...) {
    }
    ::_exit(done ? 0 : 1);
  }
  return wait_exit_code(child) == 0;
}

// Waits for child until the deadline (a limit given is stretched, wait.h):
// true with its wait status when it ended in time; a child still running
// then is killed (and reaped), false.
inline bool wait_within(pid_t child, Deadline deadline, int &status) {
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && !deadline.passed())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
  }
  return ended == child;
}

// Steps a child started by start_self_test reports to the test that waits
// for it, so that the wait tells a child that works slowly (a loaded
// machine, a sanitizer) from one that has stopped: the child writes a byte
// for each step (report_progress), the test waits while bytes keep coming.
class ProgressPipe {
public:
  // The argument that names the pipe's writing end to the child.
  static constexpr const char *kOption = "--progress-fd=";

  ProgressPipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0)
      fds_[0] = fds_[1] = -1;
    else
      ::fcntl(fds_[1], F_SETFL, O_NONBLOCK); // a child never waits for the reader
  }
  ~ProgressPipe() {
    for (int fd : fds_)
      if (fd >= 0)
        ::close(fd);
  }
  ProgressPipe(const ProgressPipe &) = delete;
  ProgressPipe &operator=(const ProgressPipe &) = delete;

  // Starts the test as start_self_test does, with the pipe handed to it.
  // The child's pid, or -1.
  pid_t start(const std::string &test, std::vector<std::string> extra = {}) {
    if (fds_[0] < 0)
      return -1;
    extra.push_back(kOption + std::to_string(fds_[1]));
    return start_self_test(test, extra, "self-test", true, fds_[1]);
  }

  // Waits for child: true with its wait status when it ended; false when a
  // whole `quiet` (stretched, run_limit) passed without a step reported, the
  // child then killed and reaped.
  bool wait_while_progressing(pid_t child, std::chrono::milliseconds quiet, int &status) {
    quiet = run_limit(quiet);
    auto last_step = std::chrono::steady_clock::now();
    for (;;) {
      pid_t ended = ::waitpid(child, &status, WNOHANG);
      if (ended != 0)
        return ended == child;
      pollfd readable{fds_[0], POLLIN, 0};
      if (::poll(&readable, 1, 20) > 0 && (readable.revents & POLLIN) != 0) {
        char steps[4096];
        if (::read(fds_[0], steps, sizeof steps) > 0)
          last_step = std::chrono::steady_clock::now();
      }
      if (std::chrono::steady_clock::now() - last_step > quiet && ::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
      }
    }
  }

private:
  int fds_[2];
};

// In a child started by ProgressPipe::start: reports one step done; nothing
// in a process started otherwise. Any thread may call it; it never blocks
// (a full pipe already holds steps the test has yet to read).
inline void report_progress() {
  static const int fd = [] {
    std::string arguments; // each ended by a NUL
    try {
      arguments = read_file("/proc/self/cmdline");
    } catch (const std::exception &) {
      return -1;
    }
    const std::string_view option = ProgressPipe::kOption;
    for (std::size_t at = 0, end = 0; (end = arguments.find('\0', at)) != std::string::npos; at = end + 1) {
      std::string_view argument(arguments.data() + at, end - at);
      int number = -1;
      if (argument.starts_with(option) &&
          std::from_chars(argument.data() + option.size(), argument.data() + argument.size(), number).ec ==
              std::errc())
        return number;
    }
    return -1;
  }();
  if (fd >= 0) {
    char step = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &step, 1);
  }
}

// Runs work in a forked child and waits for it until the deadline (a limit
// given is stretched, wait.h): true when the child ended in time and work
// returned true (for calls that must not hang, such as opening a pipe).
inline bool finishes_within(Deadline deadline, const std::function<bool()> &work) {
  pid_t child = ::fork();
  if (child < 0)
    return false;
  if (child == 0) {
    bool done = false;
    try {
      done = work();
    } catch (...) {
    }
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  return wait_within(child, deadline, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether other users may reach path: every folder above it lets them
// search it (a test's own folders are opened up with chmod when needed).
inline bool others_can_reach(const std::filesystem::path &path) {
  for (auto p = path.parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return false;
  }
  return true;
}

// The fields of /proc/PID/stat after the name, from the state on (the
// state is read as 0): parent, group, session, ..., utime (index 11),
// stime, cutime, cstime. Empty once the process is gone.
inline std::vector<std::uint64_t> process_stat_fields(const std::filesystem::path &folder) {
  std::string stat;
  try {
    stat = read_file((folder / "stat").string());
  } catch (const std::exception &) {
    return {};
  }
  const std::size_t close = stat.rfind(')');
  std::vector<std::uint64_t> fields;
  for (std::size_t at = close == std::string::npos ? stat.size() : close + 2; at < stat.size();) {
    std::size_t end = stat.find(' ', at);
    end = end == std::string::npos ? stat.size() : end;
    std::uint64_t value = 0;
    std::from_chars(stat.data() + at, stat.data() + end, value);
    fields.push_back(value);
    at = end + 1;
  }
  return fields;
}

// The processor time (clock ticks) of a process's stat fields
// (process_stat_fields), all its threads' and that of the ended children it
// reaped: it grows while the process works, however slowly. 0 for fields
// that end before it.
inline std::uint64_t stat_cpu_ticks(const std::vector<std::uint64_t> &fields) {
  return fields.size() > 14 ? fields[11] + fields[12] + fields[13] + fields[14] : 0;
}

// stat_cpu_ticks of the process; 0 once it is gone. ProcessProgress sums it
// over a set of processes.
inline std::uint64_t process_cpu_ticks(pid_t pid) {
  return stat_cpu_ticks(process_stat_fields("/proc/" + std::to_string(pid)));
}

// The state letter of a process's or a thread's stat file in the folder
// (/proc/PID or /proc/PID/task/TID): 'R' running or waiting for a
// processor, 'S' or 'D' waiting for an event, 'T' stopped, 'Z' ended and
// not reaped...; 0 once it is gone.
inline char process_state(const std::filesystem::path &folder) {
  std::string stat;
  try {
    stat = read_file((folder / "stat").string());
  } catch (const std::exception &) {
    return 0;
  }
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// A process /proc shows, with the fields of its stat file
// (process_stat_fields).
struct ProcessStat {
  pid_t pid = 0;
  std::vector<std::uint64_t> fields;
};

// A set of processes whose progress a test watches, its members as /proc
// shows them at each look: every process of a session, or processes and
// their descendants (by their parent links then: one that a process outside
// the set has adopted has left it). The test's own process is never a
// member: the thread that looks is always running. The processes the set
// was made from are its roots: a wait for the set ends once they have all
// ended (the test's own process, the root of this_tests_children, never
// does).
class ProcessSet {
public:
  static ProcessSet session(pid_t session) { return ProcessSet({session}, true); }
  static ProcessSet descendants_of(pid_t process) { return ProcessSet({process}, false); }
  static ProcessSet descendants_of(std::vector<pid_t> processes) {
    return ProcessSet(std::move(processes), false);
  }
  // Every process this test program started and all they started.
  static ProcessSet this_tests_children() { return ProcessSet({::getpid()}, false); }

  // The same set, whose roots' end does not end a wait: for a wait for
  // what goes on after they ended.
  ProcessSet after_its_roots() const {
    ProcessSet set = *this;
    set.rootsEnd_ = false;
    return set;
  }

  // The roots whose end ends a wait: all but the test's own process.
  std::vector<pid_t> roots() const {
    std::vector<pid_t> roots;
    for (pid_t root : roots_)
      if (root != ::getpid() && rootsEnd_)
        roots.push_back(root);
    return roots;
  }

  // The members now.
  std::vector<ProcessStat> members() const {
    std::vector<ProcessStat> all;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      ProcessStat process;
      if (std::from_chars(name.data(), name.data() + name.size(), process.pid).ptr !=
              name.data() + name.size() ||
          process.pid == ::getpid())
        continue;
      process.fields = process_stat_fields(entry.path());
      if (process.fields.size() > 14)
        all.push_back(std::move(process));
    }
    std::vector<ProcessStat> members;
    const auto isRoot = [&](pid_t pid) {
      return std::find(roots_.begin(), roots_.end(), pid) != roots_.end();
    };
    if (session_) {
      for (ProcessStat &process : all)
        if (isRoot(static_cast<pid_t>(process.fields[3])))
          members.push_back(std::move(process));
      return members;
    }
    // The roots, then the children of each root and member, until no
    // process is left whose children were not looked for.
    std::vector<bool> taken(all.size(), false);
    std::vector<pid_t> parents = roots_;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (isRoot(all[i].pid)) {
        taken[i] = true;
        members.push_back(all[i]);
      }
    for (std::size_t next = 0; next < parents.size(); ++next)
      for (std::size_t i = 0; i < all.size(); ++i)
        if (!taken[i] && all[i].fields[1] == static_cast<std::uint64_t>(parents[next])) {
          taken[i] = true;
          members.push_back(all[i]);
          parents.push_back(all[i].pid);
        }
    return members;
  }

private:
  ProcessSet(std::vector<pid_t> roots, bool session) : roots_(std::move(roots)), session_(session) {}

  std::vector<pid_t> roots_;
  bool session_;
  bool rootsEnd_ = true;
};

// A thread as one look finds it: its state letter (process_state) and the
// time it has spent runnable on a run queue, waiting for a processor
// (/proc/PID/task/TID/schedstat, nanoseconds; 0 where the kernel keeps no
// such count).
struct ThreadLook {
  pid_t tid = 0;
  char state = 0;
  std::uint64_t queued_ns = 0;
};

// A member of a set as one look finds it: the processor time it has used
// (user and system, all its threads, without its reaped children's, which
// are counted while they are members), in clock ticks, and its threads.
struct MemberLook {
  pid_t pid = 0;
  std::uint64_t cpu_ticks = 0;
  std::vector<ThreadLook> threads;
};

// The members of the set now, with their threads.
inline std::vector<MemberLook> look_at(const ProcessSet &set) {
  std::vector<MemberLook> looks;
  for (const ProcessStat &process : set.members()) {
    MemberLook look{process.pid, process.fields[11] + process.fields[12], {}};
    std::error_code error;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process.pid) + "/task", error)) {
      ThreadLook thread;
      const std::string name = task.path().filename().string();
      std::from_chars(name.data(), name.data() + name.size(), thread.tid);
      thread.state = process_state(task.path());
      if (thread.state == 0)
        continue;
      try {
        // "on the processor (ns) waiting on a run queue (ns) time slices"
        const std::string schedstat = read_file((task.path() / "schedstat").string());
        const std::size_t space = schedstat.find(' ');
        if (space != std::string::npos)
          std::from_chars(schedstat.data() + space + 1, schedstat.data() + schedstat.size(),
                          thread.queued_ns);
      } catch (const std::exception &) {
      }
      look.threads.push_back(thread);
    }
    looks.push_back(std::move(look));
  }
  return looks;
}

// What one look at a set of processes finds.
struct ProcessActivity {
  std::size_t processes = 0;
  std::uint64_t cpu_ticks = 0; // the members' processor time (MemberLook)
  // Threads in state R (on a processor or waiting for one) or D (waiting
  // on a disk): those that wait for the machine, not for an event.
  std::size_t waiting_to_run = 0;
};

// ProcessActivity of the set now.
inline ProcessActivity process_activity(const ProcessSet &set) {
  ProcessActivity activity;
  for (const MemberLook &member : look_at(set)) {
    ++activity.processes;
    activity.cpu_ticks += member.cpu_ticks;
    for (const ThreadLook &thread : member.threads)
      activity.waiting_to_run += thread.state == 'R' || thread.state == 'D' ? 1 : 0;
  }
  return activity;
}

// How a process that has ended ended, "" while it runs: "exited with
// status N", "was killed by signal N (NAME)", or, for one already reaped
// by a process other than this one, "has ended". A child of this process
// is only looked at, never reaped: its waiter still gets its status.
inline std::string process_end(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    if (info.si_pid != pid)
      return "";
    if (info.si_code == CLD_EXITED)
      return "exited with status " + std::to_string(info.si_status);
    const char *name = ::sigdescr_np(info.si_status);
    return "was killed by signal " + std::to_string(info.si_status) + " (" + (name ? name : "unknown") + ")";
  }
  const std::vector<std::uint64_t> fields = process_stat_fields("/proc/" + std::to_string(pid));
  if (fields.empty())
    return "has ended";
  // An ended process another one has yet to reap: its exit code, as a wait
  // status, is the stat file's 52nd field.
  if (process_state("/proc/" + std::to_string(pid)) != 'Z' || fields.size() <= 49)
    return "";
  const int status = static_cast<int>(fields[49]);
  if (WIFSIGNALED(status)) {
    const char *name = ::sigdescr_np(WTERMSIG(status));
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + (name ? name : "unknown") +
           ")";
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// The processor time (as a share of the quiet time) below which a set
// that neither progresses nor waits to run is idle: a sleep, a stop, a
// poll every 20 ms, an event loop's timers use far less.
inline constexpr double kIdleShare = 0.25;

// The CPU budget of the waits for processes (CpuBudget, wait.h): more than
// five times the most processor time a passing run of the suites spent
// between two steps of what a wait waited for (5.2 s, a package that
// starts 500 processes before its next line; TAVRO_WAIT_CPU_LOG measures
// it). Stretched under the sanitizers.
inline constexpr std::chrono::seconds kCpuBudget{30};

// What a set of processes is doing, look by look, for a wait that waits
// for something they bring about (the progress: what the test sees move):
//  - progressing: the progress moved; nothing else counts as progress;
//  - waiting to run: the machine does not run them though they are
//    runnable (or they wait on a disk): a thread of theirs in state R or D
//    in most looks, or their time on the run queues growing by most of the
//    time passed. A poller seen runnable now and then is not;
//  - idle: for the quiet time they neither progressed nor waited to run,
//    and used little processor time (kIdleShare of it), nor did they in
//    its last quarter: a stall;
//  - spinning: since the last progress they used more processor time than
//    the budget: a loop that gets nowhere, whatever the machine's load;
//  - ended: every root of the set has ended.
// Each look that finds a stall, a spin or an end says so (why()); the wait
// then ends in the test's own words.
class ProcessWatch {
public:
  enum class Found { kGoingOn, kIdle, kSpinning, kEnded };

  ProcessWatch(ProcessSet set, Quiet quiet, CpuBudget budget)
      : set_(std::move(set)), quiet_(quiet.length()), budget_(budget.length()) {}
  ~ProcessWatch() { logMostSpent(); }
  ProcessWatch(const ProcessWatch &) = delete;
  ProcessWatch &operator=(const ProcessWatch &) = delete;

  // One look; progressed tells whether the progress moved since the last
  // one (the first look is the start, taken as progress).
  Found look(bool progressed) {
    using std::chrono::duration;
    const Clock::time_point now = Clock::now();
    Sample sample{now, cpu_, queued_, false};
    std::map<pid_t, std::uint64_t> cpu;
    std::map<pid_t, std::uint64_t> queued;
    for (const MemberLook &member : look_at(set_)) {
      cpu[member.pid] = member.cpu_ticks;
      sample.cpu += grown(cpu_of_, member.pid, member.cpu_ticks) / static_cast<double>(ticksPerSecond());
      for (const ThreadLook &thread : member.threads) {
        queued[thread.tid] = thread.queued_ns;
        sample.queued += grown(queued_of_, thread.tid, thread.queued_ns) / 1e9;
        sample.runnable = sample.runnable || thread.state == 'R' || thread.state == 'D';
      }
    }
    first_ = false;
    cpu_of_ = std::move(cpu);
    queued_of_ = std::move(queued);
    cpu_ = sample.cpu;
    queued_ = sample.queued;

    std::vector<std::string> ends;
    const std::vector<pid_t> roots = set_.roots();
    for (pid_t root : roots) {
      const std::string end = process_end(root);
      if (end.empty())
        break;
      ends.push_back("process " + std::to_string(root) + " " + end);
    }
    if (!roots.empty() && ends.size() == roots.size()) {
      why_ = "ended: ";
      for (std::size_t i = 0; i < ends.size(); ++i)
        why_ += (i == 0 ? "" : "; ") + ends[i];
      return Found::kEnded;
    }

    if (progressed || samples_.empty()) {
      mostSpent_ = std::max(mostSpent_, sample.cpu - progressCpu_);
      progressAt_ = now;
      progressCpu_ = sample.cpu;
      samples_.clear();
      samples_.push_back(sample);
      return Found::kGoingOn;
    }
    samples_.push_back(sample);
    const double spent = sample.cpu - progressCpu_;
    const double since = duration<double>(now - progressAt_).count();
    const double budget = duration<double>(budget_).count();
    if (spent > budget) {
      why_ = "spinning: its processes used " + seconds(spent) + " of processor time in the " +
             seconds(since) + " since the last progress, past the budget of " + seconds(budget) +
             " (a thread runnable in " + std::to_string(runnableLooks(1)) + " of " +
             std::to_string(samples_.size() - 1) + " looks)";
      return Found::kSpinning;
    }
    const double quiet = duration<double>(quiet_).count();
    if (since < quiet)
      return Found::kGoingOn;
    // The quiet time up to now, from the last look at or before its start.
    std::size_t base = 0;
    while (base + 1 < samples_.size() && samples_[base + 1].at <= now - quiet_)
      ++base;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(base));
    const double window = duration<double>(now - samples_.front().at).count();
    const double used = sample.cpu - samples_.front().cpu;
    const double waited = sample.queued - samples_.front().queued;
    const std::size_t looks = samples_.size() - 1;
    const std::size_t runnable = runnableLooks(1);
    if (busy(0))
      return Found::kGoingOn;
    // Nor in its last quarter: a set that has just begun to wait to run
    // (a server's start after a pause) is not idle for its quiet start.
    std::size_t recent = samples_.size() - 1;
    while (recent > 0 && samples_[recent - 1].at >= now - quiet_ / 4)
      --recent;
    if (recent > 0 && busy(recent - 1))
      return Found::kGoingOn;
    why_ = "idle: no progress for " + seconds(since) + "; in the last " + seconds(window) +
           " its processes used " + seconds(used) + " of processor time, waited " + seconds(waited) +
           " to run, and had a thread runnable in " + std::to_string(runnable) + " of " +
           std::to_string(looks) + " looks";
    return Found::kIdle;
  }

  // Why the last look ended the wait.
  const std::string &why() const { return why_; }

private:
  using Clock = std::chrono::steady_clock;

  // The set as one look found it: the processor time its members used
  // and their time on run queues, both since the first look (seconds),
  // and whether a thread of theirs was runnable.
  struct Sample {
    Clock::time_point at;
    double cpu;
    double queued;
    bool runnable;
  };

  static long ticksPerSecond() {
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? ticks : 100;
  }
  static std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
  }

  // How much a count grew since the last look; a process or thread that
  // joined the set since counts from its start, except at the first look,
  // which only sets the starting point.
  std::uint64_t grown(const std::map<pid_t, std::uint64_t> &before, pid_t id, std::uint64_t now) const {
    const auto it = before.find(id);
    if (it == before.end())
      return first_ ? 0 : now;
    return now > it->second ? now - it->second : 0;
  }

  // Whether the set waited to run, or used more than a small share of
  // the processor, from the look `from` to the last one: a thread of it
  // runnable in most of the looks after it, or its time on run queues, or
  // its processor time, grown by much of the time passed.
  bool busy(std::size_t from) const {
    const Sample &first = samples_[from];
    const Sample &last = samples_.back();
    const double passed = std::chrono::duration<double>(last.at - first.at).count();
    const std::size_t looks = samples_.size() - 1 - from;
    if (looks == 0)
      return false;
    return 2 * runnableLooks(from + 1) > looks || 2 * (last.queued - first.queued) > passed ||
           last.cpu - first.cpu > kIdleShare * passed;
  }

  std::size_t runnableLooks(std::size_t from) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < samples_.size(); ++i)
      n += samples_[i].runnable ? 1 : 0;
    return n;
  }

  // With TAVRO_WAIT_CPU_LOG naming a file, each wait adds a line to it:
  // the most processor time its processes spent between two steps of its
  // progress, the last step being its end (milliseconds, unstretched), by
  // which the budget is measured.
  void logMostSpent() {
    const char *log = std::getenv("TAVRO_WAIT_CPU_LOG");
    if (log == nullptr || *log == '\0' || samples_.empty())
      return;
    const double most = std::max(mostSpent_, cpu_ - progressCpu_) * 1000 / kSanitizerSlowdown;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      return;
    const std::string line = std::to_string(static_cast<long long>(most)) + "\n";
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }

  ProcessSet set_;
  std::chrono::milliseconds quiet_;
  std::chrono::milliseconds budget_;
  bool first_ = true;
  std::map<pid_t, std::uint64_t> cpu_of_;    // by process
  std::map<pid_t, std::uint64_t> queued_of_; // by thread
  double cpu_ = 0;
  double queued_ = 0;
  Clock::time_point progressAt_;
  double progressCpu_ = 0;
  double mostSpent_ = 0;
  std::vector<Sample> samples_; // since the last progress, trimmed to the quiet time
  std::string why_;
};

// How a wait for processes ended: the condition held (true), or it ended
// without it, and why() says how in words a failure can quote: the
// processes were idle, spinning or ended (ProcessWatch), or the whole-run
// deadline passed while they still progressed.
class Waited {
public:
  enum class State { kHeld, kIdle, kSpinning, kEnded, kDeadline };

  Waited() = default;
  Waited(State state, std::string why) : state_(state), why_(std::move(why)) {}

  explicit operator bool() const { return state_ == State::kHeld; }
  State state() const { return state_; }
  const std::string &why() const { return why_; }

private:
  State state_ = State::kHeld;
  std::string why_;
};

// What the waits for processes of this test program found before. A wait
// that found its processes idle or spinning, or still progressing at the
// whole run's deadline (a hang: of the product, or of a test's own server)
// leaves its finding here, and every later wait of the program that does
// not find its condition holding at once fails at once with it, in the
// earlier wait's words, instead of waiting a quiet time, a budget or a
// deadline of its own for what is most likely the same hang. A CTest entry
// runs several tests in one program: a hang there costs the entry one
// quiet time or one budget, and the entry ends by the tests' own failures,
// well within CTest's time-out. A wait that found its processes ended
// leaves nothing: many waits end so by design.
class HangMemory {
public:
  // The earlier finding, as a wait that gives up at once says it (state
  // kHeld while there is none).
  static Waited earlier() {
    Shared &shared = get();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.found)
      return Waited();
    return Waited(shared.found.state(),
                  "an earlier wait in this test program found " + shared.found.why() + "; not waiting again");
  }
  // Names whose processes the kept finding was of (a test's own server,
  // say), where that finding is the wait's: the later waits that give up
  // at once then say whose hang it was. Another wait's finding is left as
  // it is.
  static void name(const Waited &waited, const std::string &whose) {
    Shared &shared = get();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.found && shared.found.state() == waited.state() && shared.found.why() == waited.why())
      shared.found = Waited(waited.state(), waited.why() + " (" + whose + ")");
  }
  // Keeps how a wait ended where it found a hang and none was found before,
  // and says it on standard error there and then: the test's own failure
  // may come later, at a check that does not say why its wait gave up.
  static void remember(const Waited &waited) {
    if (waited || waited.state() == Waited::State::kEnded)
      return;
    Shared &shared = get();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.found)
      return;
    shared.found = waited;
    std::fprintf(stderr, "a wait of this test program found %s\n", waited.why().c_str());
  }

private:
  friend class ScopedHangMemory;
  struct Shared {
    std::mutex mutex;
    Waited found;
  };
  static Shared &get() {
    static Shared shared;
    return shared;
  }
};

// A HangMemory of its own for the waits of this test program while the
// object lives: it starts with nothing found, and what the waits find in
// its life is forgotten when it goes, the earlier finding coming back. For
// the tests of the waits themselves, whose rows make processes stall and
// spin on purpose.
class ScopedHangMemory {
public:
  ScopedHangMemory() {
    HangMemory::Shared &shared = HangMemory::get();
    std::lock_guard<std::mutex> lock(shared.mutex);
    saved_ = std::exchange(shared.found, Waited());
  }
  ~ScopedHangMemory() {
    HangMemory::Shared &shared = HangMemory::get();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.found = saved_;
  }
  ScopedHangMemory(const ScopedHangMemory &) = delete;
  ScopedHangMemory &operator=(const ScopedHangMemory &) = delete;

private:
  Waited saved_;
};

// How often a wait for processes looks at them: ten times in its quiet
// time, at most every 100 ms.
inline std::chrono::milliseconds look_interval(Quiet quiet) {
  return std::clamp(quiet.length() / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(100));
}

// eventually for processes the test waits for, judged by ProcessWatch:
// output() is the progress (what the test sees of them: a log's length,
// what a terminal showed, a connection, the awaited event; a value that
// compares with ==). The wait ends as soon as the condition holds, or
// once the processes are found idle, spinning or ended; the deadline (by
// default run_limit(5 min) from now) is only the last guard of a run that
// progresses for good. Where an earlier wait of this test program found a
// hang (HangMemory), a condition that does not hold at once fails at once,
// naming that finding; a hang found here is left there for later waits.
template <typename Condition, typename Output>
Waited eventually_progressing(Condition condition, const ProcessSet &processes, Output output, Quiet quiet,
                              Deadline deadline = std::chrono::minutes(5), CpuBudget budget = kCpuBudget) {
  if (condition())
    return Waited();
  if (Waited earlier = HangMemory::earlier(); !earlier)
    return earlier;
  const auto ended = [](Waited waited) {
    HangMemory::remember(waited);
    return waited;
  };
  ProcessWatch watch(processes, quiet, budget);
  const std::chrono::milliseconds every = look_interval(quiet);
  auto seen = output();
  watch.look(true);
  auto looked = std::chrono::steady_clock::now();
  while (!condition()) {
    if (deadline.passed())
      return condition() ? Waited()
                         : ended(Waited(Waited::State::kDeadline,
                                        "still progressing when the whole run's deadline passed"));
    const auto now = std::chrono::steady_clock::now();
    if (now - looked >= every) {
      looked = now;
      // A wait on another thread of the program may have found a hang
      // meanwhile.
      if (Waited earlier = HangMemory::earlier(); !earlier && !condition())
        return earlier;
      auto next = output();
      const bool moved = !(next == seen);
      if (moved)
        seen = std::move(next);
      const ProcessWatch::Found found = watch.look(moved);
      if (found != ProcessWatch::Found::kGoingOn && !condition())
        return ended(Waited(found == ProcessWatch::Found::kIdle       ? Waited::State::kIdle
                            : found == ProcessWatch::Found::kSpinning ? Waited::State::kSpinning
                                                                      : Waited::State::kEnded,
                            watch.why()));
      if (found != ProcessWatch::Found::kGoingOn)
        return Waited();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Waited();
}

// wait_within for a child whose run's length depends on the machine's
// load: waits as eventually_progressing waits, the child and its
// descendants watched, output() being their progress. Held, with the
// child's wait status, once it has ended; else (found idle or spinning, an
// earlier wait's hang, or the deadline passed) the child is killed and
// reaped, and why() says how the wait ended.
template <typename Output>
Waited wait_progressing(pid_t child, int &status, Output output, Quiet quiet,
                        Deadline deadline = std::chrono::minutes(5)) {
  pid_t ended = 0;
  const Waited waited =
      eventually_progressing([&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; },
                             ProcessSet::descendants_of(child), output, quiet, deadline);
  if (waited)
    return ended == child ? waited : Waited(Waited::State::kEnded, "it could not be waited for");
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return waited;
}

} // namespace testsupport

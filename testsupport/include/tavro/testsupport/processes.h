// Tests that run part of themselves in another process: the test program
// starts itself again with one (disabled) test selected and arguments of the
// test's choosing, and reads its exit status. And the progress of the
// processes a test waits for, by which its waits tell a hang from a run.
#pragma once

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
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
// shows them at each look: every process of a session, or a process and
// its descendants (by their parent links then: one that a process outside
// the set has adopted has left it). The test's own process is never a
// member: the thread that looks is always running.
class ProcessSet {
public:
  static ProcessSet session(pid_t session) { return ProcessSet(session, true); }
  static ProcessSet descendants_of(pid_t process) { return ProcessSet(process, false); }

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
    if (session_) {
      for (ProcessStat &process : all)
        if (process.fields[3] == static_cast<std::uint64_t>(id_))
          members.push_back(std::move(process));
      return members;
    }
    // The root, then the children of each member, until no member is left
    // whose children were not looked for.
    std::vector<bool> taken(all.size(), false);
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].pid == id_) {
        taken[i] = true;
        members.push_back(all[i]);
      }
    for (std::size_t next = 0; next < members.size(); ++next)
      for (std::size_t i = 0; i < all.size(); ++i)
        if (!taken[i] && all[i].fields[1] == static_cast<std::uint64_t>(members[next].pid)) {
          taken[i] = true;
          members.push_back(all[i]);
        }
    return members;
  }

private:
  ProcessSet(pid_t id, bool session) : id_(id), session_(session) {}

  pid_t id_;
  bool session_;
};

// What one look at a set of processes finds.
struct ProcessActivity {
  std::size_t processes = 0;
  std::uint64_t cpu_ticks = 0;    // stat_cpu_ticks summed over them
  std::size_t waiting_to_run = 0; // threads in state R: on a processor, or waiting for one
};

// ProcessActivity of the set now.
inline ProcessActivity process_activity(const ProcessSet &set) {
  ProcessActivity activity;
  for (const ProcessStat &process : set.members()) {
    ++activity.processes;
    activity.cpu_ticks += stat_cpu_ticks(process.fields);
    std::error_code error;
    for (const auto &thread :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process.pid) + "/task", error))
      activity.waiting_to_run += process_state(thread.path()) == 'R' ? 1 : 0;
  }
  return activity;
}

// The progress of a set of processes, for a wait that tells a run a busy
// machine slows from a hang (eventually_progressing): a count that moves on
// at each look that finds the set's processor time changed since the last,
// or one of its threads in state R. A thread waiting to run is no hang:
// on a loaded machine a runnable thread may wait many seconds for a
// processor, its processor time standing still meanwhile. So the count
// stands still only while none of the set's threads runs or waits to run:
// all wait for an event, or are stopped, or there are none.
class ProcessProgress {
public:
  explicit ProcessProgress(ProcessSet set) : set_(set) {}

  std::uint64_t operator()() {
    const ProcessActivity now = process_activity(set_);
    if (now.waiting_to_run > 0 || now.cpu_ticks != last_.cpu_ticks)
      ++moves_;
    last_ = now;
    return moves_;
  }

  // What the last look found.
  const ProcessActivity &last() const { return last_; }

private:
  ProcessSet set_;
  ProcessActivity last_;
  std::uint64_t moves_ = 0;
};

// eventually_progressing for processes the test waits for: a hang is the
// whole quiet time in which the set's processes have neither had
// processor time nor waited for it (ProcessProgress), and output() (what
// the test sees of them: a log's length, what a terminal showed; a value
// that compares with ==) has not changed.
template <typename Condition, typename Output>
bool eventually_progressing(Condition condition, const ProcessSet &processes, Output output, Quiet quiet,
                            Deadline deadline = std::chrono::minutes(5)) {
  ProcessProgress progress(processes);
  return eventually_progressing(
      condition, [&] { return std::make_pair(progress(), output()); }, quiet, deadline);
}

} // namespace testsupport

// Child processes on posix_spawn, or on clone3 when they start in a cgroup,
// waited for through a pidfd.
#include "tavro/platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "process_testing.h"
#include "staged_list.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/program.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/platform/write_all.h"

extern char **environ;

namespace platform {
namespace {

std::mutex &elevation_lock() {
  static std::mutex m;
  return m;
}

std::string &elevation_program() {
  static std::string path = kElevationProgram;
  return path;
}

// Both ends close on exec; the child gets its end through a dup2 action.
bool make_pipe(UniqueFd &read_end, UniqueFd &write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return false;
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A started child and the parent's ends of its standard streams.
struct Child {
  pid_t pid = -1;
  std::uint32_t error = 0;
  bool through_elevation = false;
  bool cgroup_refused = false;
  int cgroup_errno = 0;
  UniqueFd input;
  UniqueFd out;
  UniqueFd err;
};

class SpawnSetup {
public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// What the child of a start into a group does before its exec, all worked
// out before it exists.
struct ExecPlan {
  const char *program;
  char *const *argv;
  char *const *envp;
  int streams[3];          // the descriptor each standard one becomes, -1 to keep it
  int report;              // where a failed exec writes its errno
  std::uint64_t ignored{}; // the signals kept ignored, bit N-1 for signal N
};

#if defined(__x86_64__) || defined(__aarch64__)
// clone3's arguments up to the group (the kernel's second version of them).
struct CloneArguments {
  std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid,
      set_tid_size, cgroup;
};
constexpr std::uint64_t kCloneIntoCgroup = 0x200000000ULL;

// The kernel's own sigaction record, as rt_sigaction takes it here.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};
constexpr long kKernelSigsetSize = sizeof(unsigned long);
constexpr int kKernelSignals = 64;

// The child: a copy of this process, in which another thread may have held
// a lock of the C library or a sanitizer's when it was made, and in which
// no such thread runs. It therefore makes system calls only, and the
// sanitizers do not look at it. Every signal but those the plan keeps
// ignored acts by default and none is held back in the program it becomes,
// which gets only the standard descriptors.
[[noreturn]] __attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void
exec_child(const ExecPlan &plan) {
  KernelSigaction by_default{};
  KernelSigaction ignored{};
  ignored.handler = SIG_IGN;
  for (int signal = 1; signal <= kKernelSignals; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP)
      ::syscall(SYS_rt_sigaction, signal, (plan.ignored >> (signal - 1)) & 1 ? &ignored : &by_default,
                nullptr, kKernelSigsetSize);
  bool ready = true;
  for (int standard = 0; standard < 3 && ready; ++standard) {
    int from = plan.streams[standard];
    if (from == standard)
      ready = ::syscall(SYS_fcntl, standard, F_SETFD, 0) == 0;
    else if (from >= 0)
      ready = ::syscall(SYS_dup3, from, standard, 0) == standard;
  }
  if (ready) {
    if (plan.report > 3)
      ::syscall(SYS_close_range, 3u, static_cast<unsigned>(plan.report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(plan.report + 1), ~0u, 0u);
    unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
    ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  }
  int failure = errno;
  ::syscall(SYS_write, plan.report, &failure, sizeof failure);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// Starts the plan's program in the group of cgroup; the child's pid, or -1
// with errno (refused set when clone3 itself failed).
pid_t start_in_group(ExecPlan plan, int cgroup, bool &refused) {
  refused = false;
  UniqueFd report_read, report_write;
  if (!make_pipe(report_read, report_write))
    return -1;
  // Above the standard descriptors, which the child replaces.
  if (report_write.get() < 3) {
    report_write.reset(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 3));
    if (!report_write)
      return -1;
  }
  plan.report = report_write.get();
  // No handler of this process runs in the child before its exec.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  CloneArguments arguments{};
  arguments.flags = kCloneIntoCgroup;
  arguments.exit_signal = SIGCHLD;
  arguments.cgroup = static_cast<std::uint64_t>(cgroup);
  long pid = ::syscall(SYS_clone3, &arguments, sizeof arguments);
  if (pid == 0)
    exec_child(plan);
  int e = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    refused = true;
    errno = e;
    return -1;
  }
  report_write.reset();
  int failure = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n <= 0)
    return static_cast<pid_t>(pid);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
  errno = n == static_cast<ssize_t>(sizeof failure) ? failure : EIO;
  return -1;
}
#else
pid_t start_in_group(ExecPlan, int, bool &refused) {
  refused = true;
  errno = ENOSYS;
  return -1;
}
#endif

// The signals a child starts with ignored: those this program was started
// with ignored, its caller's choice (a shell's background job ignores SIGINT
// and SIGQUIT). Every other signal acts by default in the child.
std::uint64_t signals_kept_ignored() {
  std::uint64_t kept = 0;
  for (int signal = 1; signal <= 64 && signal < NSIG; ++signal)
    if (ignored_at_start(signal))
      kept |= std::uint64_t{1} << (signal - 1);
  return kept;
}

// The caller's environment with the changes applied.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>> &changes) {
  std::vector<std::string> variables;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto &change : changes)
      replaced = replaced || change.first == name;
    if (!replaced)
      variables.emplace_back(entry);
  }
  for (const auto &[name, value] : changes)
    variables.push_back(name + "=" + value);
  return variables;
}

Child spawn(const std::string &program, const std::vector<std::string> &arguments,
            const ProcessOptions &options) {
  Child child;
  std::vector<std::string> argv;
  if (options.elevated && ::geteuid() != 0) {
    if (program.empty() || program[0] != '/') {
      child.error = kErrorInvalidParameter;
      return child;
    }
    std::lock_guard<std::mutex> hold(elevation_lock());
    argv.push_back(elevation_program());
    child.through_elevation = true;
  }
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char *> pointers;
  for (std::string &a : argv)
    pointers.push_back(a.data());
  pointers.push_back(nullptr);
  std::vector<std::string> variables = child_environment(options.environment);
  std::vector<char *> envp;
  for (std::string &v : variables)
    envp.push_back(v.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  UniqueFd child_in, child_out, child_err;
  const bool catch_out = options.capture_output && options.output_fd < 0;
  const bool catch_err = options.capture_output && options.error_fd < 0;
  if ((options.input && !make_pipe(child_in, child.input)) ||
      (catch_out && !make_pipe(child.out, child_out)) || (catch_err && !make_pipe(child.err, child_err))) {
    child.error = error_from_errno(errno);
    return child;
  }
  const int out = options.output_fd >= 0 ? options.output_fd : child_out.get();
  const int err = options.error_fd >= 0 ? options.error_fd : child_err.get();
  if (options.cgroup_fd >= 0) {
    ExecPlan plan{pointers[0], pointers.data(),       envp.data(), {child_in ? child_in.get() : -1, out, err},
                  -1,          signals_kept_ignored()};
    child.pid = start_in_group(plan, options.cgroup_fd, child.cgroup_refused);
    if (child.pid < 0) {
      child.cgroup_errno = child.cgroup_refused ? errno : 0;
      child.error = error_from_errno(errno);
      child.input.reset();
      child.out.reset();
      child.err.reset();
    }
    return child;
  }
  if (child_in)
    posix_spawn_file_actions_adddup2(&setup.actions, child_in.get(), 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&setup.actions, out, 1);
  if (err >= 0)
    posix_spawn_file_actions_adddup2(&setup.actions, err, 2);
  // Nothing but the standard streams reaches the child, whatever this
  // process left open without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // A signal this process ignores stays ignored in the child unless it is
  // named for its default here; one it catches acts by default there.
  sigset_t none, to_default;
  sigemptyset(&none);
  sigfillset(&to_default);
  const std::uint64_t kept = signals_kept_ignored();
  for (int signal = 1; signal <= 64 && signal < NSIG; ++signal)
    if ((kept >> (signal - 1)) & 1)
      sigdelset(&to_default, signal);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &to_default);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc =
      ::posix_spawn(&child.pid, pointers[0], &setup.actions, &setup.attributes, pointers.data(), envp.data());
  if (rc != 0) {
    child.pid = -1;
    child.error = error_from_errno(rc);
    child.input.reset();
    child.out.reset();
    child.err.reset();
  }
  return child;
}

// Writes to a pipe whose reader may have gone, without a SIGPIPE reaching
// the process: the signal is held back for this thread and a pending one
// it caused is taken away. The count written, or -1 with errno.
ssize_t write_without_sigpipe(int fd, const char *data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do
    n = ::write(fd, data, size);
  while (n < 0 && errno == EINTR);
  int e = errno;
  if (n < 0 && e == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return n;
}

constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
// What one round of the wait loop reads from each stream.
constexpr std::size_t kRoundBytes = 65536;

// Reads what a non-blocking pipe holds, up to about limit bytes; false at
// its end or on failure. The wait loop reads a bounded amount per round: a
// child that writes as fast as it is read would otherwise hold the loop
// (no input fed, no time limit, no progress told) until it stops writing.
bool read_available(int fd, std::string &to, std::size_t limit = kUnlimited) {
  char buffer[65536];
  for (std::size_t taken = 0; taken < limit;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      to.append(buffer, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void take_status(int status, bool through_elevation, ProcessResult &result) {
  if (WIFSIGNALED(status)) {
    result.end = ProcessEnd::kSignaled;
    result.signal = WTERMSIG(status);
    return;
  }
  result.end = ProcessEnd::kExited;
  result.exit_code = WEXITSTATUS(status);
  // pkexec's own answers: 126 the request was dismissed, 127 not authorised.
  result.elevation_refused = through_elevation && (result.exit_code == 126 || result.exit_code == 127);
}

enum class Reaped { kRunning, kEnded, kLost };

// Reaps the child when it has ended. kLost when it cannot be waited for
// (the host reaps its children itself), errno telling why.
Reaped reap(pid_t pid, int options, int &status) {
  while (true) {
    pid_t r = ::waitpid(pid, &status, options);
    if (r == pid)
      return Reaped::kEnded;
    if (r == 0)
      return Reaped::kRunning;
    if (errno != EINTR)
      return Reaped::kLost;
  }
}

using Clock = std::chrono::steady_clock;

// How often the wait looks again for a child that has ended but that a
// tracer holds.
constexpr int kHeldLookAgainMs = 200;

} // namespace

void process_set_elevation_program(const char *path) noexcept {
  std::lock_guard<std::mutex> hold(elevation_lock());
  elevation_program() = path != nullptr ? path : kElevationProgram;
}

ProcessResult process_run(const std::string &program, const std::vector<std::string> &arguments,
                          const ProcessOptions &options) {
  ProcessResult result;
  // A writer's stop ends and reaps the child (staged_list.h).
  staged::ListedChild listed;
  Child child = spawn(program, arguments, options);
  listed.started(child.pid);
  if (child.pid < 0) {
    result.error = child.error;
    result.cgroup_refused = child.cgroup_refused;
    result.cgroup_errno = child.cgroup_errno;
    return result;
  }
  if (options.started)
    options.started(child.pid);
  // A pidfd tells when the child ends while its streams are served; a
  // kernel without it is asked every few milliseconds.
  UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  std::string_view pending_input = options.input ? std::string_view(*options.input) : std::string_view();
  for (UniqueFd *d : {&child.input, &child.out, &child.err})
    if (*d)
      set_nonblocking(d->get());
  if (child.input && pending_input.empty())
    child.input.reset();
  const bool limited = options.time_limit_ms != kProcessNoTimeLimit;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.time_limit_ms);
  int status = 0;
  // The child's descriptor told its end, and yet it could not be reaped: a
  // tracer holds it until it lets go, and the descriptor, readable from
  // now on, wakes the wait no more.
  bool held = false;
  while (true) {
    pollfd fds[4];
    nfds_t count = 0;
    auto watch = [&](const UniqueFd &d, short events) {
      if (d)
        fds[count++] = pollfd{d.get(), events, 0};
    };
    const bool end_watched = ended && !held;
    if (end_watched)
      watch(ended, POLLIN);
    watch(child.out, POLLIN);
    watch(child.err, POLLIN);
    watch(child.input, POLLOUT);
    int wait_ms = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30)));
    }
    const int look_again_ms = held ? kHeldLookAgainMs : 10;
    if (!end_watched && (wait_ms < 0 || wait_ms > look_again_ms))
      wait_ms = look_again_ms;
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0 && errno != EINTR)
      break;
    const bool end_told = end_watched && ready > 0 && (fds[0].revents & POLLIN) != 0;
    std::size_t had = result.out.size();
    if (child.out && !read_available(child.out.get(), result.out, kRoundBytes))
      child.out.reset();
    if (options.output_arrived && result.out.size() > had)
      options.output_arrived(result.out);
    if (child.err && !read_available(child.err.get(), result.err, kRoundBytes))
      child.err.reset();
    if (child.input) {
      ssize_t n = write_without_sigpipe(child.input.get(), pending_input.data(), pending_input.size());
      if (n > 0)
        pending_input.remove_prefix(static_cast<std::size_t>(n));
      // Everything written, or a reader that went away: the input ends.
      if (pending_input.empty() || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        child.input.reset();
    }
    Reaped state = reap(child.pid, WNOHANG, status);
    held = held || (state == Reaped::kRunning && end_told);
    if (state == Reaped::kLost) {
      result.error = error_from_errno(errno);
      return result;
    }
    if (state == Reaped::kEnded) {
      // What the child wrote before it ended is in the pipes now; a
      // descendant holding them open is not waited for.
      had = result.out.size();
      if (child.out)
        read_available(child.out.get(), result.out);
      if (options.output_arrived && result.out.size() > had)
        options.output_arrived(result.out);
      if (child.err)
        read_available(child.err.get(), result.err);
      take_status(status, child.through_elevation, result);
      return result;
    }
    if (limited && Clock::now() >= deadline) {
      ::kill(child.pid, SIGKILL);
      reap(child.pid, 0, status);
      result.end = ProcessEnd::kTimedOut;
      return result;
    }
  }
  // The wait failed: the child is stopped and reaped so that it leaves no
  // zombie.
  result.error = error_from_errno(errno);
  ::kill(child.pid, SIGKILL);
  reap(child.pid, 0, status);
  return result;
}

pid_t process_start_detached(const std::string &program, const std::vector<std::string> &arguments,
                             const ProcessOptions &options) {
  if (options.capture_output || options.time_limit_ms != kProcessNoTimeLimit) {
    set_last_error(kErrorInvalidParameter);
    return -1;
  }
  Child child = spawn(program, arguments, options);
  if (child.pid < 0) {
    set_last_error(child.error);
    return -1;
  }
  pid_t pid = child.pid;
  if (options.started)
    options.started(pid);
  try {
    // The thread owns the child's input; when no thread starts, it closes here.
    std::thread([pid, input = options.input.value_or(std::string()),
                 to_child = std::move(child.input)]() mutable {
      if (to_child)
        write_all(input.data(), input.size(),
                  [&](const char *p, std::size_t n) { return write_without_sigpipe(to_child.get(), p, n); });
      to_child.reset();
      int status = 0;
      reap(pid, 0, status);
    }).detach();
  } catch (...) {
    // No thread: the child runs on with its input ended, and is reaped
    // when this process ends.
  }
  return pid;
}

} // namespace platform

// Finding, signalling and reaping the processes of the package that runs.
#include "package_processes.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace launcher {
namespace {

using platform::ProcessEntry;

// How often the processes are looked for again while some are left: a
// process that forks, or whose parent ends, announces nothing.
constexpr std::chrono::milliseconds kLookAgain{25};

// The processes of the snapshot that descend from the roots, roots first.
std::vector<ProcessEntry> withDescendants(std::vector<ProcessEntry> roots,
                                          const std::vector<ProcessEntry> &snapshot) {
  for (std::size_t i = 0; i < roots.size(); ++i)
    for (const ProcessEntry &e : snapshot) {
      // A snapshot is not taken in one instant: a reused id could make a
      // loop of parents, which is walked once.
      bool seen =
          std::any_of(roots.begin(), roots.end(), [&](const ProcessEntry &r) { return r.pid == e.pid; });
      if (e.parent == roots[i].pid && !seen)
        roots.push_back(e);
    }
  return roots;
}

std::vector<ProcessEntry> childrenOf(pid_t parent, const std::vector<ProcessEntry> &snapshot) {
  std::vector<ProcessEntry> children;
  for (const ProcessEntry &e : snapshot)
    if (e.parent == parent)
      children.push_back(e);
  return children;
}

void sendSignal(const platform::UniqueFd &process, int signal) noexcept {
  ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0);
}

// Reaps an ended child of this process through its descriptor; false when
// it was not there to reap.
bool reap(const platform::UniqueFd &child) noexcept {
  siginfo_t info{};
  int done;
  while ((done = ::waitid(P_PIDFD, static_cast<id_t>(child.get()), &info, WEXITED | WNOHANG)) < 0 &&
         errno == EINTR) {
  }
  return done == 0 && info.si_pid != 0;
}

} // namespace

PackageProcesses::PackageProcesses() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<ProcessEntry> snapshot = platform::process_snapshot();
  std::vector<ProcessEntry> children = childrenOf(::getpid(), snapshot);
  // What the packages before left and has ended since.
  for (const ProcessEntry &child : children)
    if (platform::UniqueFd fd = platform::process_open(child); fd && platform::process_has_ended(fd))
      reap(fd);
  for (const ProcessEntry &e : withDescendants(children, snapshot))
    before_.push_back({e.pid, e.start_time});
}

void PackageProcesses::started(pid_t pid) {
  packageFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  package_ = {pid, 0};
  for (const ProcessEntry &e : platform::process_snapshot())
    if (e.pid == pid)
      package_.startTime = e.start_time;
}

bool PackageProcesses::listed(const std::vector<Identity> &identities, const ProcessEntry &process) {
  return std::any_of(identities.begin(), identities.end(), [&](const Identity &i) {
    return i.pid == process.pid && i.startTime == process.start_time;
  });
}

bool PackageProcesses::isPackage(const ProcessEntry &process) const {
  return process.pid == package_.pid && (package_.startTime == 0 || process.start_time == package_.startTime);
}

std::vector<ProcessEntry> PackageProcesses::members(const std::vector<ProcessEntry> &snapshot) const {
  std::vector<ProcessEntry> roots;
  for (const ProcessEntry &child : childrenOf(::getpid(), snapshot))
    if (!listed(before_, child))
      roots.push_back(child);
  return withDescendants(std::move(roots), snapshot);
}

void PackageProcesses::terminate(Clock::time_point until) const {
  // A stopped process takes SIGTERM only once it goes on.
  auto terminateOne = [](const platform::UniqueFd &fd) {
    sendSignal(fd, SIGTERM);
    sendSignal(fd, SIGCONT);
  };
  if (packageFd_ && !platform::process_has_ended(packageFd_))
    terminateOne(packageFd_);
  // Again while a look finds one not signalled yet: a process may fork
  // while the processes are listed.
  std::vector<Identity> signalled;
  for (bool more = true; more && Clock::now() < until;) {
    more = false;
    for (const ProcessEntry &p : members(platform::process_snapshot())) {
      if (isPackage(p) || listed(signalled, p))
        continue;
      signalled.push_back({p.pid, p.start_time});
      more = true;
      if (platform::UniqueFd fd = platform::process_open(p); fd && !platform::process_has_ended(fd))
        terminateOne(fd);
    }
  }
}

void PackageProcesses::killPackage() noexcept {
  if (packageFd_)
    sendSignal(packageFd_, SIGKILL);
}

void PackageProcesses::end(Clock::time_point killAt) {
  // Only what runs now gets SIGTERM: a process started later may be the
  // clean-up of one that took it.
  terminate(killAt);
  const pid_t self = ::getpid();
  while (true) {
    const bool killing = Clock::now() >= killAt;
    // Known to have ended before the snapshot, the package's process has
    // handed its children to this process before it too.
    const bool packageEnded = !packageFd_ || platform::process_has_ended(packageFd_);
    std::vector<ProcessEntry> snapshot = platform::process_snapshot();
    std::vector<platform::UniqueFd> live;
    std::vector<pollfd> watched;
    bool left = !packageEnded, reaped = false;
    if (!packageEnded) {
      if (killing)
        sendSignal(packageFd_, SIGKILL);
      watched.push_back({packageFd_.get(), POLLIN, 0});
    }
    for (const ProcessEntry &p : members(snapshot)) {
      if (isPackage(p))
        continue;
      // Seen, whether it lives, has ended or is gone by now: look again.
      left = true;
      platform::UniqueFd fd = platform::process_open(p);
      if (!fd)
        continue;
      if (!platform::process_has_ended(fd)) {
        if (killing)
          sendSignal(fd, SIGKILL);
        live.push_back(std::move(fd));
      } else if (p.parent == self) {
        reaped = reap(fd) || reaped;
      }
    }
    if (!left)
      return;
    for (const platform::UniqueFd &fd : live)
      watched.push_back({fd.get(), POLLIN, 0});
    if (reaped && watched.empty())
      continue;
    // Until one ends, the next look or the time for SIGKILL.
    auto wait = kLookAgain;
    if (!killing)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now()) +
                                std::chrono::milliseconds(1));
    ::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(0, wait.count())));
  }
}

} // namespace launcher

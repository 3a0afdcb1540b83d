// Finding, signalling and reaping the processes of the package that runs.
#include "package_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

#include "package_processes_testing.h"
#include "tavro/platform/numbers.h"

namespace launcher {
namespace {

using platform::ProcessEntry;

// How often the processes are looked for again while some are left: a
// process that forks, or whose parent ends, announces nothing.
constexpr std::chrono::milliseconds kLookAgain{25};

// How long a stop waits for the package's group to freeze: a process in an
// uninterruptible wait freezes only once it is out of it, and the stop
// goes on without it.
constexpr std::chrono::seconds kFreezeLimit{1};

std::mutex &groupsFolderLock() {
  static std::mutex lock;
  return lock;
}

std::string &groupsFolderForTesting() {
  static std::string folder;
  return folder;
}

// The folder the package's group is made in: the launcher's own group.
std::string groupsFolder() {
  {
    std::lock_guard<std::mutex> hold(groupsFolderLock());
    if (!groupsFolderForTesting().empty())
      return groupsFolderForTesting();
  }
  return platform::process_own_group_folder();
}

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

// A stopped process takes SIGTERM only once it goes on.
void terminateOne(const platform::UniqueFd &process) noexcept {
  sendSignal(process, SIGTERM);
  sendSignal(process, SIGCONT);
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

// Waits until a tracer lets go of an ended child of this process, and
// reaps it (unless another wait did).
void reapWhenLetGo(const platform::UniqueFd &child) noexcept {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(child.get()), &info, WEXITED) < 0 && errno == EINTR) {
  }
}

// An eventfd that counts the SIGCHLD signals of this process from the
// first call on; -1 when it cannot be had.
int childSignals() {
  static int counter = -1;
  static std::once_flag installed;
  std::call_once(installed, [] {
    counter = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (counter < 0)
      return;
    struct sigaction action {};
    action.sa_handler = [](int) {
      int saved = errno;
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(counter, &one, sizeof one);
      errno = saved;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, nullptr);
  });
  return counter;
}

} // namespace

void removeLeftPackageGroups() {
  const std::string folder = groupsFolder();
  DIR *groups = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (groups == nullptr)
    return;
  const std::string prefix = std::string(kPackageGroupPrefix) + "-";
  while (dirent *entry = ::readdir(groups)) {
    // prefix, the launcher's id, "-", a number.
    std::string_view name(entry->d_name);
    if (entry->d_type != DT_DIR || name.substr(0, prefix.size()) != prefix)
      continue;
    std::string_view rest = name.substr(prefix.size());
    std::size_t dash = rest.find('-');
    std::uint64_t launcher = 0, number = 0;
    if (dash == std::string_view::npos || !platform::parse_uint64(rest.substr(0, dash), launcher) ||
        !platform::parse_uint64(rest.substr(dash + 1), number) || launcher == 0 || launcher > INT_MAX)
      continue;
    // A process of that id may be the launcher that made it, still running.
    if (::kill(static_cast<pid_t>(launcher), 0) == 0 || errno == EPERM)
      continue;
    ::unlinkat(::dirfd(groups), entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(groups);
}

void setPackageGroupsFolderForTesting(const std::string &folder) {
  std::lock_guard<std::mutex> hold(groupsFolderLock());
  groupsFolderForTesting() = folder;
}

// Reaps the children of this process that end while the package runs,
// each as it ends (told by SIGCHLD), the package's own process aside: the
// orphans handed to the launcher, which would otherwise wait as zombies
// until the package ends.
class PackageProcesses::Reaper {
public:
  explicit Reaper(pid_t package) : package_(package), signals_(childSignals()) {
    leave_.reset(::eventfd(0, EFD_CLOEXEC));
    if (signals_ < 0 || !leave_)
      throw std::system_error(errno, std::generic_category(), "ended children cannot be watched");
    thread_ = std::thread([this] { watch(); });
  }
  ~Reaper() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(leave_.get(), &one, sizeof one);
    thread_.join();
  }
  Reaper(const Reaper &) = delete;
  Reaper &operator=(const Reaper &) = delete;

private:
  void watch() {
    pollfd watched[2] = {{signals_, POLLIN, 0}, {leave_.get(), POLLIN, 0}};
    while (true) {
      reapEnded();
      if (::poll(watched, 2, -1) < 0 && errno != EINTR)
        return;
      if ((watched[1].revents & POLLIN) != 0)
        return;
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(signals_, &count, sizeof count);
    }
  }

  // Reaps ended children until the first one left is the package's own
  // process: its runner reaps it, and the rest once the package has ended.
  void reapEnded() const {
    while (true) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
          info.si_pid == package_)
        return;
      siginfo_t reaped{};
      ::waitid(P_PID, static_cast<id_t>(info.si_pid), &reaped, WEXITED | WNOHANG);
    }
  }

  pid_t package_;
  int signals_;
  platform::UniqueFd leave_;
  std::thread thread_;
};

PackageProcesses::PackageProcesses() {
  launcherGroup_ = groupsFolder();
  if (launcherGroup_.empty()) {
    whyUngrouped_ = "the launcher's own group is not on cgroup2 (/proc/self/cgroup, /proc/self/mountinfo)";
  } else {
    group_ = platform::ProcessGroup::make(launcherGroup_, kPackageGroupPrefix);
    whyUngrouped_ = group_.failure();
  }
  if (!group_) {
    followParentLinks();
    return;
  }
  // What a package leaves running goes to init, or to a subreaper above
  // the launcher, and is reaped there.
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

PackageProcesses::~PackageProcesses() {
  reaper_.reset();
  release();
}

void PackageProcesses::followParentLinks() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<ProcessEntry> snapshot = platform::process_snapshot();
  std::vector<ProcessEntry> children = childrenOf(::getpid(), snapshot);
  // What the packages before left and has ended since.
  for (const ProcessEntry &child : children)
    if (platform::UniqueFd fd = platform::process_open(child); fd && platform::process_has_ended(fd))
      reap(fd);
  before_.clear();
  for (const ProcessEntry &e : withDescendants(children, snapshot))
    before_.push_back({e.pid, e.start_time});
}

void PackageProcesses::withoutGroup(const std::string &why) {
  group_.remove();
  group_ = platform::ProcessGroup();
  whyUngrouped_ = why;
  followParentLinks();
}

void PackageProcesses::started(pid_t pid) {
  packageFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  package_ = {pid, 0};
  for (const ProcessEntry &e : platform::process_snapshot())
    if (e.pid == pid)
      package_.startTime = e.start_time;
  if (group_)
    return;
  try {
    reaper_ = std::make_unique<Reaper>(pid);
  } catch (const std::exception &) {
    // Without a thread the orphans are reaped when the package ends.
  }
}

bool PackageProcesses::packageEnded() const { return !packageFd_ || platform::process_has_ended(packageFd_); }

bool PackageProcesses::waitPackage(Clock::time_point until) const {
  while (!packageEnded()) {
    int wait = -1;
    if (until != Clock::time_point::max()) {
      Clock::time_point now = Clock::now();
      if (now >= until)
        return false;
      wait = static_cast<int>(
          std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), INT_MAX));
    }
    pollfd ended{packageFd_.get(), POLLIN, 0};
    ::poll(&ended, 1, wait);
  }
  return true;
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
  bool groupKilled = false;
  try {
    groupKilled = group_ && group_.kill();
  } catch (const std::exception &) {
  }
  waitPackage(Clock::time_point::max());
  try {
    if (groupKilled)
      group_.wait_empty(Clock::time_point::max());
  } catch (const std::exception &) {
  }
}

void PackageProcesses::end(Clock::time_point killAt) {
  if (group_)
    endGroup(killAt);
  else
    endByParentLinks(killAt);
}

void PackageProcesses::endGroup(Clock::time_point killAt) {
  // Frozen, no member forks past the signal, and the package's own process
  // cannot end while it is in the group: whether it had ended is settled.
  group_.freeze(std::min(killAt, Clock::now() + kFreezeLimit));
  if (packageEnded()) {
    group_.thaw();
    return;
  }
  // The package's own process gets its signals through its descriptor,
  // once, in the group or wherever it has moved itself: until it has
  // ended, its id is its own.
  for (const platform::UniqueFd &member : group_.members(package_.pid))
    terminateOne(member);
  terminateOne(packageFd_);
  group_.thaw();
  if (waitPackage(killAt) && group_.wait_empty(killAt))
    return;
  group_.kill();
  sendSignal(packageFd_, SIGKILL);
  waitPackage(Clock::time_point::max());
  group_.wait_empty(Clock::time_point::max());
}

void PackageProcesses::endByParentLinks(Clock::time_point killAt) {
  if (packageEnded())
    return;
  // Only what runs now gets SIGTERM: a process started later may be the
  // clean-up of one that took it.
  terminate(killAt);
  const pid_t self = ::getpid();
  while (true) {
    const bool killing = Clock::now() >= killAt;
    // Known to have ended before the snapshot, the package's process has
    // handed its children to this process before it too.
    const bool ended = packageEnded();
    std::vector<ProcessEntry> snapshot = platform::process_snapshot();
    std::vector<platform::UniqueFd> live;
    std::vector<pollfd> watched;
    bool left = !ended, reaped = false;
    std::vector<platform::UniqueFd> held; // ended children that a tracer holds
    if (!ended) {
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
        if (reap(fd))
          reaped = true;
        else
          held.push_back(std::move(fd));
      }
    }
    if (!left)
      return;
    for (const platform::UniqueFd &fd : live)
      watched.push_back({fd.get(), POLLIN, 0});
    if (reaped && watched.empty())
      continue;
    if (!held.empty() && watched.empty()) {
      // All that is left has ended, and what is not reaped yet a tracer
      // holds: nothing forks or needs a signal until it lets go.
      for (const platform::UniqueFd &fd : held)
        reapWhenLetGo(fd);
      continue;
    }
    // Until one ends, the next look or the time for SIGKILL.
    auto wait = kLookAgain;
    if (!killing)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now()) +
                                std::chrono::milliseconds(1));
    ::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(0, wait.count())));
  }
}

void PackageProcesses::release() noexcept {
  if (!group_)
    return;
  // A group that cannot be emptied stays, with what is left in it; no stop
  // reaches it.
  try {
    if (group_.move_members(launcherGroup_))
      group_.remove();
  } catch (const std::exception &) {
  }
  group_ = platform::ProcessGroup();
}

} // namespace launcher

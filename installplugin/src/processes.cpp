// Process snapshots from /proc, and process descriptors to end and wait.
#include "processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>

#include "tavro/common/text.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"

namespace procaid {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

// A small /proc file's bytes; empty when it cannot be read.
std::string readProcFile(const std::string &path) {
  std::string out;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string filePart(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string programName(const std::string &dir) {
  char target[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
    std::string_view path(target, static_cast<std::size_t>(n));
    if (path.ends_with(kDeleted))
      path.remove_suffix(kDeleted.size());
    return filePart(path);
  }
  std::string cmdline = readProcFile(dir + "/cmdline");
  return filePart(std::string_view(cmdline.c_str()));
}

// Whether the process with that id now is the one the snapshot saw.
bool sameProcess(const ProcessEntry &process) {
  pid_t parent = 0;
  std::uint64_t start = 0;
  return parseProcessStat(readProcFile("/proc/" + std::to_string(process.pid) + "/stat"), parent, start) &&
         start == process.startTime;
}

// A descriptor of the process the snapshot saw, or none when it has gone
// (its id may belong to another process by now).
platform::UniqueFd openProcess(const ProcessEntry &process) {
  platform::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
  // The descriptor names whatever has the id now: the start time tells
  // whether that is still the process of the snapshot.
  if (fd && !sameProcess(process))
    fd.reset();
  return fd;
}

// Not the platform's digit reader, which stops at a cap: a field past 64 bits
// fails the read.
bool readNumber(std::string_view &text, std::uint64_t &out) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos)
    return false;
  text.remove_prefix(start);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc())
    return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool skipField(std::string_view &text) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos)
    return false;
  std::size_t end = text.find(' ', start);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return true;
}

} // namespace

bool parseProcessStat(std::string_view stat, pid_t &parent, std::uint64_t &startTime) {
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos)
    return false;
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 (state) and 4 (parent id), then 22 (start time).
  std::uint64_t ppid = 0;
  if (!skipField(rest) || !readNumber(rest, ppid))
    return false;
  for (int field = 5; field < 22; ++field)
    if (!skipField(rest))
      return false;
  std::uint64_t start = 0;
  if (!readNumber(rest, start) || ppid > static_cast<std::uint64_t>(INT32_MAX))
    return false;
  parent = static_cast<pid_t>(ppid);
  startTime = start;
  return true;
}

std::vector<ProcessEntry> takeProcessSnapshot() {
  std::vector<ProcessEntry> out;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr)
    return out;
  while (dirent *d = ::readdir(proc)) {
    std::string_view name(d->d_name);
    std::uint64_t pid = 0;
    if (!platform::parse_uint64(name, pid) || pid == 0 || pid > INT32_MAX)
      continue;
    ProcessEntry e;
    e.pid = static_cast<pid_t>(pid);
    std::string dir = "/proc/" + std::string(name);
    if (!parseProcessStat(readProcFile(dir + "/stat"), e.parent, e.startTime))
      continue; // gone meanwhile
    e.name = programName(dir);
    out.push_back(std::move(e));
  }
  ::closedir(proc);
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry &a, const ProcessEntry &b) { return a.pid < b.pid; });
  return out;
}

const ProcessEntry *findProcessByName(const std::vector<ProcessEntry> &snapshot, std::u16string_view name) {
  if (name.empty())
    return nullptr;
  for (const ProcessEntry &e : snapshot)
    if (!e.name.empty() && manager::equalsIgnoringAsciiCase(platform::utf8_to_utf16(e.name), name))
      return &e;
  return nullptr;
}

std::optional<ProcessEntry> findParentProcess(const std::vector<ProcessEntry> &snapshot,
                                              std::u16string_view name) {
  const ProcessEntry *child = findProcessByName(snapshot, name);
  if (child == nullptr || child->parent == 0)
    return std::nullopt;
  for (const ProcessEntry &e : snapshot)
    if (e.pid == child->parent)
      return e;
  return std::nullopt;
}

int killProcess(std::u16string_view name) {
  std::vector<ProcessEntry> snapshot = takeProcessSnapshot();
  const ProcessEntry *process = findProcessByName(snapshot, name);
  if (process == nullptr)
    return 0;
  platform::UniqueFd fd = openProcess(*process);
  if (!fd)
    return -1;
  // As the installer ends a process: the result is not checked, unless the
  // caller may not signal the process at all.
  long sent = ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
  return sent != 0 && errno == EPERM ? -1 : 1;
}

bool waitForParentOf(std::u16string_view name) {
  std::optional<ProcessEntry> parent = findParentProcess(takeProcessSnapshot(), name);
  if (!parent)
    return false;
  platform::UniqueFd fd = openProcess(*parent);
  if (!fd)
    return false;
  // The descriptor becomes readable when the process has ended.
  pollfd p{fd.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

} // namespace procaid

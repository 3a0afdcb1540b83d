// cgroup v2 groups through their interface files.
#include "tavro/platform/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>

#include "small_file.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/process_snapshot.h"
#include "tavro/platform/write_all.h"

namespace platform {
namespace {

// How long one wait on cgroup.events lasts before the file is read again,
// whatever it announced.
constexpr std::chrono::milliseconds kLookAgain{500};

// The groups made by this process so far: the next group's number.
std::atomic<unsigned> groupsMade{0};

// The blank-separated fields of a line.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    std::size_t blank = line.find(' ');
    if (blank != 0)
      fields.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos)
      break;
    line.remove_prefix(blank + 1);
  }
  return fields;
}

// A mountinfo path with its octal escapes ("\040" for a blank) undone;
// false when an escape is cut short, not octal, or a NUL.
bool unescape(std::string_view text, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 3 >= text.size())
      return false;
    int value = 0;
    for (std::size_t d = 1; d <= 3; ++d) {
      char c = text[i + d];
      if (c < '0' || c > '7')
        return false;
      value = value * 8 + (c - '0');
    }
    if (value == 0 || value > 0xFF)
      return false;
    out.push_back(static_cast<char>(value));
    i += 3;
  }
  return true;
}

// Whether the path is absolute and has no NUL and no "." or ".." part.
bool plainAbsolute(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos)
    return false;
  for (std::string_view rest = path.substr(1); !rest.empty();) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "." || part == "..")
      return false;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// The lines of a text, without their line feeds.
template <typename Each> void eachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
}

bool isCgroup2(int folder) {
  struct statfs fs {};
  return ::fstatfs(folder, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == CGROUP2_SUPER_MAGIC;
}

// The value of a "key value" line of cgroup.events; -1 when missing.
int eventValue(const std::string &events, std::string_view key) {
  int value = -1;
  eachLine(events, [&](std::string_view line) {
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ')
      value = line.substr(key.size() + 1) == "1" ? 1 : 0;
  });
  return value;
}

bool writeWord(int folder, const char *file, std::string_view word) {
  UniqueFd fd(::openat(folder, file, O_WRONLY | O_CLOEXEC));
  return fd && write_all(fd.get(), word.data(), word.size()) == 0;
}

// The ids that a cgroup.procs text lists.
std::vector<pid_t> listedIds(const std::string &procs) {
  std::vector<pid_t> ids;
  eachLine(procs, [&](std::string_view line) {
    std::uint64_t id = 0;
    if (parse_uint64(line, id) && id > 0 && id <= INT_MAX)
      ids.push_back(static_cast<pid_t>(id));
  });
  return ids;
}

// The group's folder and those below it, the group first; each opened.
std::vector<UniqueFd> subtree(int folder) {
  std::vector<UniqueFd> folders;
  folders.emplace_back(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!folders.back())
    folders.clear();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    UniqueFd listing(::openat(folders[i].get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *dir = listing ? ::fdopendir(listing.get()) : nullptr;
    if (dir == nullptr)
      continue;
    listing.release();
    while (dirent *entry = ::readdir(dir)) {
      std::string_view name(entry->d_name);
      if (entry->d_type != DT_DIR || name == "." || name == "..")
        continue;
      UniqueFd below(::openat(folders[i].get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (below)
        folders.push_back(std::move(below));
    }
    ::closedir(dir);
  }
  return folders;
}

// A live process of a group: its id and its descriptor.
struct Member {
  pid_t id;
  UniqueFd fd;
};

// The live processes the group of the folder holds itself. A process still
// listed, whose descriptor shows it alive after that second look, is the
// one that was listed, not one that took its id meanwhile.
std::vector<Member> checkedMembers(int folder) {
  std::vector<Member> opened;
  for (pid_t id : listedIds(read_small_file(folder, "cgroup.procs")))
    if (UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, id, 0))); fd)
      opened.push_back({id, std::move(fd)});
  std::vector<pid_t> still = listedIds(read_small_file(folder, "cgroup.procs"));
  std::vector<Member> members;
  for (Member &member : opened)
    if (std::find(still.begin(), still.end(), member.id) != still.end() && !process_has_ended(member.fd))
      members.push_back(std::move(member));
  return members;
}

// Removes the groups below folder, deepest first; false when one holds a
// process.
bool removeBelow(int folder) {
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR *dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr)
    return false;
  listing.release();
  std::vector<std::string> names;
  while (dirent *entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (entry->d_type == DT_DIR && name != "." && name != "..")
      names.emplace_back(name);
  }
  ::closedir(dir);
  bool removed = true;
  for (const std::string &name : names) {
    UniqueFd below(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (below && !removeBelow(below.get()))
      removed = false;
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      removed = false;
  }
  return removed;
}

} // namespace

std::string process_group_folder(std::string_view mountinfo, std::string_view cgroup) {
  std::string path;
  bool found = false;
  eachLine(cgroup, [&](std::string_view line) {
    if (!found && line.substr(0, 3) == "0::") {
      path = std::string(line.substr(3));
      found = true;
    }
  });
  if (!found || !plainAbsolute(path))
    return "";
  std::string result;
  eachLine(mountinfo, [&](std::string_view line) {
    if (!result.empty())
      return;
    // ID, parent, device, root, mount point, options, optional fields,
    // "-", type, source, super options.
    std::vector<std::string_view> fields = fieldsOf(line);
    auto dash = std::find(fields.begin() + std::min<std::size_t>(fields.size(), 6), fields.end(), "-");
    if (dash == fields.end() || dash + 1 == fields.end() || dash[1] != "cgroup2")
      return;
    std::string root, mount;
    if (!unescape(fields[3], root) || !unescape(fields[4], mount) || !plainAbsolute(root) ||
        !plainAbsolute(mount))
      return;
    while (root.size() > 1 && root.back() == '/')
      root.pop_back();
    std::string_view rest = path;
    if (root != "/") {
      if (rest.substr(0, root.size()) != root || (rest.size() > root.size() && rest[root.size()] != '/'))
        return;
      rest.remove_prefix(root.size());
    }
    while (mount.size() > 1 && mount.back() == '/')
      mount.pop_back();
    while (!rest.empty() && rest.back() == '/')
      rest.remove_suffix(1);
    result = mount == "/" && !rest.empty() ? std::string(rest) : mount + std::string(rest);
  });
  return result;
}

std::string process_own_group_folder() {
  std::string folder = process_group_folder(read_small_file(AT_FDCWD, "/proc/self/mountinfo"),
                                            read_small_file(AT_FDCWD, "/proc/self/cgroup"));
  if (folder.empty())
    return "";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && isCgroup2(fd.get()) ? folder : "";
}

ProcessGroup ProcessGroup::make(const std::string &parent, std::string_view prefix) {
  ProcessGroup group;
  auto failed = [&](const std::string &call, const std::string &on) {
    int e = errno;
    group.failure_ = call + " " + on + " failed: " + std::generic_category().message(e);
    errno = e;
    return std::move(group);
  };
  UniqueFd parentFolder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFolder)
    return failed("open", parent);
  if (!isCgroup2(parentFolder.get())) {
    errno = ENOTSUP;
    group.failure_ = parent + " is not on a cgroup2 file system";
    return group;
  }
  const std::string base = std::string(prefix) + "-" + std::to_string(::getpid()) + "-";
  const std::string folder = parent.size() > 1 && parent.back() == '/' ? parent : parent + "/";
  while (true) {
    std::string name = base + std::to_string(++groupsMade);
    if (::mkdirat(parentFolder.get(), name.c_str(), 0755) != 0) {
      if (errno == EEXIST)
        continue;
      return failed("mkdir", folder + name);
    }
    group.folder_.reset(::openat(parentFolder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (group.folder_)
      group.events_.reset(::openat(group.folder_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
    if (!group.folder_ || !group.events_) {
      const std::string opened = folder + name + (group.folder_ ? "/cgroup.events" : "");
      int e = errno;
      group.folder_.reset();
      ::unlinkat(parentFolder.get(), name.c_str(), AT_REMOVEDIR);
      errno = e;
      return failed("open", opened);
    }
    group.path_ = folder + name;
    return group;
  }
}

bool ProcessGroup::freeze(Clock::time_point until) const {
  return writeWord(folder_.get(), "cgroup.freeze", "1") && waitFor("frozen", 1, until);
}

std::string ProcessGroup::events() const {
  // Read through the descriptor that is polled: a change after this read
  // wakes the poll.
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::pread(events_.get(), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0 ||
         (n < 0 && errno == EINTR))
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

bool ProcessGroup::waitFor(std::string_view key, int value, Clock::time_point until) const {
  while (true) {
    if (eventValue(events(), key) == value)
      return true;
    Clock::time_point now = Clock::now();
    if (now >= until)
      return false;
    auto wait = std::min<Clock::duration>(until - now, kLookAgain);
    pollfd changed{events_.get(), POLLPRI, 0};
    ::poll(&changed, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  }
}

void ProcessGroup::thaw() const { writeWord(folder_.get(), "cgroup.freeze", "0"); }

std::vector<UniqueFd> ProcessGroup::members(pid_t except) const {
  std::vector<UniqueFd> members;
  for (const UniqueFd &folder : subtree(folder_.get()))
    for (Member &member : checkedMembers(folder.get()))
      if (except == 0 || member.id != except)
        members.push_back(std::move(member.fd));
  return members;
}

bool ProcessGroup::kill() const {
  if (writeWord(folder_.get(), "cgroup.kill", "1"))
    return true;
  // A kernel without cgroup.kill: each member in turn.
  bool sent = false;
  for (const UniqueFd &member : members())
    sent = ::syscall(SYS_pidfd_send_signal, member.get(), SIGKILL, nullptr, 0) == 0 || sent;
  return sent;
}

bool ProcessGroup::populated() const { return eventValue(events(), "populated") != 0; }

bool ProcessGroup::wait_empty(Clock::time_point until) const { return waitFor("populated", 0, until); }

bool ProcessGroup::move_members(const std::string &to) const {
  UniqueFd target(::open((to + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
  if (!target)
    return false;
  // A process that cannot be frozen at once (one in an uninterruptible
  // wait) is moved as it is, and what it forked meanwhile in a later round.
  freeze(Clock::now() + kLookAgain);
  while (true) {
    bool listed = false, moved = false;
    for (const UniqueFd &folder : subtree(folder_.get()))
      for (const Member &member : checkedMembers(folder.get())) {
        listed = true;
        std::string id = std::to_string(member.id);
        if (!process_has_ended(member.fd) && write_all(target.get(), id.data(), id.size()) == 0)
          moved = true;
      }
    if (!listed)
      break;
    if (!moved) {
      thaw();
      return false;
    }
  }
  thaw();
  return !populated();
}

bool ProcessGroup::remove() {
  if (!folder_)
    return true;
  if (!removeBelow(folder_.get()))
    return false;
  if (::rmdir(path_.c_str()) != 0)
    return false;
  folder_.reset();
  events_.reset();
  return true;
}

} // namespace platform

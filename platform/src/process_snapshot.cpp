// Process snapshots from /proc, and process descriptors of their entries.
#include "tavro/platform/process_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>

#include "small_file.h"
#include "tavro/platform/numbers.h"

namespace platform {
namespace {

// The suffix the kernel adds to an exe link whose file has been unlinked; it is cut off so that
// the name stays the program's file name.
constexpr std::string_view kDeleted = " (deleted)";

std::string read_proc_file(const std::string &path) { return read_small_file(AT_FDCWD, path.c_str()); }

std::string file_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Takes the last path part of the exe link. When the link cannot be read, or fills the whole
// 4096-byte buffer and may be cut short, it falls back to the first NUL-ended word of cmdline.
// c_str() stops that view at the first NUL, so an empty cmdline gives an empty name.
std::string program_name(const std::string &dir) {
  char target[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
    std::string_view path(target, static_cast<std::size_t>(n));
    if (path.ends_with(kDeleted))
      path.remove_suffix(kDeleted.size());
    return file_part(path);
  }
  std::string cmdline = read_proc_file(dir + "/cmdline");
  return file_part(std::string_view(cmdline.c_str()));
}

// Whether the process with that id now is the one the snapshot saw.
bool same_process(const ProcessEntry &process) {
  pid_t parent = 0;
  std::uint64_t start = 0;
  // A pid taken over by a new process shows a different start time (field 22), so equal times mean
  // the same process. An unreadable stat, as when the process is gone, gives false.
  return process_parse_stat(read_proc_file("/proc/" + std::to_string(process.pid) + "/stat"), parent,
                            start) &&
         start == process.start_time;
}

// Not the digit reader of numbers.h, which stops at a cap: a field past 64
// bits fails the read.
bool read_number(std::string_view &text, std::uint64_t &out) {
  // Blanks before the number are skipped. from_chars fails on no digits or on a value past 64
  // bits, and then text is left unmoved.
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

// Skips one blank-ended field. It fails only when nothing but blanks is left.
bool skip_field(std::string_view &text) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos)
    return false;
  std::size_t end = text.find(' ', start);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return true;
}

} // namespace

bool process_parse_stat(std::string_view stat, pid_t &parent, std::uint64_t &start_time) {
  // The command name in field 2 sits in parentheses and may hold blanks or ')', so the last ')'
  // ends it. For example, "42 (a) b) S 1 …" leaves " S 1 …".
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos)
    return false;
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 (state) and 4 (parent id), then 22 (start time).
  std::uint64_t ppid = 0;
  if (!skip_field(rest) || !read_number(rest, ppid))
    return false;
  // Fields 5 to 21, seventeen in all, are skipped, so that rest begins at field 22.
  for (int field = 5; field < 22; ++field)
    if (!skip_field(rest))
      return false;
  std::uint64_t start = 0;
  if (!read_number(rest, start) || ppid > static_cast<std::uint64_t>(INT32_MAX))
    return false;
  parent = static_cast<pid_t>(ppid);
  start_time = start;
  return true;
}

std::vector<ProcessEntry> process_snapshot() {
  std::vector<ProcessEntry> out;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr)
    return out;
  while (dirent *d = ::readdir(proc)) {
    std::string_view name(d->d_name);
    std::uint64_t pid = 0;
    if (!parse_uint64(name, pid) || pid == 0 || pid > INT32_MAX)
      continue;
    ProcessEntry e;
    e.pid = static_cast<pid_t>(pid);
    std::string dir = "/proc/" + std::string(name);
    if (!process_parse_stat(read_proc_file(dir + "/stat"), e.parent, e.start_time))
      continue; // gone meanwhile
    e.name = program_name(dir);
    out.push_back(std::move(e));
  }
  ::closedir(proc);
  // readdir gives no set order, so the entries are sorted by pid. A process that ends between
  // readdir and the stat read is left out.
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry &a, const ProcessEntry &b) { return a.pid < b.pid; });
  return out;
}

UniqueFd process_open(const ProcessEntry &process) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
  // The descriptor names whatever has the id now: the start time tells
  // whether that is still the process of the snapshot.
  if (fd && !same_process(process))
    fd.reset();
  return fd;
}

bool process_has_ended(const UniqueFd &process) noexcept {
  // A pidfd polls readable once its process has exited. The zero timeout keeps this from blocking,
  // EINTR is retried, and any other poll error counts as not ended.
  pollfd p{process.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

} // namespace platform

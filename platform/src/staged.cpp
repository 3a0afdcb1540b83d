// The list of what a writer program has in the making, and the handler of
// the stop signals that removes it (tavro/platform/staged.h).
#include "tavro/platform/staged.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "staged_list.h"
#include "staged_testing.h"
#include "tavro/platform/program.h"

namespace platform::staged {

// A record's state word: its phase in the low byte, its kind above, so that
// one atomic load tells both.
enum Phase : unsigned {
  kFree = 0,
  kBusy = 1,   // claimed: being made, or looked at by an unlist
  kListed = 2, // names something that exists
  kTaken = 3,  // the stop's: being removed
  // Being put in place with the rest of its set (Placing): the stop waits
  // for it without a limit.
  kPlacing = 4,
};

constexpr unsigned word(Kind kind, Phase phase) { return static_cast<unsigned>(kind) << 8 | phase; }
constexpr Phase phase_of(unsigned state) { return static_cast<Phase>(state & 0xff); }
constexpr Kind kind_of(unsigned state) { return static_cast<Kind>(state >> 8); }
// What keeps the stop signals taken: everything but a child.
constexpr bool counted(Kind kind) { return kind != Kind::kChild; }

struct Record {
  std::atomic<unsigned> state{kFree};
  // Written by the thread that holds the record busy, read by the stop once
  // it has taken it.
  std::uint64_t sequence = 0;
  pid_t pid = -1;
  int pidfd = -1;
  bool done = false; // the stop's mark
  std::size_t capacity = 0;
  char *path = nullptr;
  // Set before the record joins the chain, never changed after.
  Record *next = nullptr;
};

static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<Record *>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the stop's handler reads the list without a lock");

namespace {

constexpr int kStops[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_enabled{false};
std::atomic<bool> g_stopping{false};
std::atomic<Record *> g_head{nullptr};
std::atomic<std::uint64_t> g_sequence{0};

// How many files and folders are listed, and which stop signals the handler
// was set for; changed under the lock, which the handler never takes.
std::mutex g_lock;
std::size_t g_listed = 0;
bool g_installed[3] = {};

extern "C" void on_stop(int signal_number);

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStops)
    sigaddset(&set, s);
  return set;
}

// Sets the handler for each stop signal that acts by default: one the
// program was started with ignored, or has a handler of its own for, stays.
void install() {
  for (std::size_t i = 0; i < std::size(kStops); ++i) {
    if (g_installed[i] || ignored_at_start(kStops[i]))
      continue;
    struct sigaction now {};
    if (::sigaction(kStops[i], nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
        now.sa_handler != SIG_DFL)
      continue;
    struct sigaction taken {};
    taken.sa_handler = on_stop;
    taken.sa_mask = stop_set();
    g_installed[i] = ::sigaction(kStops[i], &taken, nullptr) == 0;
  }
}

void uninstall() {
  for (std::size_t i = 0; i < std::size(kStops); ++i) {
    if (!g_installed[i])
      continue;
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    ::sigaction(kStops[i], &by_default, nullptr);
    g_installed[i] = false;
  }
}

void count_up() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_listed++ == 0)
    install();
}

void count_down() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_listed > 0 && --g_listed == 0)
    uninstall();
}

// Waits with the stop signals held back on this thread until the stop that
// another thread handles ends the program.
[[noreturn]] void wait_for_the_end() {
  for (;;)
    ::pause();
}

// A record for the kind, busy: a free one with room for need bytes, else a
// new one joins the chain. Null when no memory is left.
Record *claim(Kind kind, std::size_t need) {
  for (Record *r = g_head.load(); r != nullptr; r = r->next) {
    unsigned free = kFree;
    if (r->capacity >= need && r->state.compare_exchange_strong(free, word(kind, kBusy)))
      return r;
  }
  Record *r = new (std::nothrow) Record;
  if (r == nullptr)
    return nullptr;
  r->capacity = need < 256 ? 256 : need;
  r->path = new (std::nothrow) char[r->capacity];
  if (r->path == nullptr) {
    delete r;
    return nullptr;
  }
  r->state.store(word(kind, kBusy), std::memory_order_relaxed);
  r->next = g_head.load();
  while (!g_head.compare_exchange_weak(r->next, r)) {
  }
  return r;
}

// --- What the stop does; only calls that are safe in a signal handler. ---

void nap(long nanoseconds) {
  timespec t{0, nanoseconds};
  ::nanosleep(&t, nullptr);
}

// Takes every listed record for the stop. A busy one is waited for, up to
// two seconds in all: longer, and the thread that holds it may itself wait
// for something the interrupted thread holds. One being put in place is
// waited for as long as it takes: its thread holds nothing another could
// wait for, and the set it belongs to must go in place whole.
void take_all() {
  int naps_left = 2000;
  for (Record *r = g_head.load(); r != nullptr; r = r->next) {
    for (;;) {
      unsigned s = r->state.load();
      if (phase_of(s) == kPlacing) {
        nap(1000000);
        continue;
      }
      if (phase_of(s) == kBusy && naps_left > 0) {
        --naps_left;
        nap(1000000);
        continue;
      }
      if (phase_of(s) != kListed || r->state.compare_exchange_strong(s, word(kind_of(s), kTaken)))
        break;
    }
  }
}

template <typename Act> void for_taken(Kind kind, Act act) {
  for (Record *r = g_head.load(); r != nullptr; r = r->next)
    if (r->state.load() == word(kind, kTaken))
      act(*r);
}

void signal_child(const Record &r, int signal_number) {
  if (r.pidfd >= 0)
    ::syscall(SYS_pidfd_send_signal, r.pidfd, signal_number, nullptr, 0u);
  else
    ::kill(r.pid, signal_number);
}

// Whether the child has ended, reaped here or by the thread that waits for
// it (the wait then finds no child).
bool reaped(const Record &r, bool wait) {
  constexpr int kByPidfd = 3; // P_PIDFD
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  const int options = WEXITED | (wait ? 0 : WNOHANG);
  long rc = -1;
  do {
    rc = r.pidfd >= 0 ? ::syscall(SYS_waitid, kByPidfd, r.pidfd, &info, options, nullptr)
                      : ::syscall(SYS_waitid, P_PID, r.pid, &info, options, nullptr);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 || info.si_pid != 0;
}

// SIGTERM to every child, SIGKILL to those still there a second later; each
// is reaped.
void end_children() {
  for_taken(Kind::kChild, [](Record &r) { signal_child(r, SIGTERM); });
  for (int round = 0; round < 100; ++round) {
    bool all = true;
    for_taken(Kind::kChild, [&all](Record &r) {
      if (!r.done)
        r.done = reaped(r, false);
      all = all && r.done;
    });
    if (all)
      return;
    nap(10000000);
  }
  for_taken(Kind::kChild, [](Record &r) {
    if (r.done)
      return;
    signal_child(r, SIGKILL);
    r.done = reaped(r, true);
  });
}

// The made folders, the last made first, each only when empty.
void remove_folders() {
  for (;;) {
    Record *last = nullptr;
    for_taken(Kind::kFolder, [&last](Record &r) {
      if (!r.done && (last == nullptr || r.sequence > last->sequence))
        last = &r;
    });
    if (last == nullptr)
      return;
    last->done = true;
    ::rmdir(last->path);
  }
}

[[noreturn]] void end_by(int signal_number) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &by_default, nullptr);
  ::raise(signal_number);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + signal_number);
}

extern "C" void on_stop(int signal_number) {
  if (g_stopping.exchange(true))
    wait_for_the_end(); // another stop signal is being handled
  take_all();
  end_children();
  for_taken(Kind::kScratch, [](Record &r) {
    int failure = 0;
    remove_tree(r.path, failure);
  });
  for_taken(Kind::kFile, [](Record &r) { ::unlink(r.path); });
  remove_folders();
  end_by(signal_number);
}

// How deep the removal's walk goes before it moves what lies deeper up into
// the scratch folder itself, to remove it from there: the walk's stack stays
// bounded (about a kilobyte a level, in a signal handler too) whatever the
// depth of the tree.
constexpr int kDeepest = 128;

// The checks a test has taken away (staged_skip_mount_checks), and its
// hook (staged_set_removal_hook).
std::atomic<unsigned> g_skipped_mount_checks{0};
std::atomic<void (*)(const char *)> g_removal_hook{nullptr};

// One removal: the scratch folder's own descriptor (where deeper folders are
// moved), the number of the next name a folder moved there takes, how many
// were moved, the removal's first error, and at a run's end the mount points
// it left (null in a stop's handler).
struct Removal {
  int top = -1;
  unsigned next_name = 0;
  unsigned moved = 0;
  int failure = 0;
  std::vector<MountPoint> *mount_points = nullptr;
};

// An entry on the removal's way down: its name in the folder above (for the
// top, the path the removal was given), and the entry above it.
struct Step {
  const Step *up;
  const char *name;
};

// Keeps the first error of a removal.
bool failed(Removal &removal, int error) {
  if (removal.failure == 0)
    removal.failure = error;
  return false;
}

bool failed(Removal &removal) { return failed(removal, errno); }

enum class Mount { kNone, kRoot, kUnknown };

int at_flags(const char *name) {
  return AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
}

// The mount id of name in at (at itself for ""), from its file handle.
// A handle too large for the room, or one the file system cannot make
// (EOVERFLOW), still comes with the mount id.
bool mount_id(int at, const char *name, int &id) {
  alignas(file_handle) unsigned char room[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto *handle = reinterpret_cast<file_handle *>(room);
  handle->handle_bytes = MAX_HANDLE_SZ;
  const int flags = name[0] == '\0' ? AT_EMPTY_PATH : 0; // a last link is not followed
  return ::name_to_handle_at(at, name, handle, &id, flags) == 0 || errno == EOVERFLOW;
}

// Whether name in at (at itself for "") is the root of a mount other than
// that of other in at (its folder's, or for a folder itself, ".."), a bind
// mount of the same file system included, which has the same st_dev. statx
// says so since Linux 5.8 (the same kernel gave it the mount id); before,
// the mount ids of the two from their file handles are compared, then their
// devices. System calls alone: safe in a signal handler.
Mount mount_root(int at, const char *name, const char *other) {
  const unsigned skipped = g_skipped_mount_checks.load(std::memory_order_relaxed);
  struct statx here {};
  if ((skipped & kMountCheckAttribute) == 0 && ::statx(at, name, at_flags(name), STATX_TYPE, &here) == 0 &&
      (here.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (here.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? Mount::kRoot : Mount::kNone;
  int id = 0;
  int other_id = 0;
  if ((skipped & kMountCheckId) == 0 && mount_id(at, name, id) && mount_id(at, other, other_id))
    return id != other_id ? Mount::kRoot : Mount::kNone;
  struct stat mine {};
  struct stat theirs {};
  if (::fstatat(at, name, &mine, at_flags(name)) == 0 &&
      ::fstatat(at, other, &theirs, at_flags(other)) == 0 && mine.st_dev != theirs.st_dev)
    return Mount::kRoot;
  return Mount::kUnknown;
}

// Whether the system's mount table has a mount at name in at (at itself for
// ""); kUnknown when the table or the entry's path cannot be read. Never in
// a stop's handler: it allocates and reads a file with the C library.
Mount in_mount_table(int at, const char *name) noexcept {
  if ((g_skipped_mount_checks.load(std::memory_order_relaxed) & kMountCheckTable) != 0)
    return Mount::kUnknown;
  try {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", at);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link, path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
      return Mount::kUnknown;
    path.resize(static_cast<std::size_t>(n));
    if (name[0] != '\0')
      path.append("/").append(name);
    FILE *table = ::setmntent("/proc/self/mounts", "re");
    if (table == nullptr)
      return Mount::kUnknown;
    Mount found = Mount::kNone;
    struct mntent entry {};
    std::string line(4 * PATH_MAX, '\0');
    while (found == Mount::kNone && ::getmntent_r(table, &entry, line.data(), static_cast<int>(line.size())))
      if (path == entry.mnt_dir)
        found = Mount::kRoot;
    ::endmntent(table);
    return found;
  } catch (...) {
    return Mount::kUnknown;
  }
}

// The path of the entry at step, from the top's.
void append_path(const Step &step, std::string &path) {
  if (step.up != nullptr) {
    append_path(*step.up, path);
    path += '/';
  }
  path += step.name;
}

// Whether the removal leaves name in at, the entry at step, as a mount point
// (mount_root's at, name and other); at a run's end it is then listed. What
// nothing can tell is left too. Never inlined: the buffers of the checks
// stay out of the walk's frame at each level.
[[gnu::noinline]] bool left_as_mount_point(int at, const char *name, const char *other, const Step &step,
                                           Removal &removal) {
  Mount mount = mount_root(at, name, other);
  if (mount == Mount::kUnknown && removal.mount_points != nullptr)
    mount = in_mount_table(at, name);
  if (mount == Mount::kNone)
    return false;
  if (removal.mount_points != nullptr) {
    try {
      MountPoint left;
      append_path(step, left.path);
      left.certain = mount == Mount::kRoot;
      removal.mount_points->push_back(std::move(left));
    } catch (...) {
      failed(removal, ENOMEM); // left all the same, and no word lost without one
    }
  }
  return true;
}

bool remove_entry(int parent, const char *name, const Step *up, int depth, Removal &removal);

// Moves the folder name in parent up into the scratch folder under a name of
// the removal's own. A name taken there by an empty folder is replaced; one
// taken by anything else only costs the next name.
bool move_up(int parent, const char *name, Removal &removal) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    char moved[32] = ".removed-";
    unsigned n = removal.next_name++;
    std::size_t at = std::strlen(moved);
    char digits[16];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0)
      moved[at++] = digits[--count];
    moved[at] = '\0';
    if (::renameat(parent, name, removal.top, moved) == 0) {
      ++removal.moved;
      return true;
    }
    if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR)
      return errno == ENOENT || failed(removal);
  }
  return failed(removal);
}

// Empties the open folder, the entry at step; false when something in it
// stays.
bool remove_inside(int folder, const Step &step, int depth, Removal &removal) {
  alignas(8) char buffer[1024];
  for (;;) {
    bool removed = false;
    bool left = false;
    const unsigned moved = removal.moved;
    if (::lseek(folder, 0, SEEK_SET) != 0)
      return failed(removal);
    long n = 0;
    while ((n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < n;) {
        const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
        at += entry->d_reclen;
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
          continue;
        if (remove_entry(folder, name, &step, depth, removal))
          removed = true;
        else
          left = true;
      }
    }
    // A folder removed meanwhile (by a stop's handler on another thread,
    // as this thread's run ends) reads as ENOENT: it is gone, which is no
    // error of this removal's.
    if (n < 0)
      return errno == ENOENT || failed(removal);
    // Entries removed while the folder was read may have hidden others, and
    // folders moved up arrive in the scratch folder: read again until a pass
    // removes and moves nothing.
    if (!removed && moved == removal.moved)
      return !left;
  }
}

bool remove_entry(int parent, const char *name, const Step *up, int depth, Removal &removal) {
  const Step here{up, name};
  int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    if (errno != ENOTDIR && errno != ELOOP)
      return errno == ENOENT || failed(removal);
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
      return true;
    // A file mounted over one is refused as busy.
    const int error = errno;
    if (error == EBUSY && left_as_mount_point(parent, name, "", here, removal))
      return false;
    return failed(removal, error);
  }
  // The folder now open is the one to look at: a mount made on its name
  // later is not entered through it, and its removal is then refused.
  if (left_as_mount_point(folder, "", "..", here, removal)) {
    ::close(folder);
    return false;
  }
  if (depth >= kDeepest) {
    ::close(folder);
    return move_up(parent, name, removal);
  }
  if (depth == 0)
    removal.top = folder;
  if (auto *hook = g_removal_hook.load(std::memory_order_relaxed))
    hook(name);
  remove_inside(folder, here, depth + 1, removal);
  ::close(folder);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT || failed(removal);
}

} // namespace

bool remove_tree(const char *path, int &failure, std::vector<MountPoint> *mount_points) noexcept {
  Removal removal;
  removal.mount_points = mount_points;
  bool whole = remove_entry(AT_FDCWD, path, nullptr, 0, removal);
  if (failure == 0)
    failure = removal.failure;
  return whole;
}

void take_stop_signals() noexcept { g_enabled.store(true); }

Listing::Listing(Kind kind, std::size_t longest) noexcept {
  if (!g_enabled.load())
    return;
  sigset_t stops = stop_set();
  held_ = ::pthread_sigmask(SIG_BLOCK, &stops, &before_) == 0;
  if (counted(kind))
    count_up();
  record_ = claim(kind, longest + 1);
  if (record_ != nullptr && g_stopping.load()) {
    record_->state.store(kFree);
    wait_for_the_end();
  }
  if (record_ == nullptr) {
    if (counted(kind))
      count_down();
    end_hold();
  }
}

Listing::~Listing() { drop(); }

void Listing::end_hold() noexcept {
  if (held_)
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  held_ = false;
}

Record *Listing::set(const char *path) noexcept {
  if (record_ == nullptr)
    return nullptr;
  std::size_t length = path != nullptr ? std::strlen(path) : record_->capacity;
  if (length >= record_->capacity) {
    drop();
    return nullptr;
  }
  std::memcpy(record_->path, path, length + 1);
  return set_child(-1, -1);
}

Record *Listing::set_child(pid_t pid, int pidfd) noexcept {
  Record *r = record_;
  if (r == nullptr)
    return nullptr;
  r->pid = pid;
  r->pidfd = pidfd;
  r->done = false;
  r->sequence = g_sequence.fetch_add(1) + 1;
  r->state.store(word(kind_of(r->state.load()), kListed));
  record_ = nullptr;
  end_hold();
  return r;
}

void Listing::drop() noexcept {
  if (record_ != nullptr) {
    Kind kind = kind_of(record_->state.load());
    record_->state.store(kFree);
    record_ = nullptr;
    if (counted(kind))
      count_down();
  }
  end_hold();
}

void unlist(Record *record) noexcept {
  if (record == nullptr)
    return;
  for (;;) {
    unsigned s = record->state.load();
    if (phase_of(s) == kBusy) { // another thread's unlist compares its path
      ::sched_yield();
      continue;
    }
    if (phase_of(s) != kListed) // taken by a stop
      return;
    if (record->state.compare_exchange_weak(s, kFree)) {
      if (counted(kind_of(s)))
        count_down();
      return;
    }
  }
}

void unlist(Kind kind, const char *path) noexcept {
  if (!g_enabled.load() || path == nullptr)
    return;
  // A record looked at is busy: the stop handler must not run on this
  // thread meanwhile.
  sigset_t stops = stop_set();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  bool found = false;
  for (Record *r = g_head.load(); r != nullptr && !found; r = r->next) {
    for (;;) {
      // A record of the kind that is busy (being made, or looked at by
      // another unlist) may be the one: it is waited for.
      unsigned s = r->state.load();
      if (s == word(kind, kBusy)) {
        ::sched_yield();
        continue;
      }
      if (s != word(kind, kListed))
        break;
      if (!r->state.compare_exchange_strong(s, word(kind, kBusy)))
        continue;
      found = std::strcmp(r->path, path) == 0;
      r->state.store(found ? kFree : word(kind, kListed));
      break;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (found && counted(kind))
    count_down();
}

void Placing::listAgain() noexcept {
  for (std::size_t i = 0; i < n_; ++i) {
    Record *r = records_[i];
    if (r == nullptr)
      continue;
    unsigned s = r->state.load();
    if (phase_of(s) == kPlacing)
      r->state.store(word(kind_of(s), kListed));
  }
}

Placing::Placing(Record **records, std::size_t n) noexcept : records_(records), n_(n) {
  if (!g_enabled.load())
    return;
  sigset_t stops = stop_set();
  held_ = ::pthread_sigmask(SIG_BLOCK, &stops, &before_) == 0;
  bool taken = false;
  for (std::size_t i = 0; i < n_ && !taken; ++i) {
    Record *r = records_[i];
    for (;;) {
      if (r == nullptr)
        break;
      unsigned s = r->state.load();
      if (phase_of(s) == kBusy) { // another thread's unlist compares its path
        ::sched_yield();
        continue;
      }
      if (phase_of(s) != kListed) {
        taken = phase_of(s) == kTaken;
        if (!taken)
          records_[i] = nullptr; // not listed: nothing of it to hold
        break;
      }
      if (r->state.compare_exchange_weak(s, word(kind_of(s), kPlacing)))
        break;
    }
  }
  // The stop marks itself before it reads the chain, and the records were
  // marked before the mark is read here: either the stop has not begun and
  // will wait for the set, or it has, and the set is its to remove.
  if (!taken && !g_stopping.load())
    return;
  listAgain();
  wait_for_the_end();
}

void Placing::placed(std::size_t i) noexcept {
  Record *r = i < n_ ? records_[i] : nullptr;
  if (r == nullptr)
    return;
  if (counted(kind_of(r->state.load())))
    ++freed_;
  r->state.store(kFree);
  records_[i] = nullptr;
}

Placing::~Placing() {
  listAgain();
  // Every record is out of the stop's way before the lock is taken.
  for (; freed_ > 0; --freed_)
    count_down();
  // A stop another thread took meanwhile ends the program now: this
  // thread must not go on to end it otherwise first (an exit status of 0
  // for a stopped run).
  if (held_ && g_stopping.load())
    wait_for_the_end();
  if (held_)
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

ListedChild::~ListedChild() {
  unlist(record_);
  if (pidfd_ >= 0)
    ::close(pidfd_);
}

void ListedChild::started(pid_t pid) noexcept {
  if (pid <= 0 || !listing_.active()) {
    listing_.drop();
    return;
  }
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); // closed on exec
  record_ = listing_.set_child(pid, pidfd_);
}

} // namespace platform::staged

namespace platform {

void scratch_folder_done(const std::string &path) noexcept {
  staged::unlist(staged::Kind::kScratch, path.c_str());
}

void file_unique_done(const std::string &path) noexcept { staged::unlist(staged::Kind::kFile, path.c_str()); }

void staged_skip_mount_checks(unsigned skipped) noexcept {
  staged::g_skipped_mount_checks.store(skipped, std::memory_order_relaxed);
}

void staged_set_removal_hook(void (*hook)(const char *name)) noexcept {
  staged::g_removal_hook.store(hook, std::memory_order_relaxed);
}

bool staged_stop_begun() noexcept { return staged::g_stopping.load(); }

} // namespace platform

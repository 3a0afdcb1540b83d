// The list of what a writer program has in the making, and the handler of
// the stop signals that removes it (tavro/platform/staged.h).
#include "tavro/platform/staged.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>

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

// One removal: the scratch folder's own descriptor (where deeper folders are
// moved), the number of the next name a folder moved there takes, how many
// were moved, and the removal's first error.
struct Removal {
  int top = -1;
  unsigned next_name = 0;
  unsigned moved = 0;
  int failure = 0;
};

// Keeps the first error of a removal.
bool failed(Removal &removal) {
  if (removal.failure == 0)
    removal.failure = errno;
  return false;
}

bool remove_entry(int parent, const char *name, int depth, Removal &removal);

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

// Empties the open folder; false when something in it stays.
bool remove_inside(int folder, int depth, Removal &removal) {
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
        if (remove_entry(folder, name, depth, removal))
          removed = true;
        else
          left = true;
      }
    }
    if (n < 0)
      return failed(removal);
    // Entries removed while the folder was read may have hidden others, and
    // folders moved up arrive in the scratch folder: read again until a pass
    // removes and moves nothing.
    if (!removed && moved == removal.moved)
      return !left;
  }
}

bool remove_entry(int parent, const char *name, int depth, Removal &removal) {
  int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    if (errno == ENOTDIR || errno == ELOOP)
      return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT || failed(removal);
    return errno == ENOENT || failed(removal);
  }
  if (depth >= kDeepest) {
    ::close(folder);
    return move_up(parent, name, removal);
  }
  if (depth == 0)
    removal.top = folder;
  remove_inside(folder, depth + 1, removal);
  ::close(folder);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT || failed(removal);
}

} // namespace

bool remove_tree(const char *path, int &failure) noexcept {
  Removal removal;
  bool whole = remove_entry(AT_FDCWD, path, 0, removal);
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

bool staged_stop_begun() noexcept { return staged::g_stopping.load(); }

} // namespace platform

// Registry change notification. Every commit writes change records (the key,
// its ancestors and the kind of change) and changes the hive file: the user
// hive is modified in place, a new machine hive is renamed into place. One
// thread per process sleeps in poll() on inotify for those changes in the
// folders of the hives it watches, then matches the new records against the
// pending watches: no process polls, and a commit of any process wakes them.
#include "registry_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "registry_store.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/thread.h"

namespace platform {
namespace reg {
namespace {

constexpr std::uint32_t kNotifyThreadAgnostic = 0x10000000u;
constexpr std::uint32_t kNotifyFilters =
    kRegNotifyChangeName | kRegNotifyChangeAttributes | kRegNotifyChangeLastSet | kRegNotifyChangeSecurity;

struct Watch {
  std::uint64_t serial;
  HivePtr hive;
  std::int64_t key;
  const RegKey *handle; // the handle whose closing wakes the watch
  bool subtree;
  std::uint32_t filter;
  std::int64_t seen; // the last change record when the watch was made
  Event *event;
};

// The process's watches and the thread that serves them. Lock order: a
// hive's lock is never taken while this lock is held, and the reverse; nor
// is a watch's reference to its hive dropped (which may take the hives'
// list's lock).
struct Watcher {
  std::mutex lock;
  std::vector<Watch> watches;
  std::unordered_map<int, std::string> folder_of_wd;
  std::unordered_map<std::string, int> wd_of_folder;
  int inotify_fd = -1;
  int wake_fd = -1;
  int pid = 0;
  std::uint64_t next_serial = 1;
};

Watcher &watcher();

// A forked child has no watcher thread and inherits no watches.
void fork_prepare() { watcher().lock.lock(); }
void fork_parent() { watcher().lock.unlock(); }
void fork_child() {
  Watcher &w = watcher();
  std::vector<Watch> dropped;
  dropped.swap(w.watches);
  w.folder_of_wd.clear();
  w.wd_of_folder.clear();
  if (w.inotify_fd >= 0)
    ::close(w.inotify_fd);
  if (w.wake_fd >= 0)
    ::close(w.wake_fd);
  w.inotify_fd = w.wake_fd = -1;
  w.pid = 0;
  w.lock.unlock();
  dropped.clear();
}

Watcher &watcher() {
  static Watcher *w = [] {
    auto *created = new Watcher;
    pthread_atfork(fork_prepare, fork_parent, fork_child);
    return created;
  }();
  return *w;
}

// Whether a change since the watch was made concerns it, or its key is gone.
bool fires(Session &s, const Watch &w) {
  if (key_exists(s, w.key) != 0)
    return true;
  Stmt q(s.statement(
      "SELECT coalesce((SELECT min(seq) FROM changes), 0), EXISTS(SELECT 1 FROM changes"
      " WHERE seq > ?1 AND (kind & ?2) != 0 AND (key = ?3 OR (?4 AND instr(ancestry, ?5) > 0)))"));
  q.bind(1, w.seen).bind(2, w.filter).bind(3, w.key).bind(4, w.subtree ? 1 : 0);
  q.bind_text(5, "," + std::to_string(w.key) + ",");
  if (q.step() != SQLITE_ROW)
    return true;
  // Records after the watch's were dropped: it may have missed one.
  bool pruned = q.integer(0) > w.seen + 1;
  return pruned || q.integer(1) != 0;
}

// Drops the watches that done() signalled, after the watches' lock is let go.
template <class Done> void end_watches(Done &&done) {
  Watcher &w = watcher();
  std::vector<Watch> ended;
  std::lock_guard<std::mutex> g(w.lock);
  auto first =
      std::stable_partition(w.watches.begin(), w.watches.end(), [&](const Watch &x) { return !done(x); });
  std::move(first, w.watches.end(), std::back_inserter(ended));
  w.watches.erase(first, w.watches.end());
}

void check_hive(const HivePtr &hive) {
  Watcher &w = watcher();
  std::vector<Watch> pending;
  {
    std::lock_guard<std::mutex> g(w.lock);
    for (const Watch &x : w.watches)
      if (x.hive == hive)
        pending.push_back(x);
  }
  if (pending.empty())
    return;
  std::unordered_set<std::uint64_t> fired;
  {
    Session s(hive);
    for (const Watch &x : pending)
      if (s.error() != 0 || fires(s, x))
        fired.insert(x.serial);
  }
  end_watches([&](const Watch &x) {
    if (fired.count(x.serial) == 0)
      return false;
    event_set(x.event);
    return true;
  });
}

void serve(int inotify_fd, int wake_fd) {
  Watcher &w = watcher();
  alignas(inotify_event) char buf[4096];
  while (true) {
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0)
      continue;
    std::unordered_set<HivePtr> changed;
    bool all = false;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      all = ::read(wake_fd, &n, sizeof n) > 0;
    }
    ssize_t got;
    while ((got = ::read(inotify_fd, buf, sizeof buf)) > 0) {
      std::lock_guard<std::mutex> g(w.lock);
      for (char *p = buf; p < buf + got;) {
        auto *ev = reinterpret_cast<inotify_event *>(p);
        p += sizeof(inotify_event) + ev->len;
        auto it = w.folder_of_wd.find(ev->wd);
        if (it == w.folder_of_wd.end())
          continue;
        if (ev->mask & IN_IGNORED) { // the folder went away
          for (const Watch &x : w.watches)
            if (x.hive->folder == it->second)
              changed.insert(x.hive);
          w.wd_of_folder.erase(it->second);
          w.folder_of_wd.erase(it);
          continue;
        }
        std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view();
        for (const Watch &x : w.watches)
          if (x.hive->folder == it->second && x.hive->path.size() > name.size() &&
              x.hive->path.ends_with(name) && x.hive->path[x.hive->path.size() - name.size() - 1] == '/')
            changed.insert(x.hive);
      }
    }
    if (all) {
      std::lock_guard<std::mutex> g(w.lock);
      for (const Watch &x : w.watches)
        changed.insert(x.hive);
    }
    for (const HivePtr &h : changed)
      check_hive(h);
  }
}

// Starts the thread (once per process) and watches the hive's folder for
// the hive file's changes: modified in place (the user hive), or created or
// renamed into place (the machine hive).
std::uint32_t watch_file(const HivePtr &hive) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> g(w.lock);
  if (w.pid != getpid() || w.inotify_fd < 0) {
    w.inotify_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    w.wake_fd = w.inotify_fd < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.inotify_fd < 0 || w.wake_fd < 0) {
      std::uint32_t e = error_from_errno(errno);
      if (w.inotify_fd >= 0)
        ::close(w.inotify_fd);
      w.inotify_fd = -1;
      return e;
    }
    w.pid = getpid();
    std::thread(serve, w.inotify_fd, w.wake_fd).detach();
  }
  if (w.wd_of_folder.count(hive->folder) != 0)
    return 0;
  int wd = inotify_add_watch(w.inotify_fd, hive->folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
  if (wd < 0)
    return error_from_errno(errno);
  w.folder_of_wd[wd] = hive->folder;
  w.wd_of_folder[hive->folder] = wd;
  return 0;
}

std::uint32_t add_watch(RegKey *target, const RegKey *handle, bool subtree, std::uint32_t filter,
                        Event *event) {
  // The file is watched before the last change is read, so no commit falls
  // between the two.
  std::uint32_t e = watch_file(target->hive);
  if (e != 0)
    return e;
  Watch x{0, target->hive, target->place.id, handle, subtree, filter & kNotifyFilters, 0, event};
  {
    Session s(target->hive);
    e = s.error();
    if (e == 0)
      e = key_exists(s, x.key);
    if (e != 0)
      return e;
    Stmt q(s.statement("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'changes'), 0)"));
    int rc = q.step();
    if (rc != SQLITE_ROW)
      return sql_error(rc);
    x.seen = q.integer(0);
  }
  Watcher &w = watcher();
  std::lock_guard<std::mutex> g(w.lock);
  x.serial = w.next_serial++;
  w.watches.push_back(x);
  // A commit between reading the last change and now wakes nobody: the
  // thread looks once more.
  std::uint64_t one = 1;
  if (::write(w.wake_fd, &one, sizeof one) < 0)
    return error_from_errno(errno);
  return 0;
}

} // namespace

void watch_handle_closed(const RegKey *key) {
  end_watches([&](const Watch &x) {
    if (x.handle != key)
      return false;
    event_set(x.event);
    return true;
  });
}

} // namespace reg

std::uint32_t reg_notify_change(RegKey *key, bool watch_subtree, std::uint32_t filter, Event *event,
                                bool asynchronous) noexcept {
  if ((filter & ~(reg::kNotifyFilters | reg::kNotifyThreadAgnostic)) != 0 ||
      (filter & reg::kNotifyFilters) == 0)
    return kErrorInvalidParameter;
  if (asynchronous && event == nullptr)
    return kErrorInvalidParameter;
  try {
    RegKey holder;
    RegKey *target = nullptr;
    std::uint32_t e = reg::resolve_handle(key, holder, target);
    if (e != 0)
      return e;
    if ((target->access & kKeyNotify) == 0)
      return kErrorAccessDenied;
    const RegKey *handle = target == &holder ? nullptr : target;
    if (asynchronous)
      return reg::add_watch(target, handle, watch_subtree, filter, event);
    Event *own = event_create(true, false);
    if (own == nullptr)
      return kErrorNotEnoughMemory;
    e = reg::add_watch(target, handle, watch_subtree, filter, own);
    if (e == 0)
      event_wait(own);
    event_close(own);
    return e;
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

} // namespace platform

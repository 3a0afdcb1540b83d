// The registry shared by processes: writers killed at random points, two
// writers at once, a reader of another user's beside root's writers,
// watches woken by commits, and imports beside forks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "registry_fixture.h"
#include "registry_testing.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/thread.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace {

using namespace platform;
using regtest::Key;
using regtest::Registry;

int wait_exit_code(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SQLite's own check of a database file, after the recovery any writer
// makes of a transaction a killed process left behind.
std::string integrity(const std::string &path) {
  sqlite3 *db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      result = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// Whether a writer announced its first commit on the pipe before the
// deadline.
bool committed_by(int pipe, const testsupport::Deadline &deadline) {
  pollfd readable{pipe, POLLIN, 0};
  while (::poll(&readable, 1, static_cast<int>(deadline.left().count())) < 0)
    if (errno != EINTR)
      return false;
  char byte = 0;
  return (readable.revents & POLLIN) != 0 && ::read(pipe, &byte, 1) == 1;
}

// 100 writers killed per hive; under the sanitizers, whose forks and
// commits are many times slower, as many as a budget of wall time per hive
// allows, at least 20.
TEST_F(Registry, WritersKilledAtRandomPointsLeaveWholeTransactions) {
  constexpr int kValuesPerKey = 8;
  constexpr int kKeys = 3;
  constexpr int kKills = 100;
  constexpr int kLeastKills = 20;
  constexpr auto kBudget = std::chrono::seconds(10);
  std::random_device seed_source;
  unsigned seed = seed_source();
  std::mt19937 random(seed);
  // The user hive changes in place under SQLite's journal; the machine
  // hive is published whole by a rename.
  struct Hive {
    RegKey *root;
    const char *name;
    std::string file;
  } hives[] = {{kHkeyCurrentUser, "HKCU", user_hive()}, {kHkeyLocalMachine, "HKLM", machine_hive()}};
  for (const Hive &hive : hives) {
    SCOPED_TRACE(hive.name);
    Key(create(hive.root, "Crash"));
    const auto budgetEnd = std::chrono::steady_clock::now() + kBudget;
    int kills = 0;
    for (; kills < kKills; ++kills) {
      if (testsupport::kSanitizerSlowdown > 1 && kills >= kLeastKills &&
          std::chrono::steady_clock::now() >= budgetEnd)
        break;
      int committed[2];
      ASSERT_EQ(::pipe(committed), 0);
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Each transaction sets every value of one key to the counter; the
        // first commit is announced, so a slow machine still kills mid-run.
        for (std::uint32_t counter = 1;; ++counter) {
          std::string text = std::string("TAVRO Registry 1\n[") + hive.name + "\\Crash\\K" +
                             std::to_string(counter % kKeys) + "]\n";
          for (int v = 0; v < kValuesPerKey; ++v)
            text += "\"v" + std::to_string(v) + "\"=dword:" + std::to_string(counter) + "\n";
          if (reg_import(text, 0, nullptr) != 0)
            ::_exit(1);
          if (counter == 1 && ::write(committed[1], "c", 1) != 1)
            ::_exit(1);
        }
      }
      ::close(committed[1]);
      const testsupport::Deadline firstCommit(std::chrono::seconds(10));
      const bool wrote = committed_by(committed[0], firstCommit);
      ::close(committed[0]);
      if (!wrote) {
        ::kill(child, SIGKILL);
        wait_exit_code(child);
        FAIL() << "writer " << kills + 1 << " did not commit within "
               << testsupport::run_limit(std::chrono::seconds(10)).count() << " ms, seed " << seed;
      }
      // The kill lands at a random point of the writes that follow.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
      ::kill(child, SIGKILL);
      ASSERT_EQ(wait_exit_code(child), 128 + SIGKILL) << "seed " << seed;
    }
    std::printf("%s: %d writers killed\n", hive.name, kills);
    RecordProperty(std::string("kills_") + hive.name, kills);
    EXPECT_EQ(integrity(hive.file), "ok");
    int written = 0;
    for (int k = 0; k < kKeys; ++k) {
      Key key;
      std::uint32_t e =
          reg_open_key(hive.root, ("Crash\\K" + std::to_string(k)).c_str(), kKeyRead, key.out());
      if (e == kErrorFileNotFound)
        continue;
      ASSERT_EQ(e, 0u);
      ++written;
      long long first = dword(key.get(), "v0");
      for (int v = 1; v < kValuesPerKey; ++v)
        EXPECT_EQ(dword(key.get(), ("v" + std::to_string(v)).c_str()), first)
            << "key " << k << ", seed " << seed;
    }
    EXPECT_GT(written, 0);
  }
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kValues = 1000;
  Key k(create(kHkeyCurrentUser, "Busy"));
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      RegKey *key = nullptr;
      if (reg_open_key(kHkeyCurrentUser, "Busy", kKeyAllAccess, &key) != 0)
        ::_exit(1);
      for (int i = 0; i < kValues; ++i) {
        std::string name = "p" + std::to_string(c) + "v" + std::to_string(i);
        if (set_dword(key, name.c_str(), static_cast<std::uint32_t>(i)) != 0)
          ::_exit(2);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children)
    EXPECT_EQ(wait_exit_code(child), 0);
  std::uint32_t values = 0;
  ASSERT_EQ(reg_query_info_key(k.get(), nullptr, &values), 0u);
  EXPECT_EQ(values, 2u * kValues);
  EXPECT_EQ(dword(k.get(), "p0v999"), 999);
  EXPECT_EQ(dword(k.get(), "p1v0"), 0);
}

// Root's writes to the machine hive while user nobody holds a read
// transaction on it and read locks on every file of the registry folder it
// can open: no write waits for the reader, and two root writers lose
// nothing.
TEST_F(Registry, ReaderHoldingLocksNeitherStallsNorLosesRootWrites) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to write beside another user");
  TAVRO_REQUIRE(testsupport::others_can_reach(dir.path()), "a temporary folder other users can reach");
  constexpr int kValues = 150;
  Key k(create(kHkeyLocalMachine, "Software\\Busy"));
  ASSERT_EQ(set_dword(k.get(), "before", 1), 0u);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(done[1]);
    ::close(ready[0]);
    // Every failed step sets one bit of the exit status.
    if (::setgroups(0, nullptr) != 0 || ::setgid(testsupport::kNobodyId) != 0 ||
        ::setuid(testsupport::kNobodyId) != 0)
      ::_exit(64);
    int failed = 0;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(machine_hive().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr, nullptr) != SQLITE_OK)
      failed |= 1;
    int locked = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(
             dir.path(), std::filesystem::directory_options::skip_permission_denied)) {
      int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0)
        continue;
      struct flock lock {};
      lock.l_type = F_RDLCK;
      locked += ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
      ::flock(fd, LOCK_SH | LOCK_NB);
    }
    if (locked == 0)
      failed |= 2;
    if (::write(ready[1], "r", 1) != 1)
      failed |= 4;
    // Held for 10 s (stretched), or until the writers are done; the reader
    // reads on through the registry meanwhile and must never fail.
    const testsupport::Deadline until(std::chrono::seconds(10));
    pollfd wait{done[0], POLLIN, 0};
    while (!until.passed() && ::poll(&wait, 1, 5) == 0) {
      RegKey *r = nullptr;
      if (reg_open_key(kHkeyLocalMachine, "Software\\Busy", kKeyRead, &r) != 0 || dword(r, "before") != 1)
        failed |= 8;
      reg_close_key(r);
    }
    ::_exit(failed);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // One write while the reader holds everything it can.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(set_dword(k.get(), "during", 1), 0u);
  auto delay = std::chrono::steady_clock::now() - started;
  EXPECT_LT(delay, testsupport::run_limit(std::chrono::seconds(1)));
  RecordProperty("root_write_delay_us",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()));
  // Two writers at once.
  pid_t writers[2];
  for (int c = 0; c < 2; ++c) {
    writers[c] = ::fork();
    ASSERT_GE(writers[c], 0);
    if (writers[c] == 0) {
      ::close(done[1]);
      RegKey *key = nullptr;
      if (reg_open_key(kHkeyLocalMachine, "Software\\Busy", kKeyAllAccess, &key) != 0)
        ::_exit(1);
      for (int i = 0; i < kValues; ++i)
        if (set_dword(key, ("p" + std::to_string(c) + "v" + std::to_string(i)).c_str(),
                      static_cast<std::uint32_t>(i)) != 0)
          ::_exit(2);
      ::_exit(0);
    }
  }
  for (pid_t writer : writers)
    EXPECT_EQ(wait_exit_code(writer), 0);
  ::close(done[1]);
  EXPECT_EQ(wait_exit_code(reader), 0);
  std::uint32_t values = 0;
  ASSERT_EQ(reg_query_info_key(k.get(), nullptr, &values), 0u);
  EXPECT_EQ(values, 2u + 2u * kValues);
  EXPECT_EQ(dword(k.get(), "p0v149"), 149);
  EXPECT_EQ(dword(k.get(), "p1v0"), 0);
}

// A watch with its event.
struct Watch {
  Event *event = event_create(true, false);
  ~Watch() { event_close(event); }
  bool fired(std::uint32_t ms) { return event_wait(event, ms) == WaitResult::kSignaled; }
};

// Long enough for a commit to reach the watcher thread, so that a watch
// that did not fire by then was not going to. Not stretched: a slow machine
// can only hide a wrong wake-up from it, never fail a sound watch.
constexpr std::uint32_t kQuietMs = 300;
// Only a watch that never fires waits this long.
const std::uint32_t kFireMs = testsupport::run_limit_ms(std::chrono::seconds(5));

TEST_F(Registry, WatchesWakeForTheChangesTheyFilter) {
  struct Case {
    const char *what;
    std::uint32_t filter;
    bool subtree;
    void (*change)(RegKey *watched, RegKey *child, RegKey *sibling);
    bool fires;
  } cases[] = {
      {"value set, last-set filter", kRegNotifyChangeLastSet, false,
       [](RegKey *w, RegKey *, RegKey *) { set_dword(w, "v", 1); }, true},
      {"value set, name filter", kRegNotifyChangeName, false,
       [](RegKey *w, RegKey *, RegKey *) { set_dword(w, "v", 1); }, false},
      {"sub-key created, name filter", kRegNotifyChangeName, false,
       [](RegKey *w, RegKey *, RegKey *) {
         Key sub;
         reg_create_key(w, "New", kKeyRead, sub.out(), nullptr);
       },
       true},
      {"value deleted", kRegNotifyChangeLastSet, false,
       [](RegKey *w, RegKey *, RegKey *) { reg_delete_value(w, "old"); }, true},
      {"value set in a sub-key, no subtree", kRegNotifyChangeLastSet, false,
       [](RegKey *, RegKey *c, RegKey *) { set_dword(c, "v", 1); }, false},
      {"value set in a sub-key, subtree", kRegNotifyChangeLastSet, true,
       [](RegKey *, RegKey *c, RegKey *) { set_dword(c, "v", 1); }, true},
      {"change beside the key", 7, true, [](RegKey *, RegKey *, RegKey *s) { set_dword(s, "v", 1); }, false},
      {"sub-key deleted", kRegNotifyChangeName, false,
       [](RegKey *w, RegKey *, RegKey *) { reg_delete_tree(w, "Child"); }, true},
  };
  for (const Case &c : cases) {
    Watch w; // made first, so that it outlives the handle that wakes it
    Key watched(create(kHkeyCurrentUser, "W\\Watched"));
    Key child(create(watched.get(), "Child"));
    Key sibling(create(kHkeyCurrentUser, "W\\Sibling"));
    ASSERT_EQ(set_dword(watched.get(), "old", 1), 0u);
    ASSERT_EQ(reg_notify_change(watched.get(), c.subtree, c.filter, w.event, true), 0u) << c.what;
    c.change(watched.get(), child.get(), sibling.get());
    EXPECT_EQ(w.fired(c.fires ? kFireMs : kQuietMs), c.fires) << c.what;
    watched.reset();
    ASSERT_EQ(reg_delete_tree(kHkeyCurrentUser, "W"), 0u);
  }
}

TEST_F(Registry, WatchWakesWhenItsHandleClosesOrItsKeyGoes) {
  Watch closed;
  Watch deleted;
  Watch late;
  Key k(create(kHkeyCurrentUser, "Closing"));
  ASSERT_EQ(reg_notify_change(k.get(), false, kRegNotifyChangeLastSet, closed.event, true), 0u);
  EXPECT_FALSE(closed.fired(0));
  k.reset();
  EXPECT_TRUE(closed.fired(0));

  Key doomed(create(kHkeyCurrentUser, "Doomed\\Deep"));
  ASSERT_EQ(reg_notify_change(doomed.get(), false, kRegNotifyChangeLastSet, deleted.event, true), 0u);
  ASSERT_EQ(reg_delete_tree(kHkeyCurrentUser, "Doomed"), 0u);
  EXPECT_TRUE(deleted.fired(kFireMs));
  EXPECT_EQ(set_dword(doomed.get(), "v", 1), kErrorKeyDeleted);
  EXPECT_EQ(reg_notify_change(doomed.get(), false, kRegNotifyChangeLastSet, late.event, true),
            kErrorKeyDeleted);
}

TEST_F(Registry, WatchWakesForAnotherProcessesCommit) {
  // The user hive changes in place, the machine hive is renamed into place.
  for (RegKey *root : {kHkeyCurrentUser, kHkeyLocalMachine}) {
    SCOPED_TRACE(root == kHkeyCurrentUser ? "HKCU" : "HKLM");
    Watch w;
    Key k(create(root, "Shared"));
    ASSERT_EQ(reg_notify_change(k.get(), true, 7, w.event, true), 0u);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RegKey *sub = nullptr;
      ::_exit(reg_create_key(root, "Shared\\FromChild", kKeyAllAccess, &sub, nullptr) == 0 &&
                      set_dword(sub, "v", 1) == 0
                  ? 0
                  : 1);
    }
    EXPECT_EQ(wait_exit_code(child), 0);
    EXPECT_TRUE(w.fired(kFireMs));
  }
}

TEST_F(Registry, SynchronousWatchReturnsAfterTheChange) {
  Key k(create(kHkeyCurrentUser, "Sync"));
  // The writer changes the value until the watch has returned, so the watch
  // sees a change whether it begins before the first write or after it.
  // Past the limit it deletes the key, which ends a watch too: a watch that
  // misses changes fails the test instead of hanging it.
  std::atomic<bool> returned = false;
  std::atomic<bool> gaveUp = false;
  std::thread writer([&] {
    RegKey *key = nullptr;
    reg_open_key(kHkeyCurrentUser, "Sync", kKeyAllAccess, &key);
    const auto limit = std::chrono::steady_clock::now() + testsupport::run_limit(std::chrono::seconds(20));
    for (std::uint32_t n = 1; !returned; ++n) {
      if (std::chrono::steady_clock::now() > limit) {
        gaveUp = true;
        reg_delete_key(kHkeyCurrentUser, "Sync", 0);
        break;
      }
      set_dword(key, "v", n);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reg_close_key(key);
  });
  EXPECT_EQ(reg_notify_change(k.get(), false, kRegNotifyChangeLastSet, nullptr, false), 0u);
  returned = true;
  writer.join();
  ASSERT_FALSE(gaveUp) << "the watch did not return after a change";
  // It returned after a write, not before any.
  EXPECT_GE(dword(k.get(), "v"), 1);
  EXPECT_EQ(reg_notify_change(k.get(), false, 0, nullptr, false), kErrorInvalidParameter);
  EXPECT_EQ(reg_notify_change(k.get(), false, 0x20, nullptr, false), kErrorInvalidParameter);
  EXPECT_EQ(reg_notify_change(k.get(), false, kRegNotifyChangeLastSet, nullptr, true),
            kErrorInvalidParameter);
}

// Started by the test below in a process of its own: one thread imports a
// text of both hives again and again while another forks and reaps
// children that end at once; the importer reports every round to the test
// that waits (its rounds are counted, the forks' are not, so that a wait
// for it always ends); then one more child reads what was imported from
// both hives. The user hive is read first, so the process's list of hives
// in use holds it before the machine hive, unlike the order in which an
// import locks them: the fork handlers must keep the import's order, not
// the list's.
TEST_F(Registry, DISABLED_ImportsOfBothHivesBesideForks) {
  ASSERT_EQ(registry_hives_in_use(), 0u);
  Key(create(kHkeyCurrentUser, "Software\\X"));
  ASSERT_EQ(registry_hives_in_use(), 1u);
  const std::string text = std::string(kRegTextHeader) +
                           "\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"n\"=dword:00000001\n"
                           "[HKEY_CURRENT_USER\\Software\\X]\n\"n\"=dword:00000002\n";
  ASSERT_EQ(reg_import(text, 0, nullptr), 0u);
  constexpr int kImports = 100;
  std::atomic<bool> importing = true;
  std::atomic<bool> forking = true;
  int failedImports = 0;
  std::thread importer([&] {
    for (int i = 0; i < kImports; ++i) {
      failedImports += reg_import(text, 0, nullptr) != 0;
      testsupport::report_progress();
    }
    importing = false;
    // Alive until the forks end: no child starts with this thread ended
    // but not joined (a leak to the thread sanitizer).
    while (forking)
      std::this_thread::yield();
  });
  int forks = 0;
  int failedChildren = 0;
  while (importing) {
    pid_t child = ::fork();
    if (child == 0)
      ::_exit(0);
    if (child < 0) {
      ++failedChildren;
      break;
    }
    ++forks;
    failedChildren += wait_exit_code(child) != 0;
  }
  forking = false;
  importer.join();
  EXPECT_EQ(failedImports, 0);
  EXPECT_GT(forks, 0);
  EXPECT_EQ(failedChildren, 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RegKey *machine = nullptr;
    RegKey *user = nullptr;
    bool read = reg_open_key(kHkeyLocalMachine, "Software\\X", kKeyRead, &machine) == 0 &&
                reg_open_key(kHkeyCurrentUser, "Software\\X", kKeyRead, &user) == 0 &&
                dword(machine, "n") == 1 && dword(user, "n") == 2;
    ::_exit(read ? 0 : 1);
  }
  EXPECT_EQ(wait_exit_code(child), 0);
}

// An import that needs both hives and a fork on another thread (whose
// handlers take the hives' locks) never wait for each other for good. The
// pair runs in a process of its own, so that a deadlock fails the test
// instead of hanging it: a deadlock is the import not moving on for a while,
// however slowly it goes on a loaded machine or under a sanitizer (forks
// that went on without it would never end the wait).
TEST_F(Registry, ImportOfBothHivesBesideForksEnds) {
  testsupport::ProgressPipe progress;
  pid_t child = progress.start("Registry.DISABLED_ImportsOfBothHivesBesideForks");
  ASSERT_GT(child, 0);
  const std::chrono::milliseconds quiet = std::chrono::seconds(10);
  int status = 0;
  ASSERT_TRUE(progress.wait_while_progressing(child, quiet, status))
      << "the import beside the forks did not move on for " << testsupport::run_limit(quiet).count() / 1000
      << " s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace

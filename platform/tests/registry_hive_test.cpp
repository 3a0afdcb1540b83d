// The hive files as another user would attack them: links and other users'
// files in place of a hive or a writers' lock, damaged pages, and a machine
// hive of the older format that is converted once.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "registry_fixture.h"
#include "tavro/platform/errors.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using regtest::Key;
using regtest::Registry;
using testsupport::read_file;
using testsupport::write_file;

// The outcome of fn in a forked child, which opens the hive afresh (a
// connection never crosses a fork): true when fn returned true.
bool in_child(const std::function<bool()> &fn) {
  pid_t child = ::fork();
  if (child == 0)
    ::_exit(fn() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The schema version in a hive file's header.
int header_version(const std::string &path) {
  std::string bytes = read_file(path);
  if (bytes.size() < 100)
    return -1;
  auto at = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
  return at(60) << 24 | at(61) << 16 | at(62) << 8 | at(63);
}

// A registry folder of its own for one row: the hives another process
// left in a folder are never the ones this process has open.
struct RowFolder {
  testsupport::TempDir dir;
  RowFolder() { ::setenv("TAVRO_REGISTRY_DIR", dir.path().c_str(), 1); }
  std::string file(const std::string &name) const { return dir.file(name); }
};

struct HiveCase {
  const char *why;
  RegKey *root;
  std::function<void(const RowFolder &)> attack; // after the key "Software\Kept" was made
  bool reads;                                    // reads still work (only writing needs what was attacked)
  bool needs_root;
};

TEST_F(Registry, HiveOrLockThatIsALinkOrAnotherUsersGives1009) {
  testsupport::TempDir elsewhere;
  auto give_away = [](const std::string &path) {
    ASSERT_EQ(::lchown(path.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0) << path;
  };
  HiveCase cases[] = {
      {"the machine hive is a link to a hive that would pass", kHkeyLocalMachine,
       [&](const RowFolder &f) {
         fs::rename(f.file("machine.db"), elsewhere.file("machine.db"));
         fs::create_symlink(elsewhere.file("machine.db"), f.file("machine.db"));
       },
       false, false},
      {"the user hive is a link", kHkeyCurrentUser,
       [&](const RowFolder &f) {
         fs::rename(f.file("user.db"), elsewhere.file("user.db"));
         fs::create_symlink(elsewhere.file("user.db"), f.file("user.db"));
       },
       false, false},
      {"the machine writers' folder is a link", kHkeyLocalMachine,
       [&](const RowFolder &f) {
         fs::remove_all(f.file("machine.writer"));
         fs::create_directory_symlink(elsewhere.path(), f.file("machine.writer"));
       },
       true, false},
      {"the machine writers' lock is a link", kHkeyLocalMachine,
       [&](const RowFolder &f) {
         fs::remove(f.file("machine.writer/lock"));
         fs::create_symlink(elsewhere.file("made"), f.file("machine.writer/lock"));
       },
       true, false},
      {"the user hive's lock is a link", kHkeyCurrentUser,
       [&](const RowFolder &f) {
         fs::remove(f.file("user.db.lock"));
         fs::create_symlink(elsewhere.file("made"), f.file("user.db.lock"));
       },
       true, false},
      {"the machine hive is another user's", kHkeyLocalMachine,
       [&](const RowFolder &f) { give_away(f.file("machine.db")); }, false, true},
      {"the user hive is another user's", kHkeyCurrentUser,
       [&](const RowFolder &f) { give_away(f.file("user.db")); }, false, true},
      {"the machine writers' folder is another user's", kHkeyLocalMachine,
       [&](const RowFolder &f) { give_away(f.file("machine.writer")); }, true, true},
  };
  for (const HiveCase &c : cases) {
    SCOPED_TRACE(c.why);
    TAVRO_REQUIRE_ROW(!c.needs_root || ::geteuid() == 0, "root, to make another user's files");
    for (const auto &entry : fs::directory_iterator(elsewhere.path()))
      fs::remove_all(entry.path());
    RowFolder folder;
    {
      Key k(create(c.root, "Software\\Kept"));
      ASSERT_EQ(set_dword(k.get(), "v", 1), 0u);
    }
    c.attack(folder);
    // A process started after the attack.
    bool as_expected = in_child([&] {
      RegKey *k = nullptr;
      std::uint32_t read = reg_open_key(c.root, "Software\\Kept", kKeyRead | kKeySetValue, &k);
      if (!c.reads)
        return read == kErrorBadDb;
      return read == 0 && dword(k, "v") == 1 && set_dword(k, "v", 2) == kErrorBadDb && dword(k, "v") == 1;
    });
    EXPECT_TRUE(as_expected);
    // Nothing was made where a link pointed.
    EXPECT_FALSE(fs::exists(elsewhere.file("made")));
  }
}

TEST_F(Registry, DamagedHiveGives1009NotNotFound) {
  for (RegKey *root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
    bool machine = root == kHkeyLocalMachine;
    SCOPED_TRACE(machine ? "machine hive" : "user hive");
    {
      Key k(create(root, "Software\\Kept"));
      ASSERT_EQ(set_dword(k.get(), "v", 1), 0u);
    }
    // The second half zeroed: on a small hive it holds part of the index
    // of keys, which then reads as a key that is not there.
    std::string path = machine ? machine_hive() : user_hive();
    std::string bytes = read_file(path);
    bytes.replace(bytes.size() / 2, bytes.size() - bytes.size() / 2, bytes.size() - bytes.size() / 2, '\0');
    write_file(dir.file("damaged"), bytes);
    fs::permissions(dir.file("damaged"), fs::status(path).permissions());
    fs::rename(dir.file("damaged"), path);
    EXPECT_TRUE(in_child([&] {
      RegKey *k = nullptr;
      std::uint32_t value = 0, size = sizeof value;
      return reg_open_key(root, "Software\\Kept", kKeyRead, &k) == kErrorBadDb &&
             reg_query_value(root, "v", nullptr, &value, &size) == kErrorBadDb;
    }));
  }
}

TEST_F(Registry, OlderMachineHiveIsConvertedOnceByItsOwner) {
  // A hive of the older format is the user hive's format: a copy of one,
  // with the lock file the older writers used beside it.
  {
    Key k(create(kHkeyCurrentUser, "Software\\Kept"));
    ASSERT_EQ(set_dword(k.get(), "v", 7), 0u);
  }
  ASSERT_EQ(header_version(user_hive()), 1);
  fs::copy_file(user_hive(), machine_hive());
  fs::permissions(machine_hive(), fs::perms(0644));
  write_file(machine_hive() + ".lock", "");
  if (::geteuid() == 0) {
    // Another user reads it as it is and converts nothing.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    bool reachable = testsupport::others_can_reach(dir.path());
    if (reachable) {
      EXPECT_TRUE(testsupport::run_as_nobody([] { return dword(kHkeyLocalMachine, "v") == -2; }));
      bool read = testsupport::run_as_nobody([] {
        RegKey *k = nullptr;
        return reg_open_key(kHkeyLocalMachine, "Software\\Kept", kKeyRead, &k) == 0 && dword(k, "v") == 7;
      });
      EXPECT_TRUE(read);
      EXPECT_EQ(header_version(machine_hive()), 1);
    }
  }
  EXPECT_TRUE(in_child([] {
    RegKey *k = nullptr;
    return reg_open_key(kHkeyLocalMachine, "Software\\Kept", kKeyRead, &k) == 0 && dword(k, "v") == 7;
  }));
  EXPECT_EQ(header_version(machine_hive()), 2);
  EXPECT_FALSE(fs::exists(machine_hive() + ".lock"));
  EXPECT_EQ(fs::status(machine_hive()).permissions(), fs::perms(0644));
  // Converted once: the next write publishes a hive of the same format.
  Key k;
  ASSERT_EQ(reg_open_key(kHkeyLocalMachine, "Software\\Kept", kKeyAllAccess, k.out()), 0u);
  EXPECT_EQ(set_dword(k.get(), "v", 8), 0u);
  EXPECT_EQ(dword(k.get(), "v"), 8);
  EXPECT_EQ(header_version(machine_hive()), 2);
}

TEST_F(Registry, MachineHiveIsPublishedWhole) {
  Key k(create(kHkeyLocalMachine, "Software\\Published"));
  struct stat before {};
  ASSERT_EQ(::stat(machine_hive().c_str(), &before), 0);
  ASSERT_EQ(set_dword(k.get(), "v", 1), 0u);
  struct stat after {};
  ASSERT_EQ(::stat(machine_hive().c_str(), &after), 0);
  // A new file took the old one's place; the old one never changed.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0644u);
  struct stat writers {};
  ASSERT_EQ(::stat(dir.file("machine.writer").c_str(), &writers), 0);
  EXPECT_EQ(writers.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(dir.file("machine.writer/next.db")));
  // A reader holding the old file sees the whole old snapshot.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(("file:" + machine_hive() + "?immutable=1").c_str(), &db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(set_dword(k.get(), "w", 2), 0u);
  int values = -1;
  sqlite3_exec(
      db, "SELECT count(*) FROM vals",
      [](void *out, int, char **row, char **) {
        *static_cast<int *>(out) = std::atoi(row[0]);
        return 0;
      },
      &values, nullptr);
  EXPECT_EQ(values, 1);
  sqlite3_close(db);
  EXPECT_EQ(dword(k.get(), "w"), 2);
}

} // namespace

// The hive files as another user would attack them: links and other users'
// files in place of a hive or a writers' lock, damaged pages, and a machine
// hive of the older format that is converted once; hives that only a write
// makes, and hives let go when the process no longer uses them.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "registry_fixture.h"
#include "registry_testing.h"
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
  // The refusal: 1009 for what is no hive or lock of ours; 5 for a hive
  // file refused for its owner, which reg_hive_owner_refusal then names.
  std::uint32_t refused = kErrorBadDb;
  const char *owner_refusal = "";
};

// Links and other users' files in place of a hive or a lock are refused:
// a hive file another user owns with 5 and that cause, the rest with 1009.
TEST_F(Registry, HiveOrLockThatIsALinkOrAnotherUsersIsRefused) {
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
       [&](const RowFolder &f) { give_away(f.file("machine.db")); }, false, true, kErrorAccessDenied,
       "/machine.db belongs to another user"},
      {"the user hive is another user's", kHkeyCurrentUser,
       [&](const RowFolder &f) { give_away(f.file("user.db")); }, false, true, kErrorAccessDenied,
       "/user.db belongs to another user"},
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
        return read == c.refused;
      return read == 0 && dword(k, "v") == 1 && set_dword(k, "v", 2) == c.refused && dword(k, "v") == 1;
    });
    EXPECT_TRUE(as_expected);
    std::string refusal = reg_hive_owner_refusal(c.root);
    EXPECT_EQ(refusal, c.owner_refusal[0] == 0 ? "" : folder.dir.path().string() + c.owner_refusal);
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

// Reading never makes a hive: a folder without one reads as an empty
// registry and stays as it was, with a write right asked for too; the first
// write makes the hive it writes, and only that one.
TEST_F(Registry, OnlyAWriteMakesAHive) {
  struct Case {
    const char *what;
    std::string folder;
    std::function<void()> before; // what the folder holds
    bool machine;                 // it holds a machine hive
  } cases[] = {
      {"an empty folder", dir.file("empty"), [this] { fs::create_directory(dir.file("empty")); }, false},
      {"a missing folder", dir.file("missing/registry"), [] {}, false},
      {"no user hive", dir.file("machine-only"),
       [] {
         Key k;
         ASSERT_EQ(reg_create_key(kHkeyLocalMachine, "Software\\Kept", kKeyAllAccess, k.out(), nullptr), 0u);
         ASSERT_EQ(set_dword(k.get(), "v", 7), 0u);
       },
       true},
  };
  for (const Case &c : cases) {
    ::setenv("TAVRO_REGISTRY_DIR", c.folder.c_str(), 1);
    c.before();
    const std::string listing = testsupport::folder_listing(dir.path().string());
    Key k;
    EXPECT_EQ(reg_open_key(kHkeyCurrentUser, "Software", kKeyRead, k.out()), kErrorFileNotFound) << c.what;
    EXPECT_EQ(reg_open_key(kHkeyLocalMachine, "Software\\Kept", kKeyRead, k.out()),
              c.machine ? 0u : kErrorFileNotFound)
        << c.what;
    for (RegKey *root : {kHkeyCurrentUser, kHkeyClassesRoot}) {
      std::uint32_t subkeys = 1, values = 1;
      EXPECT_EQ(reg_query_info_key(root, &subkeys, &values), 0u) << c.what;
      EXPECT_EQ(subkeys + values, 0u) << c.what;
      char name[16];
      std::uint32_t size = sizeof name;
      EXPECT_EQ(reg_enum_key(root, 0, name, &size), kErrorNoMoreItems) << c.what;
    }
    EXPECT_EQ(dword(kHkeyCurrentUser, "v"), -2) << c.what;
    EXPECT_EQ(reg_open_key(kHkeyCurrentUser, "", kKeyAllAccess, k.out()), 0u) << c.what;
    std::string text;
    EXPECT_EQ(reg_export(nullptr, true, text), 0u) << c.what;
    EXPECT_NE(text.find("[HKEY_CURRENT_USER]\n"), std::string::npos) << c.what;
    EXPECT_EQ(testsupport::folder_listing(dir.path().string()), listing) << c.what;

    // A write through the handle opened on the hive that was not there.
    EXPECT_EQ(set_dword(k.get(), "v", 3), 0u) << c.what;
    EXPECT_EQ(dword(kHkeyCurrentUser, "v"), 3) << c.what;
    EXPECT_EQ(testsupport::kind_of(c.folder + "/user.db"), "file") << c.what;
    EXPECT_EQ(fs::exists(c.folder + "/machine.db"), c.machine) << c.what;
  }
  // As another user, a folder that user may not write still reads as empty,
  // and a write is refused as before.
  if (::geteuid() == 0 && testsupport::others_can_reach(dir.path())) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string listing = testsupport::folder_listing(dir.path().string());
    EXPECT_TRUE(testsupport::run_as_nobody([this] {
      ::setenv("TAVRO_REGISTRY_DIR", dir.path().c_str(), 1);
      RegKey *k = nullptr;
      return reg_open_key(kHkeyLocalMachine, "Software", kKeyRead, &k) == kErrorFileNotFound &&
             reg_create_key(kHkeyLocalMachine, "Software", kKeyRead, &k, nullptr) == kErrorAccessDenied;
    }));
    EXPECT_EQ(testsupport::folder_listing(dir.path().string()), listing);
  }
}

// A hive that is no longer current and that no handle uses is let go, so the
// hives a process keeps (and locks over a fork) do not grow with every
// registry folder it has used; a handle keeps its hive usable until it
// closes.
TEST_F(Registry, HivesOfFormerFoldersAreLetGo) {
  Key kept(create(kHkeyCurrentUser, "Kept"));
  ASSERT_EQ(set_dword(kept.get(), "v", 7), 0u);
  EXPECT_EQ(dword(kHkeyLocalMachine, "v"), -2);
  // Hives other tests of this process still hold handles on count too.
  const std::size_t before = registry_hives_in_use();
  ASSERT_GE(before, 2u);
  for (int i = 0; i < 64; ++i) {
    testsupport::TempDir folder;
    ::setenv("TAVRO_REGISTRY_DIR", folder.path().c_str(), 1);
    Key machine(create(kHkeyLocalMachine, "Software\\Folder"));
    Key user(create(kHkeyCurrentUser, "Software\\Folder"));
    ASSERT_EQ(set_dword(user.get(), "i", static_cast<std::uint32_t>(i)), 0u);
  }
  // The last folder's two hives, and the first folder's user hive that
  // the kept handle uses (its machine hive went).
  EXPECT_EQ(registry_hives_in_use(), before + 1);
  EXPECT_EQ(dword(kept.get(), "v"), 7);
  EXPECT_EQ(set_dword(kept.get(), "w", 8), 0u);
  kept.reset();
  EXPECT_EQ(registry_hives_in_use(), before);
  ::setenv("TAVRO_REGISTRY_DIR", dir.path().c_str(), 1);
  Key again;
  ASSERT_EQ(reg_open_key(kHkeyCurrentUser, "Kept", kKeyRead, again.out()), 0u);
  EXPECT_EQ(dword(again.get(), "w"), 8);
}

// An import into both hives is whole or nothing also when the user hive
// cannot commit: the machine hive's new file is published only after the
// user hive has committed. A child whose files may not grow past 128 KiB
// imports a small machine value and a 256 KiB user value, so that only the
// user hive's commit fails, and says so.
TEST_F(Registry, ImportThatTheUserHiveCannotCommitChangesNeitherHive) {
  {
    Key machine(create(kHkeyLocalMachine, "Software\\Kept"));
    ASSERT_EQ(set_dword(machine.get(), "v", 1), 0u);
    Key user(create(kHkeyCurrentUser, "Software\\Kept"));
    ASSERT_EQ(set_dword(user.get(), "v", 1), 0u);
  }
  const std::string before = exported(nullptr);
  std::string big = "\"big\"=hex:00";
  for (int i = 1; i < 256 * 1024; ++i)
    big += ",00";
  const std::string text = std::string(kRegTextHeader) + "\n[HKLM\\Software\\New]\n\"a\"=dword:00000001\n" +
                           "[HKCU\\Software\\New]\n" + big + "\n";
  constexpr rlim_t kLimit = 128 * 1024;
  ASSERT_LT(fs::file_size(machine_hive()), kLimit);
  bool refused = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
    rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      return false;
    RegTextError error;
    std::uint32_t e = reg_import(text, 0, &error);
    return e == kErrorFileTooLarge && error.line == 0 && error.message == "the user hive: File too large";
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(exported(nullptr), before);
  // Both hives still take the same import whole.
  RegTextError error;
  ASSERT_EQ(reg_import(text, 0, &error), 0u) << error.message;
  Key machine;
  EXPECT_EQ(reg_open_key(kHkeyLocalMachine, "Software\\New", kKeyRead, machine.out()), 0u);
  Key user;
  EXPECT_EQ(reg_open_key(kHkeyCurrentUser, "Software\\New", kKeyRead, user.out()), 0u);
}

} // namespace

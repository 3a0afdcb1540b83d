// A writer program stopped while the registry has a hive in the making (the
// user hive's new file, the machine hive's copy in machine.writer/) leaves
// none of it: the stop removes it with the program's other temporary files.
// A write of a new user hive that fails leaves none of it either, in any
// program. This test program is started again as the children below, which
// write a key: one is stopped where the hive's temporary file has just been
// made, the other writes on a disk that fails.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "registry_testing.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/process.h"
#include "tavro/platform/program.h"
#include "tavro/platform/registry.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

std::string variable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether SIGTERM, SIGINT and SIGHUP have a handler now: "T" for each that
// has, "-" for each that acts by default.
std::string handled() {
  std::string shown;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    ::sigaction(s, nullptr, &now);
    shown += now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN ? "T" : "-";
  }
  return shown;
}

// Says where the hive's temporary file was made and which stop signals the
// program takes there, then waits for the stop.
void hold(const char *path) {
  std::printf("\n[made %s %s]\n", path, handled().c_str());
  std::fflush(stdout);
  for (;;)
    ::pause();
}

// The child: starts as a writer (as a program that is none with
// TAVRO_TEST_HOST) and writes a key into the hive TAVRO_TEST_ROOT names
// ("HKLM" or "HKCU") in the registry folder TAVRO_REGISTRY_DIR names; it
// holds where the hive's temporary file was made.
TEST(RegistryStopChild, DISABLED_WritesAndWaits) {
  if (variable("TAVRO_TEST_HOST").empty())
    start_writer("child");
  else
    start_program("child");
  registry_set_temporary_hook(hold);
  RegKey *key = nullptr;
  std::uint32_t e =
      reg_create_key(variable("TAVRO_TEST_ROOT") == "HKLM" ? kHkeyLocalMachine : kHkeyCurrentUser,
                     "Software\\Stopped", kKeyAllAccess, &key, nullptr);
  std::printf("[written without a hold: %u]\n", e);
}

// A disk that fails the new user hive from the first write to its file on:
// SQLite's default VFS wrapped, so that every write, truncation and sync of
// the hive's files (the file and anything SQLite keeps beside it) fails
// once the file was written to, as a disk gone bad does, while every other
// file is left alone.
namespace failing_disk {

sqlite3_vfs *g_real = nullptr;
bool g_broken = false;

struct OpenFile {
  sqlite3_file base; // first: SQLite sees this
  bool hive;         // a file of the new user hive
  bool main;         // the hive's file itself
};
// The real VFS's file follows ours, aligned as SQLite aligns its own.
constexpr int kRealAt = (sizeof(OpenFile) + 7) / 8 * 8;

sqlite3_file *real(sqlite3_file *f) {
  return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + kRealAt);
}
OpenFile &ours(sqlite3_file *f) { return *reinterpret_cast<OpenFile *>(f); }

int close_file(sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); }
int read(sqlite3_file *f, void *to, int n, sqlite3_int64 at) {
  return real(f)->pMethods->xRead(real(f), to, n, at);
}
int write(sqlite3_file *f, const void *from, int n, sqlite3_int64 at) {
  if (ours(f).hive && (ours(f).main || g_broken)) {
    g_broken = true;
    return SQLITE_IOERR_WRITE;
  }
  return real(f)->pMethods->xWrite(real(f), from, n, at);
}
int truncate(sqlite3_file *f, sqlite3_int64 size) {
  if (ours(f).hive && g_broken)
    return SQLITE_IOERR_TRUNCATE;
  return real(f)->pMethods->xTruncate(real(f), size);
}
int sync(sqlite3_file *f, int flags) {
  if (ours(f).hive && g_broken)
    return SQLITE_IOERR_FSYNC;
  return real(f)->pMethods->xSync(real(f), flags);
}
int size(sqlite3_file *f, sqlite3_int64 *out) { return real(f)->pMethods->xFileSize(real(f), out); }
int lock(sqlite3_file *f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int unlock(sqlite3_file *f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int reserved(sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int control(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int sector(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int characteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

const sqlite3_io_methods kMethods = {
    1,      close_file,      read,    write,   truncate, sync,    size,    lock,   unlock, reserved, control,
    sector, characteristics, nullptr, nullptr, nullptr,  nullptr, nullptr, nullptr};

int open(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *out) {
  int rc = g_real->xOpen(g_real, name, real(f), flags, out);
  if (rc != SQLITE_OK) {
    f->pMethods = nullptr;
    return rc;
  }
  ours(f).hive = name != nullptr && std::strstr(name, "/.user.db.new-") != nullptr;
  ours(f).main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  f->pMethods = &kMethods;
  return rc;
}

// Makes the failing disk the default VFS of this process.
void install() {
  static sqlite3_vfs vfs;
  g_real = sqlite3_vfs_find(nullptr);
  vfs = *g_real;
  vfs.zName = "failing-disk";
  vfs.szOsFile = kRealAt + g_real->szOsFile;
  vfs.xOpen = open;
  sqlite3_vfs_register(&vfs, 1);
}

} // namespace failing_disk

// The child: starts as a writer (as a program that is none with
// TAVRO_TEST_HOST) and writes a key into the user hive, which is not there
// yet, in the registry folder TAVRO_REGISTRY_DIR names, on the failing disk.
TEST(RegistryStopChild, DISABLED_WritesOnAFailingDisk) {
  if (variable("TAVRO_TEST_HOST").empty())
    start_writer("child");
  else
    start_program("child");
  failing_disk::install();
  RegKey *key = nullptr;
  std::uint32_t e = reg_create_key(kHkeyCurrentUser, "Software\\Failed", kKeyAllAccess, &key, nullptr);
  std::printf("[written: %u]\n", e);
}

std::string self() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The hive's temporary file is a temporary file of a writer's: a stop takes
// the signals while it is there and removes it, and the hive stays as it
// was (a user hive that was not there stays missing, a machine hive keeps
// its key). A program that is no writer (a library's host) lists nothing:
// its signals stay its own while the file is there.
TEST(RegistryStop, AStoppedWriterLeavesNoHiveInTheMaking) {
  const struct {
    const char *what;
    const char *root;
    bool host;
    const char *made; // the temporary file, relative to the registry folder (a regular expression)
  } rows[] = {
      {"the user hive's new file", "HKCU", false, R"(\.user\.db\.new-[0-9a-f]{8}\.tmp)"},
      {"the machine hive's copy", "HKLM", false, R"(machine\.writer/next\.db)"},
      {"the machine hive's copy in a program that is no writer", "HKLM", true, R"(machine\.writer/next\.db)"},
  };
  const std::string program = self();
  ASSERT_FALSE(program.empty());
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir dir;
    const std::string registry = dir.file("registry");
    ASSERT_TRUE(fs::create_directory(registry));
    {
      // The machine hive there before, with a key in it.
      ::setenv("TAVRO_REGISTRY_DIR", registry.c_str(), 1);
      RegKey *key = nullptr;
      ASSERT_EQ(reg_create_key(kHkeyLocalMachine, "Software\\Kept", kKeyAllAccess, &key, nullptr), 0u);
      reg_close_key(key);
      ::unsetenv("TAVRO_REGISTRY_DIR");
    }
    const std::string before = testsupport::folder_listing(registry);
    const std::string hive = testsupport::read_file(registry + "/machine.db");

    platform::ProcessOptions options;
    options.capture_output = true;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(60));
    options.environment = {{"TAVRO_REGISTRY_DIR", registry},
                           {"TAVRO_TEST_ROOT", row.root},
                           {"TAVRO_TEST_HOST", row.host ? "1" : ""}};
    pid_t child = -1;
    std::string made;
    options.started = [&child](pid_t pid) { child = pid; };
    options.output_arrived = [&](const std::string &out) {
      std::size_t at = out.find("[made ");
      if (!made.empty() || at == std::string::npos || out.find("]\n", at) == std::string::npos)
        return;
      made = out.substr(at + 6, out.find(']', at) - at - 6);
      ::kill(child, SIGTERM);
    };
    platform::ProcessResult r = platform::process_run(
        program,
        {"--gtest_also_run_disabled_tests", "--gtest_filter=RegistryStopChild.DISABLED_WritesAndWaits"},
        options);
    ASSERT_FALSE(made.empty()) << r.out << r.err;
    EXPECT_EQ(r.end, platform::ProcessEnd::kSignaled) << r.out << r.err;
    EXPECT_EQ(r.signal, SIGTERM);
    const std::size_t space = made.rfind(' ');
    ASSERT_NE(space, std::string::npos) << made;
    const std::string path = made.substr(0, space);
    ASSERT_EQ(path.rfind(registry + "/", 0), 0u) << path;
    EXPECT_TRUE(std::regex_match(path.substr(registry.size() + 1), std::regex(row.made))) << path;
    EXPECT_EQ(made.substr(space + 1), row.host ? "---" : "TTT")
        << "the stop signals taken while it was there";
    EXPECT_EQ(testsupport::read_file(registry + "/machine.db"), hive);
    if (!row.host) {
      EXPECT_EQ(testsupport::folder_listing(registry), before) << "left behind";
    }
  }
}

// A new user hive whose writing fails (the disk fails it from its first
// write on) is refused with an I/O error and leaves nothing in the registry
// folder: neither its file nor a journal beside it, in a writer and in a
// program that is no writer alike.
TEST(RegistryStop, AFailedWriteLeavesNoHiveInTheMaking) {
  const std::string program = self();
  ASSERT_FALSE(program.empty());
  for (bool host : {false, true}) {
    SCOPED_TRACE(host ? "a program that is no writer" : "a writer");
    testsupport::TempDir dir;
    const std::string registry = dir.file("registry");
    ASSERT_TRUE(fs::create_directory(registry));
    const std::string before = testsupport::folder_listing(registry);
    platform::ProcessOptions options;
    options.capture_output = true;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(60));
    options.environment = {{"TAVRO_REGISTRY_DIR", registry}, {"TAVRO_TEST_HOST", host ? "1" : ""}};
    platform::ProcessResult r = platform::process_run(
        program,
        {"--gtest_also_run_disabled_tests", "--gtest_filter=RegistryStopChild.DISABLED_WritesOnAFailingDisk"},
        options);
    EXPECT_EQ(r.end, platform::ProcessEnd::kExited) << r.out << r.err;
    EXPECT_NE(r.out.find("[written: " + std::to_string(kErrorRegistryIoFailed) + "]"), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(testsupport::folder_listing(registry), before) << "left behind";
  }
}

} // namespace

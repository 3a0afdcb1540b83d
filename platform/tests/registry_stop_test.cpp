// A writer program stopped while the registry has a hive in the making (the
// user hive's new file, the machine hive's copy in machine.writer/) leaves
// none of it: the stop removes it with the program's other temporary files.
// This test program is started again as the child below, which writes a key
// and is stopped where the hive's temporary file has just been made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "registry_testing.h"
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

} // namespace

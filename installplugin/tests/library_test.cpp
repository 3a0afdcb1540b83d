// The plug-in library as setup programs load it: its exports, its
// dependencies, and every export called through the installer host on an
// empty stack and without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/symbols.h"
#include "utilities.h"

namespace {

using namespace procaidtest;

// What the program on PATH prints for the arguments; empty when it fails.
std::string commandOutput(const std::string &name, const std::vector<std::string> &args) {
  // find_program resolves the name on PATH; the output is kept only on exit status 0, so a tool
  // that fails yields an empty string rather than partial text.
  testsupport::RunResult r = testsupport::run_program(testsupport::find_program(name), args);
  return r.status == 0 ? r.out : std::string();
}

TEST(ProcaidLibrary, ExportsOnlyItsTwelveEntries) {
  TAVRO_REQUIRE_PROGRAM("nm");
  // The set is compared whole, so an extra export fails the test just as a missing one does.
  EXPECT_EQ(testsupport::exported_symbols(TAVRO_PROCAID),
            (std::set<std::string>{"AddLangToUniversalPhoneConverter32", "AddLangToUniversalPhoneConverter64",
                                   "CheckFile", "CreateUniversalPhoneConverter32",
                                   "CreateUniversalPhoneConverter64", "GetParentProcess", "IsOS64Bit",
                                   "IsProcessRunning", "KeyNameFromHKey", "KillProcess", "ReadVersionInfo",
                                   "WaitForParentProcessEnd"}));
}

TEST(ProcaidLibrary, NeedsNoQt) {
  TAVRO_REQUIRE_PROGRAM("ldd");
  std::string out = commandOutput("ldd", {TAVRO_PROCAID});
  // Requiring the platform library first keeps an empty or failed ldd listing from passing the Qt
  // check below by default.
  ASSERT_NE(out.find("libtavro_platform.so"), std::string::npos) << out;
  EXPECT_EQ(out.find("Qt"), std::string::npos) << out;
}

TEST(ProcaidLibrary, EveryExportOnAnEmptyStackAndWithoutOne) {
  testsupport::TempDir registry;
  ::setenv("TAVRO_REGISTRY_DIR", registry.path().c_str(), 1);
  struct Case {
    const char *name;
    Texts empty; // the results on an empty stack: its argument is empty
  } cases[] = {
      {"IsProcessRunning", {"0"}},
      {"KillProcess", {"0"}},
      {"GetParentProcess", {"0"}},
      {"WaitForParentProcessEnd", {"0"}},
      {"IsOS64Bit", {procaid::queryIsWow64() ? "1" : "0"}},
      {"CheckFile", {"-2"}},
      {"KeyNameFromHKey", {""}},
      {"ReadVersionInfo", {"-1"}},
      {"CreateUniversalPhoneConverter32", {"6", "87"}},
      {"CreateUniversalPhoneConverter64", {"6", "87"}},
      {"AddLangToUniversalPhoneConverter32", {"3", "87"}},
      {"AddLangToUniversalPhoneConverter64", {"3", "87"}},
  };
  for (const Case &c : cases) {
    // With no options the export pops an empty argument from an empty stack; the whole printed
    // stack afterwards must equal c.empty.
    HostResult empty = callExport(c.name);
    EXPECT_EQ(empty.status, 0) << c.name << ": " << empty.err;
    EXPECT_EQ(empty.stack, c.empty) << c.name;
    // With --null-stack there is no stack at all: the export must still exit 0 and print nothing.
    HostResult none = callExport(c.name, {}, {"--null-stack"});
    EXPECT_EQ(none.status, 0) << c.name << ": " << none.err;
    EXPECT_EQ(none.stack, Texts{}) << c.name << " pushed without a stack";
    // A string size of 0 leaves the host's one entry, "arg", in place and read as empty, so
    // exactly one empty line shows the export neither popped nor pushed.
    HostResult sizeZero = callExport(c.name, {"arg"}, {"--string-size", "0"});
    EXPECT_EQ(sizeZero.status, 0) << c.name << ": " << sizeZero.err;
    EXPECT_EQ(sizeZero.stack, Texts{""}) << c.name << ": string size 0 pops and pushes nothing";
  }
  ::unsetenv("TAVRO_REGISTRY_DIR");
}

} // namespace

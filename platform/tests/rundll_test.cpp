// tavro-rundll run as a separate process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

// Run by root, the host loads only libraries below the install root: the
// test module's own folder is the install root of these tests.
class Rundll : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("TAVRO_INSTALL_ROOT", fs::path(TAVRO_RUNDLL_MODULE).parent_path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TAVRO_INSTALL_ROOT"); }
};

TEST_F(Rundll, CallsTheEntryWithTheCommandTail) {
  TempDir dir;
  std::string record = dir.file("record");
  ::setenv("RUNDLL_RECORD", record.c_str(), 1);
  auto r = run_program(TAVRO_RUNDLL,
                       {std::string(TAVRO_RUNDLL_MODULE) + ",Record", "--a=1", "two words", "", "-b"});
  ::unsetenv("RUNDLL_RECORD");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(record), "window null, instance set, show 10, arguments [--a=1 \"two words\" \"\" -b]");
}

TEST_F(Rundll, RefusesWhatItCannotCall) {
  std::string module = TAVRO_RUNDLL_MODULE;
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "usage: tavro-rundll LIBRARY,ENTRY"},
      {{module}, "is not of the form LIBRARY,ENTRY"},
      {{module + ","}, "is not of the form LIBRARY,ENTRY"},
      {{",Record"}, "is not of the form LIBRARY,ENTRY"},
      {{"module.so,Record"}, "the library path \"module.so\" is not absolute"},
      {{"/no/such/module.so,Record"}, "cannot load /no/such/module.so"},
      {{"/etc/hostname,Record"}, "cannot load /etc/hostname"},
      {{module + ",NoSuchEntry"}, "has no entry point NoSuchEntry"},
  };
  for (const Case &c : cases) {
    auto r = run_program(TAVRO_RUNDLL, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The usage is asked for with --help or -h; an option in place of
// LIBRARY,ENTRY is named and refused as a wrong command line.
TEST_F(Rundll, AnswersHelpAndNamesAWrongOption) {
  for (const char *option : {"--help", "-h"}) {
    auto r = run_program(TAVRO_RUNDLL, {option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.out.rfind("usage: tavro-rundll LIBRARY,ENTRY", 0), 0u) << r.out;
  }
  auto r = run_program(TAVRO_RUNDLL, {"--verbose", "/lib/x.so,Entry"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option --verbose"), std::string::npos) << r.err;
}

// Root runs no library another user placed or could change: an install root
// of root's own holding a copy of the marker library that may run, and the
// places an attacker (user nobody) prepares.
TEST(RundllAsRoot, LoadsOnlyWhatTheTrustHelperAccepts) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to run the host as root beside another user");
  TempDir root;
  TempDir attacker;
  TAVRO_REQUIRE(testsupport::others_can_reach(root.path()), "a temporary folder other users can reach");
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(attacker.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(attacker.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  TempDir markers;
  ::setenv("TAVRO_INSTALL_ROOT", root.path().c_str(), 1);

  // The attacker's copy of the library, in its own folder and in a folder
  // of its own inside the install root.
  fs::create_directory(root.file("theirs"));
  ASSERT_EQ(::chown(root.file("theirs").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  std::string library = testsupport::read_file(TAVRO_MARKER_LIBRARY);
  ASSERT_TRUE(testsupport::run_as_nobody([&] {
    testsupport::write_file(attacker.file("evil.so"), library);
    testsupport::write_file(root.file("theirs") + "/evil.so", library);
    return ::chmod(attacker.file("evil.so").c_str(), 0755) == 0;
  }));
  fs::create_directory(root.file("lib"));
  fs::copy_file(TAVRO_MARKER_LIBRARY, root.file("lib/good.so"));
  fs::create_symlink(attacker.file("evil.so"), root.file("lib/link.so"));
  fs::copy_file(TAVRO_MARKER_LIBRARY, root.file("lib/shared.so"));
  ASSERT_EQ(::chmod(root.file("lib/shared.so").c_str(), 0666), 0);

  struct Case {
    const char *why;
    std::string library;
    const char *message; // null: loads and runs
  } cases[] = {
      {"root's own library below the install root runs", root.file("lib/good.so"), nullptr},
      {"a library outside the install root", attacker.file("evil.so"), "is not below"},
      {"a link inside the install root to another user's library", root.file("lib/link.so"),
       "is a symbolic link"},
      {"another user's folder inside the install root", root.file("theirs") + "/evil.so",
       "is owned by user 65534"},
      {"a library others may write", root.file("lib/shared.so"), "is writable by group or others"},
  };
  int row = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::string mark = markers.file("marker" + std::to_string(row++));
    ::setenv("TAVRO_MARKER", mark.c_str(), 1);
    auto r = testsupport::run_program_within(std::chrono::seconds(2), TAVRO_RUNDLL, {c.library + ",Record"});
    EXPECT_FALSE(r.timed_out);
    if (c.message == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(mark), "ran\n");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(mark)) << "the library's code ran as root";
    EXPECT_NE(r.err.find("cannot load " + c.library + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  ::unsetenv("TAVRO_MARKER");
  ::unsetenv("TAVRO_INSTALL_ROOT");
}

} // namespace

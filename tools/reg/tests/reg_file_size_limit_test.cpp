// tavro-reg under a file-size limit (RLIMIT_FSIZE): a write past it fails
// as a full disk does, with exit status 1 and a message naming the file or
// hive, instead of ending the program; the target and the registry stay as
// they were and no temporary file is left.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr char kPrlimit[] = "/usr/bin/prlimit";

// A value of n bytes of hexadecimal data, as one line of a registry text.
std::string big_value(std::size_t n) {
  std::string line = "\"big\"=hex:00";
  for (std::size_t i = 1; i < n; ++i)
    line += ",00";
  return line + "\n";
}

class RegFileSizeLimit : public ::testing::Test {
protected:
  void SetUp() override {
    TAVRO_REQUIRE(fs::exists(kPrlimit), "util-linux's prlimit");
    ASSERT_EQ(::mkdir(registry().c_str(), 0755), 0);
    RunResult made = run({"import", "-"}, "TAVRO Registry 1\n[HKLM\\SOFTWARE\\Kept]\n\"v\"=\"kept\"\n"
                                          "[HKCU\\Software\\Kept]\n\"v\"=\"kept\"\n");
    ASSERT_EQ(made.status, 0) << made.err;
  }

  std::string registry() const { return dir.file("registry"); }

  RunResult run(const std::vector<std::string> &args, const std::string &input = "") const {
    testsupport::RunOptions options;
    options.input = input;
    options.environment = {{"TAVRO_REGISTRY_DIR", registry()}};
    return testsupport::run_program(TAVRO_REG_TOOL, args, options);
  }

  // program with the arguments under a file-size limit of bytes.
  RunResult run_limited(std::uint64_t bytes, const std::string &program, const std::vector<std::string> &args,
                        const std::string &input = "") const {
    testsupport::RunOptions options;
    options.input = input;
    options.environment = {{"TAVRO_REGISTRY_DIR", registry()}};
    return testsupport::run_program_with_file_size_limit(bytes, program, args, options);
  }

  // The names in a folder, without sizes or times.
  static std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
      names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  TempDir out;
};

// An export larger than the limit, to a new file and over an old one: each
// fails naming the file, and the folder holds what it held. Through the
// standard output redirected to a file it fails too.
TEST_F(RegFileSizeLimit, AnExportPastTheLimitFailsAndLeavesTheTargetAsItWas) {
  RunResult grown = run({"import", "-"}, "TAVRO Registry 1\n[HKCU\\Software\\Big]\n" + big_value(2000));
  ASSERT_EQ(grown.status, 0) << grown.err;
  const std::string old_file = out.file("old.reg");
  testsupport::write_file(old_file, "old");
  const std::vector<std::string> names = names_in(out.path());
  for (const std::string &target : {out.file("new.reg"), old_file}) {
    SCOPED_TRACE(target);
    RunResult r = run_limited(1000, TAVRO_REG_TOOL, {"export", target});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tavro-reg: " + target + " cannot be written: File too large (error 223)\n");
    EXPECT_EQ(names_in(out.path()), names);
    EXPECT_EQ(testsupport::read_file(old_file), "old");
  }
  RunResult redirected = run_limited(
      1000, "/bin/sh", {"-c", "exec \"$0\" export > \"$1\"", TAVRO_REG_TOOL, out.file("redirected.reg")});
  EXPECT_EQ(redirected.status, 1) << redirected.err;
  EXPECT_EQ(redirected.err, "tavro-reg: the standard output: File too large (error 223)\n");
  // Within the limit the same export is written.
  RunResult whole = run_limited(1 << 20, TAVRO_REG_TOOL, {"export", old_file});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(testsupport::read_file(old_file).find("[HKEY_CURRENT_USER\\Software\\Big]"), std::string::npos);
}

// An import that would take a hive past the limit fails naming the hive,
// and the registry is as it was: the machine hive's new copy is dropped,
// the user hive's transaction rolled back, and neither leaves a file.
TEST_F(RegFileSizeLimit, AnImportThatTakesAHivePastTheLimitChangesNothing) {
  constexpr std::uint64_t kLimit = 128 * 1024;
  for (const char *hive : {"machine.db", "user.db"})
    ASSERT_LT(fs::file_size(dir.file("registry/") + hive), kLimit) << hive;
  struct Case {
    const char *key;
    std::string named;
  } cases[] = {
      {"HKLM\\SOFTWARE\\New", "tavro-reg: -: the machine hive: File too large (error 223)\n"},
      {"HKCU\\Software\\New", "tavro-reg: -: the user hive: File too large (error 223)\n"},
  };
  const std::string text_end = big_value(256 * 1024);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    const std::vector<std::string> names = names_in(registry());
    const RunResult before = run({"export"});
    ASSERT_EQ(before.status, 0) << before.err;
    const std::string text = std::string("TAVRO Registry 1\n[") + c.key + "]\n" + text_end;
    RunResult r = run_limited(kLimit, TAVRO_REG_TOOL, {"import", "-"}, text);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.named);
    EXPECT_EQ(names_in(registry()), names);
    EXPECT_EQ(run({"export"}).out, before.out);
    // Without the limit the same import is taken.
    RunResult taken = run({"import", "-"}, text);
    EXPECT_EQ(taken.status, 0) << taken.err;
  }
}

} // namespace

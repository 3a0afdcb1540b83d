// tavro-reg when it refuses: a command line it refuses leaves the registry
// as it was, and a hive it may not use is named with the cause, once, on
// one line. Run by the test's user and, as root, by another user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// tavro-reg on one registry folder, run by the test's user or by nobody.
struct Tool {
  std::string folder;
  bool as_nobody = false;

  RunResult run(const std::vector<std::string> &args, const std::optional<std::string> &input = {}) const {
    testsupport::RunOptions options;
    options.input = input;
    options.environment = {{"TAVRO_REGISTRY_DIR", folder}};
    return as_nobody ? testsupport::run_program_as_nobody(TAVRO_REG_TOOL, args, options)
                     : testsupport::run_program(TAVRO_REG_TOOL, args, options);
  }
};

// text with every copy of the registry folder's path written FOLDER, so
// that an expected message does not depend on where the folder lies.
std::string with_folder_named(std::string text, const std::string &folder) {
  for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
    text.replace(at, folder.size(), "FOLDER");
  return text;
}

// A folder "registry" in a temporary folder that other users can reach,
// given to nobody when owner_is_nobody.
class RegistryFolder {
public:
  explicit RegistryFolder(bool owner_is_nobody = false) {
    EXPECT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(path().c_str(), 0755), 0);
    if (owner_is_nobody) {
      EXPECT_EQ(::chown(path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    }
  }
  std::string path() const { return dir_.file("registry"); }
  std::string file(const std::string &name) const { return path() + "/" + name; }

  // Fills the folder with a copy of what another one holds, owned by the
  // folder's owner.
  void copy_from(const RegistryFolder &other) const {
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    std::filesystem::copy(other.path(), path(), std::filesystem::copy_options::recursive);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), st.st_uid, st.st_gid), 0) << entry.path();
  }

private:
  TempDir dir_;
};

// The registry's export and the folder's listing: both stay the same when
// a command changes nothing.
std::string registry_state(const Tool &tool) {
  std::string listing = testsupport::folder_listing(tool.folder);
  RunResult exported = tool.run({"export"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  return listing + "---\n" + exported.out;
}

// Every writing command refused for its command line, or failing on what it
// reads, leaves the export and the folder as they were: add checks its type
// and data before it makes the key, delete and import before they write.
TEST(RegRefusals, ACommandThatIsRefusedChangesNothing) {
  const std::string bad_text = "TAVRO Registry 1\n[HKLM\\SOFTWARE\\Kept\\New]\n\"a\"=dword:00000001\n"
                               "[HKCU\\Software\\Kept]\n\"v\"=hex:zz\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    std::string message; // a part of the error output
  } cases[] = {
      {{"add", "HKLM\\SOFTWARE\\P1", "--value", "d", "--type", "REG_DWORD", "--data", "-1"},
       {},
       2,
       "bad number for REG_DWORD: -1"},
      {{"add", "HKLM\\SOFTWARE\\P1", "--value", "d", "--type", "REG_FOO"}, {}, 2, "unknown type REG_FOO"},
      {{"add", "HKLM\\SOFTWARE\\P1", "--value", "d", "--type", "REG_QWORD", "--data", "zz"},
       {},
       2,
       "bad number for REG_QWORD: zz"},
      {{"add", "HKLM\\SOFTWARE\\P1", "--value", "d", "--type", "REG_BINARY", "--data", "123"},
       {},
       2,
       "two digits per byte"},
      // One past the largest DWORD.
      {{"add", "HKLM\\SOFTWARE\\P1", "--value", "d", "--type", "REG_DWORD", "--data", "4294967296"},
       {},
       2,
       "bad number for REG_DWORD: 4294967296"},
      {{"add", "HKCU\\Software\\P1", "--value", "d", "--type", "REG_DWORD"},
       {},
       2,
       "bad number for REG_DWORD"},
      // Data without a value to put it in is not dropped silently.
      {{"add", "HKCU\\Software\\P1", "--data", "1"}, {}, 2, "--type and --data need --value"},
      {{"add", "HKCU\\Software\\P1", "--type", "REG_SZ"}, {}, 2, "--type and --data need --value"},
      {{"add", "HKXX\\Software\\P1"}, {}, 2, "not a key: HKXX\\Software\\P1"},
      {{"delete"}, {}, 2, "delete needs a KEY"},
      {{"delete", "HKLM", "--tree"}, {}, 2, "delete --tree needs a key below a root"},
      {{"delete", "HKLM\\SOFTWARE\\Kept", "--bogus"}, {}, 2, "unknown option --bogus"},
      {{"--view", "16", "delete", "HKLM\\SOFTWARE\\Kept"}, {}, 2, "--view takes 32 or 64"},
      {{"delete", "HKCU\\Software\\Kept", "--value", "missing"}, {}, 1, "(error 2)"},
      // A key with sub-keys goes only with --tree.
      {{"delete", "HKLM\\SOFTWARE"}, {}, 1, "HKLM\\SOFTWARE: "},
      {{"import"}, {}, 2, "import needs a FILE"},
      {{"import", "-"}, bad_text, 1, "-: line 5: "},
      {{"import", "-"}, "TAVRO Registry 9\n[HKCU\\Software\\Other]\n", 1, "-: line 1: "},
  };
  for (bool as_nobody : {false, true}) {
    SCOPED_TRACE(as_nobody ? "run by nobody" : "run by the test's user");
    TAVRO_REQUIRE_ROW(!as_nobody || ::geteuid() == 0, "root, to run the tool as another user");
    TAVRO_REQUIRE_ROW(!as_nobody || testsupport::others_can_reach(RegistryFolder().path()),
                      "a temporary folder other users can reach");
    // Both hives, made by the runner; each case gets a copy of its own.
    RegistryFolder made_by_runner(as_nobody);
    for (const char *key : {"HKLM\\SOFTWARE\\Kept", "HKCU\\Software\\Kept"}) {
      RunResult made =
          Tool{made_by_runner.path(), as_nobody}.run({"add", key, "--value", "v", "--data", "kept"});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    for (const Case &c : cases) {
      std::string command;
      for (const std::string &arg : c.args)
        command += arg + " ";
      SCOPED_TRACE(command);
      RegistryFolder folder(as_nobody);
      folder.copy_from(made_by_runner);
      Tool tool{folder.path(), as_nobody};
      const std::string before = registry_state(tool);
      ASSERT_NE(before.find("[HKEY_CURRENT_USER\\Software\\Kept]\n\"v\"=\"kept\""), std::string::npos)
          << before;
      ASSERT_NE(before.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n\"v\"=\"kept\""), std::string::npos)
          << before;
      RunResult r = tool.run(c.args, c.input);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(registry_state(tool), before);
    }
  }
}

// Root told that a hive file is another user's, not that it is damaged: the
// registry refuses it for its owner, and every command names the file and
// that cause. A machine hive of root's is one every user reads.
TEST(RegRefusals, AHiveFileOfAnotherUsersIsNamedAsSuch) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to give a hive file to another user");
  TAVRO_REQUIRE(testsupport::others_can_reach(RegistryFolder().path()),
                "a temporary folder other users can reach");
  const std::string machine_text = "TAVRO Registry 1\n[HKLM\\SOFTWARE\\New]\n";
  struct Case {
    const char *given_away; // the hive file given to nobody ("": none)
    bool as_nobody;
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    std::string err;
  } cases[] = {
      {"machine.db",
       false,
       {"query", "HKLM\\SOFTWARE"},
       {},
       1,
       "tavro-reg: HKLM\\SOFTWARE: FOLDER/machine.db belongs to another user (error 5)\n"},
      {"machine.db",
       false,
       {"export"},
       {},
       1,
       "tavro-reg: export: FOLDER/machine.db belongs to another user (error 5)\n"},
      {"machine.db",
       false,
       {"add", "HKLM\\SOFTWARE\\New"},
       {},
       1,
       "tavro-reg: HKLM\\SOFTWARE\\New: FOLDER/machine.db belongs to another user (error 5)\n"},
      {"machine.db",
       false,
       {"import", "-"},
       machine_text,
       1,
       "tavro-reg: -: the machine hive: FOLDER/machine.db belongs to another user (error 5)\n"},
      {"user.db",
       false,
       {"query", "HKCU\\Software"},
       {},
       1,
       "tavro-reg: HKCU\\Software: FOLDER/user.db belongs to another user (error 5)\n"},
      {"user.db",
       false,
       {"export", "HKCU"},
       {},
       1,
       "tavro-reg: HKCU: FOLDER/user.db belongs to another user (error 5)\n"},
      // Another user beside root's hives: root's machine hive is read, root's
      // user hive is refused for its owner.
      {"", true, {"query", "HKLM\\SOFTWARE\\Kept", "--value", "v"}, {}, 0, ""},
      {"",
       true,
       {"query", "HKCU\\Software"},
       {},
       1,
       "tavro-reg: HKCU\\Software: FOLDER/user.db belongs to another user (error 5)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.given_away) + " " + c.args[0] + (c.as_nobody ? " by nobody" : " by root"));
    RegistryFolder folder;
    Tool root{folder.path(), false};
    for (const char *key : {"HKLM\\SOFTWARE\\Kept", "HKCU\\Software\\Kept"}) {
      RunResult made = root.run({"add", key, "--value", "v", "--data", "kept"});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    if (c.given_away[0] != 0) {
      ASSERT_EQ(::chown(folder.file(c.given_away).c_str(), testsupport::kNobodyId, testsupport::kNobodyId),
                0);
    }
    const std::string before = testsupport::folder_listing(folder.path());
    RunResult r = Tool{folder.path(), c.as_nobody}.run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(with_folder_named(r.err, folder.path()), c.err);
    EXPECT_EQ(testsupport::folder_listing(folder.path()), before);
  }
}

// An import the user may not make says which hive refused it and why, once,
// on one line; a bad line is named with its fault alone. The registry folder
// is one the user may not write: root's, run by nobody; else the user's own
// made read-only.
TEST(RegRefusals, AnImportErrorIsOneLineWithItsReasonOnce) {
  const bool as_nobody = ::geteuid() == 0;
  TAVRO_REQUIRE(!as_nobody || testsupport::others_can_reach(RegistryFolder().path()),
                "a temporary folder other users can reach");
  const std::string machine = "[HKLM\\SOFTWARE\\New]\n\"a\"=dword:00000001\n";
  const std::string user = "[HKCU\\Software\\New]\n\"a\"=dword:00000001\n";
  struct Case {
    const char *why;
    bool hives_made; // the folder's owner made both hives first
    std::string text;
    std::string err;
  } cases[] = {
      {"no machine hive yet", false, machine,
       "tavro-reg: -: the machine hive: Permission denied (error 5)\n"},
      {"no user hive yet", false, user, "tavro-reg: -: the user hive: Permission denied (error 5)\n"},
      {"both hives: the machine hive is named first", false, user + machine,
       "tavro-reg: -: the machine hive: Permission denied (error 5)\n"},
      {"the owner's machine hive", true, machine,
       "tavro-reg: -: the machine hive: Permission denied (error 5)\n"},
      {"a bad line", true, user + "\"b\"=dword:zz\n",
       "tavro-reg: -: line 4: bad hexadecimal number (error 87)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    RegistryFolder folder;
    Tool owner{folder.path(), false};
    if (c.hives_made) {
      for (const char *key : {"HKLM\\SOFTWARE\\Kept", "HKCU\\Software\\Kept"}) {
        RunResult made = owner.run({"add", key, "--value", "v", "--data", "kept"});
        ASSERT_EQ(made.status, 0) << made.err;
      }
    }
    ASSERT_EQ(::chmod(folder.path().c_str(), as_nobody ? 0755 : 0555), 0);
    const std::string before = testsupport::folder_listing(folder.path());
    RunResult r = Tool{folder.path(), as_nobody}.run({"import", "-"}, "TAVRO Registry 1\n" + c.text);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(with_folder_named(r.err, folder.path()), c.err);
    EXPECT_EQ(testsupport::folder_listing(folder.path()), before);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  }
}

} // namespace

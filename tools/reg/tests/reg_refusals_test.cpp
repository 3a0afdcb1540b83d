// tavro-reg when it refuses: a command line it refuses leaves the registry
// as it was, and a hive it may not use is named with the cause, once, on
// one line. Run by the test's user and, as root, by another user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/tools/sha256.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// tavro-reg on one registry folder, run by the test's user or by nobody,
// in the test's folder or in working_folder.
struct Tool {
  std::string folder;
  bool as_nobody = false;
  std::string working_folder{};

  RunResult run(const std::vector<std::string> &args, const std::optional<std::string> &input = {},
                std::function<void(const std::string &)> output_arrived = {}) const {
    testsupport::RunOptions options;
    options.input = input;
    options.environment = {{"TAVRO_REGISTRY_DIR", folder}};
    options.time_limit_ms =
        static_cast<std::uint32_t>(testsupport::run_limit(std::chrono::seconds(20)).count());
    options.output_arrived = std::move(output_arrived);
    std::string program = TAVRO_REG_TOOL;
    std::vector<std::string> all = args;
    if (!working_folder.empty()) {
      all.insert(all.begin(), {"--chdir=" + working_folder, program});
      program = "/usr/bin/env";
    }
    return as_nobody ? testsupport::run_program_as_nobody(program, all, options)
                     : testsupport::run_program(program, all, options);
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

// Each command takes the words and options its usage shows and no others:
// a further word, an option of another command or one given twice is
// refused and named, where it used to be dropped or acted on, and nothing
// is changed or written (the tool runs in a folder of its own, where a
// mistyped key would have become a file). One command line of each command
// that is taken shows what it does.
TEST(RegRefusals, EachCommandTakesOnlyTheWordsAndOptionsOfItsUsage) {
  TempDir working;
  testsupport::write_file(working.file("i1.reg"), "TAVRO Registry 1\n[HKLM\\SOFTWARE\\I1]\n");
  testsupport::write_file(working.file("i2.reg"), "TAVRO Registry 1\n[HKLM\\SOFTWARE\\I2]\n");
  RegistryFolder made;
  for (const char *key : {"HKLM\\SOFTWARE\\A", "HKLM\\SOFTWARE\\B"}) {
    RunResult added = Tool{made.path()}.run({"add", key, "--value", "v", "--data", "kept"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  const std::string a_key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"v\"=\"kept\"\n";
  const std::string b_key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\B]\n\"v\"=\"kept\"\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;             // a part of the error output
    std::string out{};           // a part of the standard output, or of the file written
    std::string written{};       // the file the run writes in its folder ("": none)
    std::string gained{};        // a part of the export after the run ("": none)
    std::string lost{};          // a part of the export before the run that is gone after ("": none)
    bool change_below_a = false; // the test adds a key below A once the run prints "watching"
  } cases[] = {
      // Used to store "name"="two".
      {{"add", "HKLM\\SOFTWARE\\X", "--value", "name", "--data", "two", "words"},
       2,
       "add does not take a further word: words"},
      {{"add", "HKLM\\SOFTWARE\\X", "--tree", "--recursive", "--subtree"}, 2, "add does not take --tree"},
      {{"add", "HKLM\\SOFTWARE\\X", "--value", "n", "--data", "1", "--value", "m"}, 2, "--value given twice"},
      {{"add", "HKLM\\SOFTWARE\\X", "--value", "name", "--data", "two"},
       0,
       "",
       "",
       "",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"name\"=\"two\"\n"},
      // Used to delete A and leave B.
      {{"delete", "HKLM\\SOFTWARE\\A", "HKLM\\SOFTWARE\\B"},
       2,
       "delete does not take a further word: HKLM\\SOFTWARE\\B"},
      // --data where --value was meant used to delete the key with its values.
      {{"delete", "HKLM\\SOFTWARE\\A", "--type", "REG_DWORD", "--data", "7"},
       2,
       "delete does not take --type"},
      {{"delete", "HKLM\\SOFTWARE\\A", "--recursive"}, 2, "delete does not take --recursive"},
      {{"delete", "HKLM\\SOFTWARE\\B"}, 0, "", "", "", "", b_key},
      // Used to import i1.reg only.
      {{"import", "i1.reg", "i2.reg"}, 2, "import does not take a further word: i2.reg"},
      {{"import", "i1.reg", "--value", "v"}, 2, "import does not take --value"},
      {{"import", "i1.reg"}, 0, "", "", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\I1]\n"},
      {{"query", "HKLM\\SOFTWARE\\A", "HKLM\\SOFTWARE\\B"},
       2,
       "query does not take a further word: HKLM\\SOFTWARE\\B"},
      {{"query", "HKLM\\SOFTWARE\\A", "--tree"}, 2, "query does not take --tree"},
      {{"query", "HKLM\\SOFTWARE\\A", "--value", "v"}, 0, "", "\"v\"=\"kept\"\n"},
      // A mistyped root used to export everything to a file of that name.
      {{"export", "HKCX\\Software"}, 2, "not a key: HKCX\\Software"},
      {{"export", "HKLM\\SOFTWARE\\A", "a.reg", "more"}, 2, "export does not take a further word: more"},
      {{"export", "a.reg", "more"}, 2, "export does not take a further word: more"},
      {{"export", "HKLM\\SOFTWARE\\A", "--data", "x"}, 2, "export does not take --data"},
      {{"export", "HKLM\\SOFTWARE\\A", "a.reg"}, 0, "", a_key, "a.reg"},
      // The refused watches used to wait for a change that never came.
      {{"watch", "HKLM\\SOFTWARE\\A", "HKLM\\SOFTWARE\\B"},
       2,
       "watch does not take a further word: HKLM\\SOFTWARE\\B"},
      {{"watch", "HKLM\\SOFTWARE\\A", "--recursive"}, 2, "watch does not take --recursive"},
      {{"watch", "HKLM\\SOFTWARE\\A", "--subtree"},
       0,
       "",
       "watching\nchanged\n",
       "",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Below]\n",
       "",
       true},
  };
  const std::string working_before = testsupport::folder_listing(working.path());
  for (const Case &c : cases) {
    std::string command;
    for (const std::string &arg : c.args)
      command += arg + " ";
    SCOPED_TRACE(command);
    RegistryFolder folder;
    folder.copy_from(made);
    Tool tool{folder.path(), false, working.path()};
    const std::string before = registry_state(tool);
    ASSERT_NE(before.find(a_key), std::string::npos) << before;
    ASSERT_NE(before.find(b_key), std::string::npos) << before;
    bool changed = false;
    RunResult r = tool.run(c.args, {}, [&](const std::string &out) {
      if (!c.change_below_a || changed || out.find("watching\n") == std::string::npos)
        return;
      changed = true;
      Tool{folder.path()}.run({"add", "HKLM\\SOFTWARE\\A\\Below"});
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(registry_state(tool), before);
      EXPECT_EQ(testsupport::folder_listing(working.path()), working_before);
      continue;
    }
    std::string written = c.written.empty() ? r.out : testsupport::read_file(working.file(c.written));
    EXPECT_NE(written.find(c.out), std::string::npos) << written;
    std::string after = registry_state(tool);
    EXPECT_NE(after.find(c.gained), std::string::npos) << after;
    if (!c.lost.empty()) {
      EXPECT_EQ(after.find(c.lost), std::string::npos) << after;
    }
    if (!c.written.empty())
      std::filesystem::remove(working.file(c.written));
    EXPECT_EQ(testsupport::folder_listing(working.path()), working_before);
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

// The registry folder byte for byte: its listing (names, sizes, inodes,
// times) and the SHA-256 of every file's bytes.
std::string registry_bytes(const std::string &folder) {
  std::string all = testsupport::folder_listing(folder);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      all += entry.path().filename().string() + " " +
             tools::sha256_hex(testsupport::read_file(entry.path().string())) + "\n";
  return all;
}

// Every command reads a key the same way, the registry's way: a key that
// query refuses (an empty name, as a doubled backslash makes) is refused by
// every command, delete --tree included, which used to split the path
// itself and deleted HKLM\SOFTWARE for HKLM\\SOFTWARE; nothing changes. A
// key with a backslash at its end is the key itself for every command.
TEST(RegKeyPaths, EveryCommandReadsAKeyTheSameWay) {
  RegistryFolder made;
  for (const char *key : {"HKLM\\SOFTWARE\\Kept", "HKCU\\Software\\T\\Sub"}) {
    RunResult added = Tool{made.path()}.run({"add", key, "--value", "v", "--data", "kept"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  const std::vector<std::vector<std::string>> commands = {
      {"query"},
      {"query", "--recursive"},
      {"add"},
      {"add", "--value", "w", "--data", "x"},
      {"delete"},
      {"delete", "--value", "v"},
      {"delete", "--tree"},
      {"export"},
  };
  auto command_line = [](std::vector<std::string> command, const std::string &key) {
    command.insert(command.begin() + 1, key);
    return command;
  };
  for (const char *key :
       {"HKLM\\\\SOFTWARE", "HKLM\\\\SOFTWARE\\Kept", "HKCU\\Software\\T\\\\Sub", "HKLM\\\\"}) {
    for (const std::vector<std::string> &command : commands) {
      std::vector<std::string> args = command_line(command, key);
      SCOPED_TRACE(args[0] + " " + key + (args.size() > 2 ? " " + args[2] : ""));
      RegistryFolder folder;
      folder.copy_from(made);
      const std::string before = registry_bytes(folder.path());
      RunResult r = Tool{folder.path()}.run(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(std::string(key) + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("(error 87)"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(registry_bytes(folder.path()), before);
    }
  }
  // KEY\ and KEY: the same outcome, output and registry afterwards.
  for (const std::vector<std::string> &command : commands) {
    std::vector<std::string> plain = command_line(command, "HKCU\\Software\\T");
    std::vector<std::string> slashed = command_line(command, "HKCU\\Software\\T\\");
    SCOPED_TRACE(plain[0] + (plain.size() > 2 ? " " + plain[2] : ""));
    RegistryFolder first, second;
    first.copy_from(made);
    second.copy_from(made);
    RunResult a = Tool{first.path()}.run(plain);
    RunResult b = Tool{second.path()}.run(slashed);
    EXPECT_EQ(a.status, b.status) << a.err << b.err;
    EXPECT_EQ(a.out, b.out);
    const std::string after = Tool{second.path()}.run({"export"}).out;
    EXPECT_EQ(Tool{first.path()}.run({"export"}).out, after);
    if (plain[0] == "delete" && plain.size() == 3 && plain[2] == "--tree") {
      EXPECT_EQ(b.status, 0) << b.err;
      EXPECT_EQ(after.find("Software\\T"), std::string::npos) << after;
      EXPECT_NE(after.find("SOFTWARE\\Kept"), std::string::npos) << after;
    }
  }
  // Only a bare root is refused by delete --tree, with one message.
  for (const char *root : {"HKLM", "HKLM\\", "HKEY_CURRENT_USER\\"}) {
    SCOPED_TRACE(root);
    RegistryFolder folder;
    folder.copy_from(made);
    const std::string before = registry_bytes(folder.path());
    RunResult r = Tool{folder.path()}.run({"delete", root, "--tree"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tavro-reg: delete --tree needs a key below a root");
    EXPECT_EQ(registry_bytes(folder.path()), before);
  }
}

} // namespace

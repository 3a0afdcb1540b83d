// tavro-reg run as a separate process against a temporary registry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/thread.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace {

using namespace platform;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

using Result = testsupport::RunResult;

class RegTool : public ::testing::Test {
protected:
  // SetUp points the tool at `dir` before each test body runs. A test that moves to another
  // registry calls use_registry again, and its last setting holds until TearDown.
  void SetUp() override { use_registry(dir); }
  // Unsetting the variable keeps this test's folder from being inherited by a later test or by a
  // process started after it.
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }

  // The overwrite flag 1 replaces any earlier setting, which is how a test moves to a second
  // registry part way through. Tests that mix tool runs with registry calls made in this process
  // rely on both reaching the folder this variable names.
  static void use_registry(const TempDir &d) { ::setenv("TAVRO_REGISTRY_DIR", d.path().c_str(), 1); }

  // Runs the tool with the arguments and returns its exit status and output.
  testsupport::RunResult run(const std::vector<std::string> &args) {
    // Every run is a separate process, so state carries from one run to the next only through the
    // registry folder.
    return testsupport::run_program(TAVRO_REG_TOOL, args);
  }

  // `dir` is the test's registry. `scratch` holds the files the tool reads or writes, kept apart
  // so that an export file never changes the registry folder's listing.
  TempDir dir;
  TempDir scratch;
};

// Each case overwrites the same value "v", so every query prints just that one line. The query
// names the root in its long form and the value as "V", so the tool must treat HKCU and
// HKEY_CURRENT_USER as one root and match value names regardless of case.
TEST_F(RegTool, AddsQueriesAndDeletesValuesOfEveryType) {
  // `add` holds the type and data options for the add command, and `line` is the exact query
  // output. For example, DWORD 0x1f prints as eight hex digits, dword:0000001f, while QWORD 5
  // prints as sixteen.
  struct Case {
    std::vector<std::string> add;
    std::string line;
  } cases[] = {
      {{"--type", "REG_DWORD", "--data", "0x1f"}, "\"v\"=dword:0000001f\n"},
      {{"--data", "hello"}, "\"v\"=\"hello\"\n"},
      {{"--type", "REG_EXPAND_SZ", "--data", "$HOME/x"}, "\"v\"=expand:\"$HOME/x\"\n"},
      {{"--type", "REG_MULTI_SZ", "--data", "a.pls\\0b.pls"}, "\"v\"=multi:\"a.pls\",\"b.pls\"\n"},
      {{"--type", "REG_QWORD", "--data", "5"}, "\"v\"=qword:0000000000000005\n"},
      {{"--type", "REG_BINARY", "--data", "01ff"}, "\"v\"=hex:01,ff\n"},
      {{"--type", "REG_NONE", "--data", ""}, "\"v\"=hex(0):\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"add", "HKCU\\Software\\Tool", "--value", "v"};
    args.insert(args.end(), c.add.begin(), c.add.end());
    Result added = run(args);
    // ASSERT stops the test on a failed add, since the query that follows would then check
    // nothing.
    ASSERT_EQ(added.status, 0) << added.err;
    Result queried = run({"query", "HKEY_CURRENT_USER\\Software\\Tool", "--value", "V"});
    EXPECT_EQ(queried.status, 0) << queried.err;
    EXPECT_EQ(queried.out, c.line);
  }
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Tool", "--value", "v"}).status, 0);
  Result missing = run({"query", "HKCU\\Software\\Tool", "--value", "v"});
  // Once the value is deleted, querying it fails with status 1 and an error text carrying "(error
  // 2)".
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("(error 2)"), std::string::npos) << missing.err;
  // Data that does not parse for its type, here "x" as a DWORD, is a usage fault with status 2,
  // unlike the status 1 of a failed registry operation.
  EXPECT_EQ(run({"add", "HKCU\\Software\\Tool", "--value", "n", "--type", "REG_DWORD", "--data", "x"}).status,
            2);
}

TEST_F(RegTool, DeletesKeysAndTreesAndQueriesRecursively) {
  // Adding to a path creates every missing key on the way: Tree, A and B. The empty value name is
  // the key's default value, which the query prints as @=.
  ASSERT_EQ(run({"add", "HKCU\\Software\\Tree\\A\\B", "--value", "", "--data", "leaf"}).status, 0);
  Result shallow = run({"query", "HKCU\\Software\\Tree"});
  // A plain query prints the key and one header per direct subkey, so neither B nor its value
  // appears.
  EXPECT_EQ(shallow.out, "[HKEY_CURRENT_USER\\Software\\Tree]\n\n[HKEY_CURRENT_USER\\Software\\Tree\\A]\n");
  Result deep = run({"query", "HKCU\\Software\\Tree", "--recursive"});
  // With --recursive, every key below follows, each block ending in a blank line with its value
  // lines under its header.
  EXPECT_EQ(deep.out, "[HKEY_CURRENT_USER\\Software\\Tree]\n\n[HKEY_CURRENT_USER\\Software\\Tree\\A]\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Tree\\A\\B]\n@=\"leaf\"\n\n");
  Result refused = run({"delete", "HKCU\\Software\\Tree"});
  // Deleting a key that has subkeys is refused without --tree, with status 1 and "(error 5)". With
  // --tree, the whole branch goes and a later query of it fails.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("(error 5)"), std::string::npos) << refused.err;
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Tree", "--tree"}).status, 0);
  EXPECT_EQ(run({"query", "HKCU\\Software\\Tree"}).status, 1);
}

TEST_F(RegTool, ThirtyTwoBitViewRedirectsSoftware) {
  // Under the 32-bit view, HKLM\Software\Vendor is stored as Software\WOW6432Node\Vendor. The
  // default and 64-bit views do not find it under its own path, while the 32-bit view and the
  // WOW6432Node path do.
  ASSERT_EQ(run({"--view", "32", "add", "HKLM\\Software\\Vendor"}).status, 0);
  EXPECT_EQ(run({"query", "HKLM\\Software\\Vendor"}).status, 1);
  EXPECT_EQ(run({"--view", "64", "query", "HKLM\\Software\\Vendor"}).status, 1);
  EXPECT_EQ(run({"--view", "32", "query", "HKLM\\Software\\Vendor"}).status, 0);
  EXPECT_EQ(run({"query", "HKLM\\Software\\WOW6432Node\\Vendor"}).status, 0);
  // A view of 16 is refused as a usage error, status 2.
  EXPECT_EQ(run({"--view", "16", "query", "HKLM\\Software"}).status, 2);
}

TEST_F(RegTool, ExportImportIntoAnEmptyRegistryAndExportGiveTheSameBytes) {
  // The adds cover a DWORD, a value written through the 32-bit view, a class key with a default
  // value, a multi-string, and a key with no values.
  const std::vector<std::vector<std::string>> adds = {
      {"add", "HKLM\\Software\\Tavro\\TAVRO 2 Voice", "--value", "GUI lang", "--type", "REG_DWORD", "--data",
       "1045"},
      {"--view", "32", "add", "HKLM\\Software\\Tavro\\Voice", "--value", "VoiceData", "--data",
       "/opt/tavro/v.vox"},
      {"add", "HKCR\\CLSID\\{5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE}\\InprocServer32", "--value", "", "--data",
       "/x.so"},
      {"add", "HKCU\\Software\\Tavro", "--value", "GlobalPLS", "--type", "REG_MULTI_SZ", "--data", "a\\0b"},
      {"add", "HKCU\\Software\\Tavro\\Empty"},
  };
  for (const auto &a : adds)
    ASSERT_EQ(run(a).status, 0);
  // Data that only the hexadecimal form gives back: a text without its
  // terminator, a short DWORD, a type of our own.
  RegKey *k = nullptr;
  // These calls run in this process and reach the registry that SetUp named. u"ab" with length 4
  // is two UTF-16 units with no terminator, the DWORD has 2 bytes instead of 4, and 0x1234 is a
  // type the tool's add has no name for.
  ASSERT_EQ(reg_open_key(kHkeyCurrentUser, "Software\\Tavro", kKeyAllAccess, &k), 0u);
  ASSERT_EQ(reg_set_value(k, u"Raw", kRegSz, u"ab", 4), 0u);
  ASSERT_EQ(reg_set_value(k, u"Short", kRegDword, "\x01\x02", 2), 0u);
  ASSERT_EQ(reg_set_value(k, u"Own", 0x1234, "\x00", 1), 0u);
  reg_close_key(k);

  std::string first = scratch.file("first.reg");
  // Export with a file argument writes to that file; without one it writes to standard output, and
  // both must hold the same bytes. rfind(prefix, 0) == 0 is a starts-with test on the header and
  // the first root.
  ASSERT_EQ(run({"export", first}).status, 0);
  EXPECT_EQ(run({"export"}).out, read_file(first));
  EXPECT_EQ(read_file(first).rfind("TAVRO Registry 1\n\n[HKEY_CLASSES_ROOT]\n", 0), 0u);

  TempDir empty;
  // Importing into a new, empty folder builds the registry from the text alone, so equal bytes on
  // the second export show that nothing was lost, reordered or reformatted.
  use_registry(empty);
  Result imported = run({"import", first});
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::string second = scratch.file("second.reg");
  ASSERT_EQ(run({"export", second}).status, 0);
  EXPECT_EQ(read_file(second), read_file(first));

  // One key alone.
  Result one = run({"export", "HKCU\\Software\\Tavro\\Empty"});
  // Exporting one key writes the header and that key alone. Empty has no values and no subkeys, so
  // its block is just a header line and a blank line.
  EXPECT_EQ(one.out, "TAVRO Registry 1\n\n[HKEY_CURRENT_USER\\Software\\Tavro\\Empty]\n\n");
}

// Reading makes no registry: query and export on an empty folder and on a
// registry without a user hive leave the folder as it was, and read the
// missing hive as an empty one.
TEST_F(RegTool, ReadingLeavesTheRegistryFolderAsItWas) {
  TempDir machine_only;
  use_registry(machine_only);
  // This registry holds only machine data. The assert below shows that a write to HKLM leaves the
  // user hive's file uncreated.
  ASSERT_EQ(run({"add", "HKLM\\SOFTWARE\\Kept", "--value", "v", "--data", "x"}).status, 0);
  ASSERT_FALSE(std::filesystem::exists(machine_only.file("user.db")));
  struct Case {
    const char *what;
    const TempDir &folder;
    int machine_query; // the status of a query of HKLM\SOFTWARE
  } cases[] = {{"an empty folder", dir, 1}, {"no user hive", machine_only, 0}};
  for (const Case &c : cases) {
    use_registry(c.folder);
    // The listing is taken once per folder, and every read below must leave it unchanged, so no
    // query or export may create a hive file.
    const std::string before = testsupport::folder_listing(c.folder.path().string());
    struct Read {
      std::vector<std::string> args;
      int status;
      std::string part; // a part of the output ("": no output)
    } reads[] = {
        {{"query", "HKLM\\SOFTWARE"},
         c.machine_query,
         c.machine_query == 0 ? "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n" : ""},
        {{"query", "HKCU\\Software"}, 1, ""},
        {{"query", "HKCU"}, 0, "[HKEY_CURRENT_USER]\n\n"},
        {{"export", "HKCU"}, 0, "TAVRO Registry 1\n\n[HKEY_CURRENT_USER]\n\n"},
        {{"export"}, 0, "[HKEY_CURRENT_USER]\n\n[HKEY_LOCAL_MACHINE]\n"},
    };
    for (const Read &r : reads) {
      Result ran = run(r.args);
      EXPECT_EQ(ran.status, r.status) << c.what << ": " << r.args[0] << " " << ran.err;
      // An empty part means standard output must be empty, as for a failed query.
      if (r.part.empty())
        EXPECT_EQ(ran.out, "") << c.what;
      else
        EXPECT_NE(ran.out.find(r.part), std::string::npos) << c.what << ": " << ran.out;
      EXPECT_EQ(testsupport::folder_listing(c.folder.path().string()), before) << c.what << ": " << r.args[0];
    }
  }
}

TEST_F(RegTool, BadImportLineIsNamedAndNothingChanges) {
  ASSERT_EQ(run({"add", "HKCU\\Software\\Kept", "--value", "v", "--data", "old"}).status, 0);
  std::string before = run({"export"}).out;
  std::string text = scratch.file("bad.reg");
  write_file(text, "TAVRO Registry 1\n[HKEY_CURRENT_USER\\Software\\Kept]\n\"v\"=\"new\"\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\New]\n\"n\"=dword:\n");
  Result r = run({"import", text});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.reg: line 5: "), std::string::npos) << r.err;
  EXPECT_EQ(run({"export"}).out, before);
}

// A registry text as keys and their value lines, in order: the roots an
// export of everything always writes, then every "[key]" line of the text
// with the value lines below it. The first line (the header) is skipped.
std::map<std::string, std::vector<std::string>> keys_and_values(const std::string &text) {
  // The three roots are seeded so that a cut text lacking them still compares equal to an export
  // of everything. The map orders keys by their text, and only the order of values within a key is
  // kept.
  std::map<std::string, std::vector<std::string>> out = {
      {"[HKEY_CLASSES_ROOT]", {}}, {"[HKEY_CURRENT_USER]", {}}, {"[HKEY_LOCAL_MACHINE]", {}}};
  std::vector<std::string> *values = nullptr;
  // Starting at the first line feed skips the header line. A text with no line feed adds nothing
  // beyond the roots.
  std::size_t at = text.find('\n');
  // `at + 1 < text.size()` ends the loop when the last line feed closes the text, instead of
  // reading an empty line past it.
  while (at != std::string::npos && at + 1 < text.size()) {
    std::size_t end = text.find('\n', at + 1);
    // A last line with no line feed runs to the end of the text. For example, "H\n[K]\n\"v\"=x"
    // gives key [K] with the value line "\"v\"=x".
    std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    if (line.empty())
      continue;
    // out[line] creates the key at its first header, and a repeated header appends to the same
    // list. Value lines before any header are dropped, since `values` is still null.
    if (line.front() == '[')
      values = &out[line];
    else if (values != nullptr)
      values->push_back(line);
  }
  return out;
}

// An export holding every type of value, cut at each of its offsets and
// imported into a registry with other keys: a cut inside a line ("dword:0"
// is a whole number, "hex:" a whole empty binary) is refused and nothing is
// written; a cut at a line's end imports the lines before it, each value
// whole. The odd cuts come from a file, the even ones from the standard
// input.
TEST_F(RegTool, AnImportCutShortIsRefusedOrTakesTheWholeLinesBeforeTheCut) {
  // One value of each type the tool can add, plus the default value. The C++ text "a\\0b" reaches
  // the tool as a, backslash, 0, b, which a REG_MULTI_SZ add splits into two strings.
  const std::vector<std::vector<std::string>> adds = {
      {"add", "HKCU\\Software\\T", "--value", "", "--data", "default"},
      {"add", "HKCU\\Software\\T", "--value", "s", "--data", "text"},
      {"add", "HKCU\\Software\\T", "--value", "e", "--type", "REG_EXPAND_SZ", "--data", "$HOME"},
      {"add", "HKCU\\Software\\T", "--value", "m", "--type", "REG_MULTI_SZ", "--data", "a\\0b"},
      {"add", "HKCU\\Software\\T", "--value", "d", "--type", "REG_DWORD", "--data", "0xabcd"},
      {"add", "HKCU\\Software\\T", "--value", "q", "--type", "REG_QWORD", "--data", "0x1234"},
      {"add", "HKCU\\Software\\T", "--value", "b", "--type", "REG_BINARY", "--data", "0a0b0c0d"},
      {"add", "HKCU\\Software\\T", "--value", "n", "--type", "REG_NONE", "--data", "01"},
  };
  for (const auto &a : adds)
    ASSERT_EQ(run(a).status, 0) << a[3];
  RegKey *k = nullptr;
  ASSERT_EQ(reg_open_key(kHkeyCurrentUser, "Software\\T", kKeyAllAccess, &k), 0u);
  // Set through the API, since the tool's add has no name for this type; the export then also
  // holds a hex(1234) line.
  ASSERT_EQ(reg_set_value(k, u"o", 0x1234, "\x00\x01", 2), 0u); // a type of our own
  reg_close_key(k);
  Result exported = run({"export", "HKCU\\Software\\T"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string text = exported.out;
  // Each expected form is confirmed in the export, so the cuts below really pass through a line of
  // every kind.
  for (const char *line : {"@=\"default\"", "\"e\"=expand:", "\"m\"=multi:", "\"d\"=dword:0000abcd",
                           "\"q\"=qword:", "\"b\"=hex:0a,0b,0c,0d", "\"n\"=hex(0):01", "\"o\"=hex(1234):"})
    ASSERT_NE(text.find(line), std::string::npos) << line << " in " << text;

  // The registry each cut goes into: a key in each hive.
  TempDir base;
  use_registry(base);
  // The base registry has a key in each hive, so the comparison below shows that imported keys
  // join the existing ones rather than replace a hive.
  ASSERT_EQ(run({"add", "HKLM\\SOFTWARE\\Kept", "--value", "v", "--data", "kept"}).status, 0);
  ASSERT_EQ(run({"add", "HKCU\\Software\\Kept", "--value", "v", "--data", "kept"}).status, 0);
  Result base_export = run({"export"});
  ASSERT_EQ(base_export.status, 0) << base_export.err;

  // `cut` runs up to and including text.size(), so the whole export is imported too. Each cut
  // imports into a fresh copy of the base, so earlier imports never add up.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " after \"" + text.substr(0, cut) + "\"");
    const std::string part = text.substr(0, cut);
    TempDir folder;
    std::filesystem::copy(base.path(), folder.path(), std::filesystem::copy_options::recursive);
    use_registry(folder);
    const std::string before = testsupport::folder_listing(folder.path());
    // Odd cuts import from a file and even ones from standard input, named "-". Both paths must
    // report and apply alike.
    const bool from_file = cut % 2 == 1;
    const std::string file = scratch.file("cut.reg");
    Result r;
    if (from_file) {
      write_file(file, part);
      r = run({"import", file});
    } else {
      testsupport::RunOptions options;
      options.input = part;
      r = testsupport::run_program(TAVRO_REG_TOOL, {"import", "-"}, options);
    }
    if (cut == 0 || text[cut - 1] != '\n') {
      const std::string line = std::to_string(std::count(part.begin(), part.end(), '\n') + 1);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tavro-reg: " + (from_file ? file : std::string("-")) + ": line " + line +
                           ": the text ends inside its last line, with no line feed, and may be cut short"
                           " (error 38)\n");
      EXPECT_EQ(testsupport::folder_listing(folder.path()), before);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    Result after = run({"export"});
    ASSERT_EQ(after.status, 0) << after.err;
    auto expected = keys_and_values(base_export.out);
    // expected[key] creates keys the base lacks, so a key header cut just after its line feed,
    // with no values yet, must still exist after the import.
    for (auto &[key, values] : keys_and_values(part))
      expected[key].insert(expected[key].end(), values.begin(), values.end());
    EXPECT_EQ(keys_and_values(after.out), expected) << after.out;
  }
}

TEST_F(RegTool, AnswersHelpAndNamesAWrongOption) {
  // Help exits 0 and prints the usage text on standard output.
  for (const char *option : {"--help", "-h"}) {
    Result r = run({option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.out.rfind("usage: tavro-reg", 0), 0u) << r.out;
  }
  for (const char *option : {"--verbose", "-x"}) {
    // An unknown option, given after the command, is a usage error (status 2) whose text names the
    // option.
    Result r = run({"query", option, "HKLM\\Software"});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_NE(r.err.find(std::string("unknown option ") + option), std::string::npos) << r.err;
  }
}

// An import file that cannot be read says why: missing, a folder, not a
// regular file, or not readable by the user (as nobody, when run as root).
TEST_F(RegTool, ImportSaysWhyAFileCannotBeRead) {
  std::string fifo = scratch.file("fifo.reg");
  // A named pipe with no writer; the tool must refuse it as not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    const char *why;
  } cases[] = {
      {scratch.file("missing.reg"), "missing.reg: No such file or directory"},
      {scratch.path(), ": is a folder, not a file"},
      {fifo, "fifo.reg: is not a regular file"},
  };
  for (const Case &c : cases) {
    Result r = run({"import", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
  // The steps below need root in order to run the tool as nobody. A mode 0600 file owned by root
  // is then unreadable, while the 0755 folder still lets nobody reach it, so the refusal comes
  // from the file itself. The registry is pointed at that folder as well.
  TAVRO_REQUIRE(::geteuid() == 0, "root, to read as nobody a file only root may read");
  std::string secret = scratch.file("secret.reg");
  write_file(secret, "TAVRO Registry 1\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  testsupport::RunOptions options;
  options.environment = {{"TAVRO_REGISTRY_DIR", scratch.path()}};
  Result r = testsupport::run_program_as_nobody(TAVRO_REG_TOOL, {"import", secret}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("secret.reg: Permission denied"), std::string::npos) << r.err;
}

TEST_F(RegTool, WatchInThisProcessWakesForTheToolsCommitsOnly) {
  RegKey *k = nullptr;
  // The first watch covers Watched and its subkeys.
  ASSERT_EQ(reg_create_key(kHkeyCurrentUser, "Software\\Watched", kKeyAllAccess, &k, nullptr), 0u);
  Event *event = event_create(true, false);
  ASSERT_EQ(reg_notify_change(k, true, 7, event, true), 0u);
  // A change in a sibling key must not signal the watch.
  ASSERT_EQ(run({"add", "HKCU\\Software\\Other", "--value", "x", "--data", "1"}).status, 0);
  // Not stretched: a slow machine can only hide a wrong wake-up from it.
  EXPECT_EQ(event_wait(event, 300), WaitResult::kTimeout);
  // A new subkey under Watched, committed by another process, must wake this process's watch.
  ASSERT_EQ(run({"add", "HKCU\\Software\\Watched\\Sub", "--value", "x", "--data", "1"}).status, 0);
  EXPECT_EQ(event_wait(event, testsupport::run_limit_ms(std::chrono::seconds(5))), WaitResult::kSignaled);

  // The event is reset so that the next wait can succeed only through the new watch.
  event_reset(event);
  // This watch is on Watched alone, with kRegNotifyChangeLastSet. Deleting the key from another
  // process must still signal it.
  ASSERT_EQ(reg_notify_change(k, false, kRegNotifyChangeLastSet, event, true), 0u);
  ASSERT_EQ(run({"delete", "HKCU\\Software\\Watched", "--tree"}).status, 0);
  EXPECT_EQ(event_wait(event, testsupport::run_limit_ms(std::chrono::seconds(5))), WaitResult::kSignaled);
  std::uint32_t v = 1;
  // The handle outlives its key: once the tree is deleted, a write through it fails with
  // kErrorKeyDeleted rather than creating the key again.
  EXPECT_EQ(reg_set_value(k, "x", kRegDword, &v, 4), kErrorKeyDeleted);
  reg_close_key(k);
  event_close(event);
}

TEST_F(RegTool, WatchCommandWaitsForOneChange) {
  // The tool prints "watching" once its watch is set. Reading up to that line before changing
  // anything makes sure the change cannot come before the watch.
  ASSERT_EQ(run({"add", "HKCU\\Software\\W"}).status, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sends its standard output into the pipe and runs the tool. _exit is reached only if
  // execl fails, and skips the parent's exit handlers.
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::execl(TAVRO_REG_TOOL, TAVRO_REG_TOOL, "watch", "HKCU\\Software\\W", "--subtree", nullptr);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char c;
  // Reading byte by byte stops exactly at the first line feed, leaving "changed" unread.
  while (out.find('\n') == std::string::npos && ::read(pipe_fds[0], &c, 1) == 1)
    out.push_back(c);
  EXPECT_EQ(out, "watching\n");
  RegKey *k = nullptr;
  ASSERT_EQ(reg_create_key(kHkeyCurrentUser, "Software\\W\\Deeper", kKeyRead, &k, nullptr), 0u);
  reg_close_key(k);
  // The parent closed its write end, so this read ends at end of file once the child exits. The
  // child exits after printing "changed" for its one change.
  while (::read(pipe_fds[0], &c, 1) == 1)
    out.push_back(c);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "watching\nchanged\n");
}

} // namespace

// The exports called in the test program: arguments too long for their
// buffers, CheckFile, ReadVersionInfo, KeyNameFromHKey and IsOS64Bit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "exports.h"
#include "stack_fixture.h"
#include "tavro/common/resource_library.h"
#include "tavro/platform/registry.h"
#include "tavro/testsupport/files.h"
#include "utilities.h"

namespace {

using procaidtest::TestStack;
using procaidtest::Texts;
using testsupport::TempDir;

// A temporary registry for the tests that reach it.
class PluginRegistry : public ::testing::Test {
protected:
  // The registry the exports reach lives in this temporary folder for the test's length, and the
  // variable is removed afterwards.
  void SetUp() override { ::setenv("TAVRO_REGISTRY_DIR", registry.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }

  // Everything in the registry, as text.
  static std::string exported() {
    std::string out;
    // The whole registry is taken as text, so a before and after comparison shows whether an
    // export wrote anything.
    EXPECT_EQ(platform::reg_export(nullptr, true, out), 0u);
    return out;
  }

  TempDir registry;
};

using OverLongArguments = PluginRegistry;

TEST_F(OverLongArguments, FailWithoutActing) {
  testsupport::ShortPathDir dir; // below CheckFile's 127 characters
  // A path of exactly n characters in the folder.
  auto pathOf = [&](std::size_t n) {
    std::string base = dir.path().string() + "/";
    // The folder's part is counted in, so the result has exactly n characters; n must be at least
    // the folder path's length, which the short folder keeps true.
    return base + std::string(n - base.size(), 'f');
  };
  std::string before = exported();
  struct Case {
    platform::PluginExportFunction *fn;
    std::size_t buffer; // the export's buffer, terminator included
    // Listed top first, as the stack reads after the call.
    Texts results;      // for an argument that fills it without the terminator
    const char *name;
  } cases[] = {
      {IsProcessRunning, 1024, {"0"}, "IsProcessRunning"},
      {KillProcess, 1024, {"0"}, "KillProcess"},
      {GetParentProcess, 1024, {"0"}, "GetParentProcess"},
      {WaitForParentProcessEnd, 1024, {"0"}, "WaitForParentProcessEnd"},
      {CheckFile, 128, {"-1"}, "CheckFile"},
      {CreateUniversalPhoneConverter32, 256, {"1", "87"}, "CreateUniversalPhoneConverter32"},
      {CreateUniversalPhoneConverter64, 256, {"1", "87"}, "CreateUniversalPhoneConverter64"},
      {AddLangToUniversalPhoneConverter32, 256, {"1", "87"}, "AddLangToUniversalPhoneConverter32"},
      {AddLangToUniversalPhoneConverter64, 256, {"1", "87"}, "AddLangToUniversalPhoneConverter64"},
  };
  for (const Case &c : cases) {
    // An entry size far above 1024, so only the export's own buffer, not the stack, rejects the
    // argument.
    TestStack stack(4096);
    // Paths, so that CheckFile would make the file if it acted.
    stack.push("below").push(pathOf(c.buffer));
    // The phone converter exports push the error 87 and then stage 1, so from the top they read
    // "1" then "87".
    Texts expected = c.results;
    expected.push_back("below");
    EXPECT_EQ(stack.call(c.fn), expected) << c.name;
    // An export that acted on the path would have left a file there, CheckFile above all.
    EXPECT_NE(::access(pathOf(c.buffer).c_str(), F_OK), 0) << c.name << " made the file";
  }
  // The phone converter exports must leave the registry exactly as it was.
  EXPECT_EQ(exported(), before) << "the registry is unchanged";

  // One character less fits, and the exports act.
  TestStack stack(4096);
  // 127 characters plus the terminator fill CheckFile's 128 units exactly, so the call goes ahead
  // and the file is made.
  stack.push(pathOf(127));
  EXPECT_EQ(stack.call(CheckFile), Texts{"0"});
  EXPECT_EQ(::access(pathOf(127).c_str(), F_OK), 0);
  stack.push(std::string(255, '9'));
  // 255 characters fit the 256-unit buffer, so the export acts and fails at stage "1" with error
  // "2", as the empty temporary registry has no Tokens key.
  EXPECT_EQ(stack.call(AddLangToUniversalPhoneConverter64), (Texts{"1", "2"})) << "no Tokens key";
}

// The path is popped first, then the name; the cases show that the second argument is still taken
// when the first is too long.
TEST(OverLongArgumentsOfReadVersionInfo, EitherArgumentFailsTheCallAndBothAreTaken) {
  std::string library = std::string(TAVRO_RESOURCES_DIR) + "Tavro.1033.dll";
  struct Case {
    std::string path;
    std::string name;
    Texts results;
  } cases[] = {
      {library, "ProductName", {"0", "TAVRO Pilothub Resources"}},
      {library, std::string(255, 'n'), {"-1"}},
      {library, std::string(256, 'n'), {"-1"}},
      {"/" + std::string(255, 'p'), "ProductName", {"-1"}},
  };
  for (const Case &c : cases) {
    TestStack stack(4096);
    stack.push("below").push(c.name).push(c.path);
    Texts expected = c.results;
    expected.push_back("below");
    EXPECT_EQ(stack.call(ReadVersionInfo), expected) << c.path.size() << " " << c.name.size();
  }
}

TEST(CheckFile, OpensForWritingWithoutEmptying) {
  testsupport::ShortPathDir dir; // CheckFile takes a path of up to 127 characters
  std::string kept = dir.file("kept.txt");
  testsupport::write_file(kept, "content");
  std::string folder = dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    const char *result;
    const char *why;
  } cases[] = {
      {kept, "0", "an existing file"},
      {dir.file("new.txt"), "0", "a missing file in a writable folder is made"},
      {dir.file("missing/new.txt"), "-2", "a missing folder"},
      {"", "-2", "no path"},
      {folder, "-1", "a folder"},
      {fifo, "-1", "a pipe without a reader, at once"},
  };
  for (const Case &c : cases) {
    TestStack stack;
    stack.push(c.path);
    EXPECT_EQ(stack.call(CheckFile), Texts{c.result}) << c.why;
  }
  // Opening for writing must not have emptied the existing file.
  EXPECT_EQ(testsupport::read_file(kept), "content");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("new.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The missing file was made as an empty regular file.
  EXPECT_EQ(st.st_size, 0);
}

class ReadVersionInfoTest : public ::testing::Test {
protected:
  // The results of ReadVersionInfo for the file and value.
  static Texts read(const std::string &path, const std::string &name) {
    TestStack stack;
    stack.push(name).push(path);
    return stack.call(ReadVersionInfo);
  }
  TempDir dir;
};

TEST_F(ReadVersionInfoTest, ReadsTheVersionBlockOfResourceLibraries) {
  std::string library = std::string(TAVRO_RESOURCES_DIR) + "Tavro.1033.dll";
  EXPECT_EQ(read(library, "ProductName"), (Texts{"0", "TAVRO Pilothub Resources"}));
  EXPECT_EQ(read(library, "ProductVersion"), (Texts{"0", "2.0.0.0"}));
  EXPECT_EQ(read(library, "Comments"), Texts{"-1"});

  std::string two = dir.file("two.dll");
  // Two translations both hold ProductName, so the result shows which of them is searched first.
  testsupport::write_file(two, manager::writeResourceLibrary(
                                   {{1033, 1200, {{u"ProductName", u"first"}, {u"Empty", u""}}},
                                    {1031, 1200, {{u"ProductName", u"zweite"}, {u"OnlySecond", u"found"}}}},
                                   {}));
  struct Case {
    const char *name;
    Texts results;
    const char *why;
  } cases[] = {
      {"ProductName", {"0", "first"}, "the first translation that has the value"},
      {"OnlySecond", {"0", "found"}, "a value only the second translation has"},
      {"Empty", {"0", ""}, "an empty value"},
      {"Missing", {"-1"}, "a value no translation has"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(read(two, c.name), c.results) << c.why;
}

TEST_F(ReadVersionInfoTest, FilesWithoutAVersionBlock) {
  std::string library = testsupport::read_file(std::string(TAVRO_RESOURCES_DIR) + "Tavro.1033.dll");
  ASSERT_GT(library.size(), 100u);
  std::string truncated = dir.file("truncated.dll");
  // Half a valid library, so the reader meets a format that starts correctly and then breaks off.
  testsupport::write_file(truncated, library.substr(0, library.size() / 2));
  std::string none = dir.file("none.dll");
  testsupport::write_file(none, manager::writeResourceLibrary({}, {}));
  std::string fifo = dir.file("fifo.dll");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    const char *why;
  } cases[] = {
      {truncated, "a library cut short"},
      {TAVRO_PROCAID, "our own ELF library"},
      {dir.file("missing.dll"), "a missing file"},
      {none, "a library without translations"},
      {dir.path().string(), "a folder"},
      {fifo, "a pipe, at once"},
      {"", "no path"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(read(c.path, "ProductName"), Texts{"-1"}) << c.why;
}

using KeyNameFromHKeyTest = PluginRegistry;

TEST_F(KeyNameFromHKeyTest, NamesOpenKeysByTheirHandleValue) {
  platform::RegKey *key32 = nullptr;
  ASSERT_EQ(platform::reg_create_key(platform::kHkeyLocalMachine, u"Software\\Acme\\Setup",
                                     platform::kKeyAllAccess | platform::kKeyWow64_32Key, &key32, nullptr),
            0u);
  // The key's integer handle value, which the export takes back as text and which is not its
  // pointer.
  std::uint32_t value = platform::reg_key_handle_value(key32);
  ASSERT_NE(value, 0u);
  struct Case {
    std::string handle;
    const char *name;
    const char *why;
  } cases[] = {
      {"0", "", "no handle"},
      {"2147483650", "\\REGISTRY\\MACHINE", "HKEY_LOCAL_MACHINE as the installer passes it"},
      {"0x80000002", "\\REGISTRY\\MACHINE", "and in hexadecimal"},
      {std::to_string(value), "\\REGISTRY\\MACHINE\\Software\\WOW6432Node\\Acme\\Setup", "a 32-bit view key"},
      {std::to_string(value + 4), "", "a value no key has"},
      {std::to_string(reinterpret_cast<std::uintptr_t>(key32) & 0xFFFFFFFFu), "", "never a pointer"},
  };
  for (const Case &c : cases) {
    TestStack stack;
    stack.push(c.handle);
    EXPECT_EQ(stack.call(KeyNameFromHKey), Texts{c.name}) << c.why;
  }
  // Once the key is closed its value names no open key and gives empty text.
  platform::reg_close_key(key32);
  TestStack stack;
  stack.push(std::to_string(value));
  EXPECT_EQ(stack.call(KeyNameFromHKey), Texts{""}) << "a closed key";
}

TEST(IsOS64Bit, KnowsTheMachineNamesOf64BitKernels) {
  struct Case {
    const char *machine;
    bool is64;
  } cases[] = {
      {"x86_64", true},  {"aarch64", true},     {"ppc64le", true}, {"riscv64", true},
      {"s390x", true},   {"loongarch64", true}, {"i686", false},   {"i386", false},
      {"armv7l", false}, {"ppc", false},        {"s390", false},   {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(procaid::isMachine64Bit(c.machine), c.is64) << c.machine;

  TestStack stack;
  stack.push("below");
  Texts results = stack.call(IsOS64Bit);
  // "below" stays under the answer, showing that IsOS64Bit pops nothing and pushes exactly one
  // result.
  ASSERT_EQ(results.size(), 2u) << "exactly one result";
  EXPECT_EQ(results[0], procaid::queryIsWow64() ? "1" : "0");
  EXPECT_EQ(results[1], "below");
}

} // namespace

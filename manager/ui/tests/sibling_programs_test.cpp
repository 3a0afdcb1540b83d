// The reader programs: which "exe-path" values count as an installed
// program, which start it, and the main window's buttons following them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tavro/platform/registry.h"
#include "tavro/testsupport/wait.h"
#include "tavro/ui/sibling_programs.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

// One row per reader program: the name shown in the failure trace, the key its "exe-path" value is
// written under, and the three functions under test. This lets one case table run against both
// programs.
struct Program {
  const char *name;
  const char16_t *key;
  std::u16string (*read)();
  bool (*installed)();
  bool (*launch)();
};
// The second test reaches these rows by index, [0] for Lectino and [1] for Reader, so their order
// matters.
const Program kPrograms[] = {
    {"Lectino", u"SOFTWARE\\TAVRO\\TAVRO Lectino", readLectinoExePath, isLectinoInstalled, launchLectino},
    {"Reader", u"SOFTWARE\\TAVRO\\TAVRO Reader", readReaderExePath, isReaderInstalled, launchReader},
};

// The "exe-path" value exactly as given: type and bytes.
void writeExePath(const char16_t *key, std::uint32_t type, const std::string &bytes) {
  // ASSERT_EQ inside a void helper only returns from the helper, so a test that calls this goes on
  // after a failed write.
  platform::RegKeyHandle handle;
  // The key is opened in the 32-bit view. The test removes what it writes through the
  // SOFTWARE\WOW6432Node\TAVRO path.
  ASSERT_EQ(platform::reg_create_key(platform::kHkeyLocalMachine, key,
                                     platform::kKeyAllAccess | platform::kKeyWow64_32Key, handle.out(),
                                     nullptr),
            0u);
  // The byte count is passed exactly as given. This lets a case store a text without its
  // terminator or with an odd number of bytes.
  ASSERT_EQ(platform::reg_set_value(handle.get(), u"exe-path", type, bytes.data(),
                                    static_cast<std::uint32_t>(bytes.size())),
            0u);
}

// A text as the registry keeps it: UTF-16LE, with its terminator unless
// told otherwise.
std::string wideBytes(const std::string &text, bool terminated = true) {
  // For example, "ab" gives three units with the terminator, so six bytes; with terminated false
  // it gives four.
  std::u16string wide = u16(text);
  if (terminated)
    wide.push_back(u'\0');
  return std::string(reinterpret_cast<const char *>(wide.data()), wide.size() * sizeof(char16_t));
}

// Children of this process that ended and were not reaped.
int zombieChildren() {
  int count = 0;
  // Entries of /proc that hold no process still go through the parse below and are skipped by its
  // guard.
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = testsupport::read_file(entry.path().string() + "/stat");
    // The state and parent follow the last ')', because the command name in parentheses may itself
    // contain ')'. The state is two characters past it and the parent pid four.
    std::size_t close = stat.rfind(')');
    // This guard keeps both close + 2 and close + 4 inside the text, and skips any text without
    // ')'.
    if (close == std::string::npos || close + 4 >= stat.size())
      continue;
    char state = stat[close + 2];
    long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (parent == ::getpid() && state == 'Z')
      ++count;
  }
  return count;
}

class SiblingPrograms : public UiTest {
protected:
  // A program that leaves a marker file when it runs.
  std::string writeStub(const std::string &name) {
    // The stub is a shell script that writes its marker when it runs. chmod 0755 makes it
    // executable, so a launch can start it.
    std::string path = temp_.file(name);
    testsupport::write_file(path, "#!/bin/sh\necho started > \"" + marker(name) + "\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string marker(const std::string &name) { return temp_.file(name + ".ran"); }
};

TEST_F(SiblingPrograms, ExePathValues) {
  struct Case {
    const char *why;
    std::uint32_t type; // 0: no value at all
    std::string bytes;
    bool installed;
    bool launched;
  };
  // The variable names the stub's folder. So "$TAVRO_STUB_FOLDER/stub" would name the stub if it
  // were expanded; that case expects no launch.
  std::string stub = writeStub("stub");
  std::string missing = temp_.file("gone");
  ::setenv("TAVRO_STUB_FOLDER", temp_.path().c_str(), 1);
  // The cases check the length limit at 255 characters: "/" plus 254 gives 255 units plus the
  // terminator, and "/" plus 255 is one too many. The too-long path, the unexpanded variable and
  // the gone file all count as installed yet do not launch. So installation looks only at the
  // value, and starting needs the file.
  const Case cases[] = {
      {"no value", 0, "", false, false},
      {"empty", platform::kRegSz, wideBytes(""), false, false},
      {"a number", platform::kRegDword, std::string("\x01\x00\x00\x00", 4), false, false},
      {"255 characters and the terminator fit", platform::kRegSz, wideBytes("/" + std::string(254, 'x')),
       true, false},
      {"256 characters do not", platform::kRegSz, wideBytes("/" + std::string(255, 'x')), false, false},
      {"no terminator", platform::kRegSz, wideBytes(stub, false), false, false},
      {"an odd size", platform::kRegSz, wideBytes(stub) + "x", false, false},
      {"a variable is not expanded", platform::kRegExpandSz, wideBytes("$TAVRO_STUB_FOLDER/stub"), true,
       false},
      {"a file that is gone", platform::kRegSz, wideBytes(missing), true, false},
      {"the program", platform::kRegSz, wideBytes(stub), true, true},
      {"an expandable text with nothing to expand", platform::kRegExpandSz, wideBytes(stub), true, true},
  };
  for (const Program &program : kPrograms) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.why);
      // Removing the marker stops a launch from an earlier case from satisfying this case's check.
      std::filesystem::remove(marker("stub"));
      // Each case starts from no value at all, which is what the type-0 case relies on.
      platform::reg_delete_tree(platform::kHkeyLocalMachine, u"SOFTWARE\\WOW6432Node\\TAVRO");
      if (c.type != 0)
        writeExePath(program.key, c.type, c.bytes);
      EXPECT_EQ(program.installed(), c.installed);
      // The read path is empty exactly when the program does not count as installed.
      EXPECT_EQ(program.read().empty(), !c.installed);
      // ASSERT stops the test here rather than waiting on a marker for a launch that did not
      // match.
      ASSERT_EQ(program.launch(), c.launched);
      if (c.launched) {
        // The stub runs as a separate process, so its marker appears only after some time.
        EXPECT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(marker("stub")); }));
        // A launched child that exits must also be reaped, or it would be left as a zombie of this
        // process.
        EXPECT_TRUE(testsupport::eventually([] { return zombieChildren() == 0; })) << "the child is reaped";
      }
    }
  }
  ::unsetenv("TAVRO_STUB_FOLDER");
}

TEST_F(SiblingPrograms, MainWindowButtonsFollowTheirPaths) {
  std::string lectino = writeStub("lectino");
  // Only Lectino gets a path here, so its button starts enabled and Reader's starts disabled.
  writeExePath(kPrograms[0].key, platform::kRegSz, wideBytes(lectino));
  start();
  openForm();
  EXPECT_FALSE(byId("activateTavroLectino").attribute(u"disabled").has_value());
  // A disabled button carries the "disabled" attribute with an empty value, and its state also has
  // STATE_DISABLED set.
  EXPECT_EQ(byId("activateTavroReader").attribute(u"disabled"), std::optional<std::u16string>(u""));
  EXPECT_NE(byId("activateTavroReader").state() & htmlayout::STATE_DISABLED, 0u);

  click("activateTavroReader");
  click("activateTavroLectino");
  EXPECT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(marker("lectino")); }));
  EXPECT_FALSE(std::filesystem::exists(marker("reader"))) << "a disabled button starts nothing";

  // Installed later: the next refresh enables the button.
  std::string reader = writeStub("reader");
  writeExePath(kPrograms[1].key, platform::kRegSz, wideBytes(reader));
  // The path written after the form opened takes effect only once the form is refreshed.
  form().refreshAll();
  EXPECT_EQ(byId("activateTavroReader").state() & htmlayout::STATE_DISABLED, 0u);
  click("activateTavroReader");
  EXPECT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(marker("reader")); }));
}

} // namespace
} // namespace uitest

// The Run values as autostart entries: the Exec line made from a command
// line and read back, the folder the entries go to, hidden and damaged
// entries, and names that cannot be files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "autostart_entry.h"
#include "tavro/platform/autostart.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"

using namespace platform;

namespace {

// Each test gets its own temporary home, with XDG_CONFIG_HOME pointing into it while the fixture
// lives, so entries written by the tests land under home_.
class Autostart : public testing::Test {
protected:
  testsupport::TempDir home_;
  // Members are built in declaration order, so home_ exists before environment_'s initializer
  // calls home_.file.
  testsupport::ScopedEnvironment environment_{{{"XDG_CONFIG_HOME", home_.file("config")}}};

  std::string entryFile(const std::string &name) const {
    return home_.file("config/autostart/" + name + ".desktop");
  }
  // The Exec line of the entry's text.
  static std::string execLine(const std::string &text) {
    // The leading line break anchors the key at a line's start, so a key that merely ends in Exec
    // is not taken; an Exec on the text's very first line would not be found either.
    std::size_t at = text.find("\nExec=");
    if (at == std::string::npos)
      return "(none)";
    // 6 is the length of "\nExec=", so at now points at the value's first character: for
    // "...\nExec=/p\n" the result is "/p".
    at += 6;
    // With no line break after the value, find gives npos and the count npos - at runs substr to
    // the text's end, so a last line without a break is still taken whole.
    return text.substr(at, text.find('\n', at) - at);
  }
};

TEST_F(Autostart, TheFolderFollowsTheConfigurationHome) {
  EXPECT_EQ(autostart_folder(), home_.file("config") + "/autostart");
  // This environment replaces the fixture's for the rest of the test: a relative XDG_CONFIG_HOME
  // is passed over and HOME/.config is used instead.
  testsupport::ScopedEnvironment relative({{"XDG_CONFIG_HOME", "relative"}, {"HOME", home_.file("home")}});
  EXPECT_EQ(autostart_folder(), home_.file("home") + "/.config/autostart") << "a relative setting is ignored";
}

// Command lines as Run values hold them, their Exec lines, and the value
// read back (the program always in quotes).
TEST_F(Autostart, CommandLinesRoundTripThroughTheExecLine) {
  // command is the Run value written, exec the Exec value expected in the file as the C++ literal
  // spells it, read what autostart_read returns; a bare /usr/bin/prog, for one, is written
  // unquoted and read back as "/usr/bin/prog" in quotes.
  struct Case {
    const char16_t *command;
    const char *exec;
    const char16_t *read;
    const char *why;
  } cases[] = {
      {u"\"/opt/tavro/bin/tavro-pilothub\" --action=run-silent",
       "/opt/tavro/bin/tavro-pilothub --action=run-silent",
       u"\"/opt/tavro/bin/tavro-pilothub\" --action=run-silent", "the manager's own value"},
      {u"/usr/bin/prog", "/usr/bin/prog", u"\"/usr/bin/prog\"", "a bare program is quoted on reading"},
      {u"\"/opt/my apps/prog\" \"two words\" x", "\"/opt/my apps/prog\" \"two words\" x",
       u"\"/opt/my apps/prog\" \"two words\" x", "blanks are quoted"},
      {u"\"/opt/$HOME/p\" 100% a\\b", "\"/opt/\\\\$HOME/p\" 100%% \"a\\\\\\\\b\"",
       u"\"/opt/$HOME/p\" 100% a\\b",
       "$ and \\ are escaped in quotes (and \\ again in the string), % doubled"},
      {u"/p \"say \\\"hi\\\"\" `x`", "/p \"say \\\\\"hi\\\\\"\" \"\\\\`x\\\\`\"",
       u"\"/p\" \"say \\\"hi\\\"\" `x`", "quotes and back quotes inside quotes"},
      {u"/p \"\"", "/p \"\"", u"\"/p\" \"\"", "an empty argument stays"},
      {u"/p \"a\tb\"", "/p \"a\\tb\"", u"\"/p\" \"a\tb\"", "a tab is written \\t"},
      {u"/p \u00e9t\u00e9", "/p \xc3\xa9t\xc3\xa9", u"\"/p\" \u00e9t\u00e9", "UTF-8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    // Every case writes the same name, replacing the entry the previous case left, so each read
    // sees only its own text.
    ASSERT_EQ(autostart_write(u"Entry", c.command), 0u);
    const std::string text = testsupport::read_file(entryFile("Entry"));
    EXPECT_EQ(execLine(text), c.exec);
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the group, type and name lines in that order.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Entry\n", 0), 0u) << text;
    std::u16string read;
    ASSERT_EQ(autostart_read(u"Entry", read), 0u);
    EXPECT_EQ(utf16_to_utf8(read), utf16_to_utf8(c.read));
  }
  // The folder was made by the first write; st_mode & 0777 drops the file type and the set-id and
  // sticky bits before the comparison.
  struct stat st {};
  ASSERT_EQ(::stat(autostart_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder made for the entries is the user's";
}

TEST_F(Autostart, RemovingAndMissingEntries) {
  // read starts non-empty to show that a failed read clears it.
  std::u16string read = u"left";
  EXPECT_EQ(autostart_read(u"Entry", read), kErrorFileNotFound) << "no folder yet";
  EXPECT_EQ(read, u"");
  EXPECT_EQ(autostart_delete(u"Entry"), kErrorFileNotFound);
  ASSERT_EQ(autostart_write(u"Entry", u"/p"), 0u);
  EXPECT_EQ(autostart_delete(u"Entry"), 0u);
  // The delete removed the file itself, and a later read is again not found.
  EXPECT_FALSE(std::filesystem::exists(entryFile("Entry")));
  EXPECT_EQ(autostart_read(u"Entry", read), kErrorFileNotFound);
}

TEST_F(Autostart, RefusedNamesAndCommandLines) {
  // Empty names, the two dot entries and names holding either slash are refused by all three
  // calls.
  for (const char16_t *name : {u"", u".", u"..", u"a/b", u"a\\b"}) {
    std::u16string read;
    EXPECT_EQ(autostart_write(name, u"/p"), kErrorInvalidName) << utf16_to_utf8(name);
    EXPECT_EQ(autostart_read(name, read), kErrorInvalidName);
    EXPECT_EQ(autostart_delete(name), kErrorInvalidName);
  }
  // An empty or blank line, an empty program, a line break or a control character makes the
  // command line unusable.
  for (const char16_t *command : {u"", u"   ", u"\"\" x", u"/p a\nb", u"/p \x01"})
    EXPECT_EQ(autostart_write(u"Entry", command), kErrorInvalidParameter) << utf16_to_utf8(command);
  EXPECT_FALSE(std::filesystem::exists(entryFile("Entry"))) << "nothing was written";
}

// Entries written by hand or by other programs.
TEST_F(Autostart, EntriesAsTheDesktopReadsThem) {
  struct Case {
    const char *text;
    std::uint32_t error;
    const char16_t *read;
    const char *why;
  } cases[] = {
      {"[Desktop Entry]\nExec=/p %U --x\n", 0, u"\"/p\" --x", "field codes stand for nothing"},
      {"# comment\n[Other]\nExec=/q\n[Desktop Entry]\r\n Exec = /p \r\n", 0, u"\"/p\"",
       "only the entry's group; blanks around the key and carriage returns"},
      {"[Desktop Entry]\nExec=/p\nExec=/q\n", 0, u"\"/p\"", "the first of a key counts"},
      {"[Desktop Entry]\nExec=\\s/p\n", 0, u"\"/p\"", "an escaped blank"},
      {"[Desktop Entry]\nExec=/p\nHidden=true\n", kErrorFileNotFound, u"", "hidden: removed"},
      {"[Desktop Entry]\nExec=/p\nHidden=false\n", 0, u"\"/p\"", "not hidden"},
      {"[Desktop Entry]\nName=x\n", kErrorInvalidData, u"", "no Exec line"},
      {"[Desktop Entry]\nExec=\"/p\n", kErrorInvalidData, u"", "a quote left open"},
      {"Exec=/p\n", kErrorInvalidData, u"", "no group"},
      {"[Desktop Entry]\nExec=/p\xff\n", kErrorInvalidData, u"", "not UTF-8"},
  };
  // The entries are written straight into the folder here, not through autostart_write, so the
  // folder is made first.
  std::filesystem::create_directories(autostart_folder());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    // Each case overwrites the same entry file before reading it.
    testsupport::write_file(entryFile("Entry"), c.text);
    std::u16string read;
    EXPECT_EQ(autostart_read(u"Entry", read), c.error);
    EXPECT_EQ(utf16_to_utf8(read), utf16_to_utf8(c.read));
  }
  // The start of this file is a valid entry; only its size, raised past 70000 bytes by a trailing
  // comment, makes the read fail.
  testsupport::write_file(entryFile("Entry"), "[Desktop Entry]\nExec=/p\n" + std::string(70000, '#'));
  std::u16string read;
  EXPECT_EQ(autostart_read(u"Entry", read), kErrorInvalidData) << "larger than any entry";
}

// What is at the entry's path is not always a file.
TEST_F(Autostart, EntriesThatAreNoRegularFiles) {
  std::filesystem::create_directories(autostart_folder());
  // A FIFO with no writer would hold an ordinary open for reading; the read must return an error
  // instead.
  ASSERT_EQ(::mkfifo(entryFile("Fifo").c_str(), 0600), 0);
  std::u16string read;
  EXPECT_NE(autostart_read(u"Fifo", read), 0u) << "a FIFO is refused without blocking";
  std::filesystem::create_directory(entryFile("Folder"));
  EXPECT_NE(autostart_read(u"Folder", read), 0u);
  // Deleting a folder in an entry's place fails and leaves the folder standing, as the next check
  // shows.
  EXPECT_NE(autostart_delete(u"Folder"), 0u) << "a folder is not removed";
  EXPECT_TRUE(std::filesystem::is_directory(entryFile("Folder")));

  // A link in place of the entry is refused, as the platform's writer
  // refuses every final link: nothing is written through it.
  const std::string target = home_.file("target");
  testsupport::write_file(target, "kept");
  std::filesystem::create_symlink(target, entryFile("Link"));
  // Both checks after the call matter: the target keeps its text, and the link is not replaced by
  // a fresh file.
  EXPECT_EQ(autostart_write(u"Link", u"/p"), kErrorAccessDenied);
  EXPECT_EQ(testsupport::read_file(target), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(entryFile("Link")));
}

// The entry text's own round trip, for every argument the writer accepts.
TEST(AutostartEntry, TextReadsBackItsArguments) {
  // Each inner vector is a program and its arguments: the second holds characters an Exec line or
  // a shell treats specially, the third blanks at either end and a lone tab.
  const std::vector<std::vector<std::u16string>> cases = {
      {u"/p"},
      {u"/a b", u"", u"%", u"%%u", u"\"", u"'", u"\\", u"$x", u"`", u"#", u";&|<>~*?()"},
      {u" lead", u"trail ", u"\t"},
  };
  for (const auto &arguments : cases) {
    // The name begins with a blank and ends with a backslash, so the Name line must write the
    // blank as \s and double the backslash, as the next check expects.
    const std::string text = autostart_entry_text(u" Name\\", arguments);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("\nName=\\sName\\\\\n"), std::string::npos) << text;
    std::optional<AutostartEntry> entry = autostart_entry_read(text);
    ASSERT_TRUE(entry.has_value()) << text;
    EXPECT_FALSE(entry->hidden);
    // The arguments are compared as written, with no quoting added to the program, unlike the
    // values autostart_read returns.
    EXPECT_EQ(entry->arguments, arguments) << text;
  }
  // autostart_entry_text refuses with an empty text: no arguments leave no program, and a line
  // break in the name would split the Name line.
  EXPECT_EQ(autostart_entry_text(u"n", {}), "") << "no program";
  EXPECT_EQ(autostart_entry_text(u"n\n", {u"/p"}), "") << "a name with a line break";
}

} // namespace

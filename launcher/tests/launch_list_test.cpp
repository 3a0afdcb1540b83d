// Launch lists: groups at "@", each token kept whole, and hand-over
// records read up to their NUL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch_list.h"

using launcher::LaunchEntry;

namespace {

// The first token, the launcher's own path, is dropped; each group starts with a package path, and
// the tokens up to the next separator are its arguments, quoted blanks and empty quotes included.
TEST(LaunchList, Groups) {
  struct Case {
    const char *why;
    std::u16string commandLine;
    std::vector<LaunchEntry> entries;
  } cases[] = {
      {"no arguments", u"runwarden", {}},
      {"an empty text", u"", {}},
      {"only separators", u"runwarden @ @ @", {}},
      {"a path and a separator: one entry without arguments", u"runwarden /p/a.run @", {{u"/p/a.run", {}}}},
      {"the launcher's own path is skipped",
       u"/opt/tavro/bin/runwarden /p/a.run /S",
       {{u"/p/a.run", {u"/S"}}}},
      {"groups as the manager writes them",
       u"runwarden \"/tmp/x/a.run\" /S /VENDOR=v /INTEGRATION=i @ \"/tmp/x/b.run\" /S /VENDOR=v "
       u"/INTEGRATION=i",
       {{u"/tmp/x/a.run", {u"/S", u"/VENDOR=v", u"/INTEGRATION=i"}},
        {u"/tmp/x/b.run", {u"/S", u"/VENDOR=v", u"/INTEGRATION=i"}}}},
      {"empty groups between separators are skipped",
       u"runwarden @ /p/a.run @ @ /p/b.run @",
       {{u"/p/a.run", {}}, {u"/p/b.run", {}}}},
      {"a quoted argument with a blank stays one argument",
       u"runwarden /p/a.run \"/DIR=/opt/my app\" /S",
       {{u"/p/a.run", {u"/DIR=/opt/my app", u"/S"}}}},
      {"a quoted path with a blank", u"runwarden \"/p/my dir/a.run\"", {{u"/p/my dir/a.run", {}}}},
      {"an \"@\" inside a token separates nothing",
       u"runwarden /p/a.run a@b \"@ \"",
       {{u"/p/a.run", {u"a@b", u"@ "}}}},
      {"a quoted \"@\" is a separator as well",
       u"runwarden /p/a.run \"@\" /p/b.run",
       {{u"/p/a.run", {}}, {u"/p/b.run", {}}}},
      {"empty arguments are kept", u"runwarden /p/a.run \"\" x", {{u"/p/a.run", {u"", u"x"}}}},
  };
  // A bare "@" token, quoted or not, separates; an "@" inside a longer token, such as a@b or a
  // quoted "@ ", is kept as text.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(launcher::splitLaunchList(c.commandLine), c.entries);
  }
}

TEST(LaunchList, ArgumentTextJoinsWithBlanks) {
  // Arguments are joined with single blanks and no quotes are added, so "a b" comes out unquoted.
  EXPECT_EQ((LaunchEntry{u"/p", {u"/S", u"a b"}}).argumentText(), u"/S a b");
  EXPECT_EQ((LaunchEntry{u"/p", {}}).argumentText(), u"");
}

// Each code unit becomes two bytes, low byte first.
std::vector<std::uint8_t> utf16le(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

// Text ends at the first NUL code unit, or at the record's end when there is none; a lone trailing
// byte is dropped, and an empty record gives empty text.
TEST(LaunchList, HandOverRecords) {
  struct Case {
    const char *why;
    std::vector<std::uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {"the sender's terminating NUL ends the text", utf16le(std::u16string(u"rw a\0", 5)), u"rw a"},
      {"anything after the NUL is ignored", utf16le(std::u16string(u"rw\0b c", 6)), u"rw"},
      {"without a NUL the whole record counts", utf16le(u"rw \u00e9\u4e2d"), u"rw \u00e9\u4e2d"},
      {"an odd last byte is no code unit", {'r', 0, 'w', 0, 'x'}, u"rw"},
      {"empty", {}, u""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(launcher::launchListFromRecord(c.bytes.data(), c.bytes.size()), c.text);
  }
}

} // namespace

// The installer's command lines: Boost's option parser with the two option
// lists, the value checks and the voice name of a unit database file.
#include <gtest/gtest.h>

#include <boost/program_options/errors.hpp>
#include <string>
#include <vector>

#include "tavro/platform/text.h"
#include "tavro/sapi_install/install_options.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// The host's two tokens, then the arguments.
std::vector<std::u16string> commandLine(const std::vector<std::string> &args) {
  // The host program and the "library,entry" token come first; parseInstallOptions skips both by
  // position.
  std::vector<std::u16string> tokens{u"tavro-rundll", u"/opt/tavro/lib/libtavro_sapi5.so,InstallVoice"};
  for (const std::string &a : args)
    tokens.push_back(utf8_to_utf16(a));
  return tokens;
}

// The options as "name=value" lines, in name order.
std::string listed(const InstallOptions &o) {
  std::string out;
  // Iterating o.values yields the names in sorted order, so the expected texts list vendor before
  // vox whatever the command-line order.
  for (const auto &[name, value] : o.values)
    out += name + "=" + utf16_to_utf8(value) + "\n";
  return out;
}

// Both "--name=value" and "--name value" are accepted, and one dash works for a known long option;
// tokens outside the list, such as "stray" or "-unknown", are dropped, while an unknown name
// written with "--" throws, as ParserErrors shows.
TEST(InstallOptions, ParsesBothForms) {
  struct Case {
    std::vector<std::string> args;
    const char *expected;
    const char *why;
  } cases[] = {
      {{"--vox=a_b", "--vendor", "Acme"}, "vendor=Acme\nvox=a_b\n", "value after '=' or in the next token"},
      {{"-vendor=Acme", "-vox", "x"}, "vendor=Acme\nvox=x\n", "one dash for a known long option"},
      {{"--vendor="}, "vendor=\n", "an empty value is given"},
      {{"stray", "--vendor=A", "-unknown", "more"}, "vendor=A\n", "tokens that are no options are ignored"},
      {{"--vendor=a=b c"}, "vendor=a=b c\n", "the value runs to the end of the token"},
      {{"--vendor", "--vox=a"}, "vendor=--vox=a\n", "the next token is the value, whatever it holds"},
      {{"--vendor=", "-vox="}, "vendor=\nvox=\n", "empty values after '='"},
      {{"--vendor=Acm\xC3\xA9"}, "vendor=Acm\xC3\xA9\n", "non-ASCII text comes through"},
      {{}, "", "no options"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(listed(parseInstallOptions(InstallEntry::kInstall, commandLine(c.args))), c.expected) << c.why;

  // With an empty value vendor still counts as given, and an absent option reads as an empty
  // string, so only has() tells the two cases apart.
  InstallOptions o = parseInstallOptions(InstallEntry::kInstall, commandLine({"--vendor="}));
  EXPECT_TRUE(o.has("vendor"));
  EXPECT_FALSE(o.has("vox"));
  EXPECT_EQ(o.get("vox"), u"");
}

// The skip goes by position, not by content: even option-shaped first tokens are ignored.
TEST(InstallOptions, TheFirstTwoTokensAreNotParsed) {
  std::vector<std::u16string> tokens{u"--vendor=host", u"--vox=library"};
  EXPECT_EQ(listed(parseInstallOptions(InstallEntry::kInstall, tokens)), "");
}

// Each row must throw Boost's program_options error: a repeated option, an unknown, wrongly cased
// or abbreviated "--" name, a last option without a value, an empty name, or an install-only
// option given to the uninstall entry.
TEST(InstallOptions, ParserErrors) {
  struct Case {
    InstallEntry entry;
    std::vector<std::string> args;
    const char *why;
  } cases[] = {
      {InstallEntry::kInstall, {"--vendor=a", "--vendor=b"}, "an option given twice"},
      {InstallEntry::kInstall, {"--unknown=1"}, "a \"--\" option not in the list"},
      {InstallEntry::kInstall, {"--Vendor=a"}, "names are case-sensitive"},
      {InstallEntry::kInstall, {"--vend=a"}, "no abbreviations"},
      {InstallEntry::kInstall, {"--vendor"}, "an option without its value"},
      {InstallEntry::kInstall, {"--="}, "an option without a name"},
      {InstallEntry::kUninstall, {"--installdir=/x"}, "the uninstall list is shorter"},
      {InstallEntry::kUninstall, {"--mode=WSAPI"}, "the uninstall list has no mode"},
  };
  for (const Case &c : cases)
    EXPECT_THROW(parseInstallOptions(c.entry, commandLine(c.args)), boost::program_options::error) << c.why;
  // Every option of each list is known.
  EXPECT_NO_THROW(parseInstallOptions(
      InstallEntry::kInstall, commandLine({"--installdir=a", "--libvoice=a", "--vox=a", "--lex=a", "--mode=a",
                                           "--typelib=a", "--vendor=a", "--vendor-desc=a", "--integration=a",
                                           "--integration-desc=a", "--logfile=a"})));
  // The uninstall list accepts these four, while installdir and mode throw in the rows above.
  EXPECT_NO_THROW(parseInstallOptions(
      InstallEntry::kUninstall, commandLine({"--vox=a", "--vendor=a", "--integration=a", "--logfile=a"})));
}

// findLogfileOption scans the tokens itself, so it finds the log path even on command lines the
// parser rejects; the first occurrence wins, a final "--logfile" without a value gives an empty
// result, and near names such as "--logfiles" or a dashless "logfile=" do not count.
TEST(InstallOptions, LogfileFoundWithoutTheParser) {
  struct Case {
    std::vector<std::string> args;
    const char *expected;
  } cases[] = {
      {{"--vendor=a", "--vendor=b", "--logfile=/tmp/x.log"}, "/tmp/x.log"},
      {{"-logfile", "/tmp/y.log", "--bad"}, "/tmp/y.log"},
      {{"--logfile=/a", "--logfile=/b"}, "/a"},
      {{"--logfile"}, ""},
      {{"--logfiles=/a", "logfile=/b"}, ""},
      {{}, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf16_to_utf8(findLogfileOption(commandLine(c.args))), c.expected);
}

// Only "/opt/tavro" is absolute here, and only the bare voice file name is plain; the relative
// check accepts the empty text and "." but refuses any path whose component is "..", whereas names
// merely holding dots, like "..x" or "a..", pass.
TEST(InstallOptions, ValueChecks) {
  struct Case {
    const char16_t *value;
    bool absolute, plain, relative;
  } cases[] = {
      {u"/opt/tavro", true, false, false},
      {u"opt/tavro", false, false, true},
      {u"", false, false, true},
      {u"vox_en_us_brena22v", false, true, true},
      {u"..", false, false, false},
      {u".", false, false, true},
      {u"../x", false, false, false},
      {u"voices/../../x", false, false, false},
      {u"voices/..x/a..", false, false, true},
      {u"a/..", false, false, false},
  };
  for (const Case &c : cases) {
    std::string v = utf16_to_utf8(c.value);
    EXPECT_EQ(isAbsolutePath(c.value), c.absolute) << v;
    EXPECT_EQ(isPlainFileName(c.value), c.plain) << v;
    EXPECT_EQ(isRelativeWithoutParent(c.value), c.relative) << v;
  }
}

// voiceNameOf takes the file part after the last '/', then the text after its last '_' without the
// final character, so "vox_en_us_brena22v" gives "brena22". A blank, a backslash or a sign that is
// no letter empties the result, and a case-insensitive exceptions table maps the bilingual file
// names to names with the language code inserted, such as "serenCY22".
TEST(InstallOptions, VoiceNames) {
  struct Case {
    const char16_t *path;
    const char16_t *name;
    const char *why;
  } cases[] = {
      {u"vox_en_us_brena22v", u"brena22", "after the last '_', without the last character"},
      {u"/opt/tavro/voices/vox_en_us_brena22v", u"brena22", "from the file part of a path"},
      {u"/opt/my_voices/vox", u"", "no '_' in the file part: the folder's does not count"},
      {u"vox_en_us_b2", u"b", "one character is enough"},
      {u"vox_en_us_b", u"", "nothing left after the last character goes"},
      {u"vox_en_us_", u"", "nothing after the '_'"},
      {u"vox_en_us_bre na2", u"", "a blank would split the token name"},
      {u"vox_en_us_bre\\na2", u"", "a backslash would make a key path"},
      {u"vox_en_us_br\u00e9na2", u"br\u00e9na", "a letter of any script, whatever the locale"},
      {u"vox_en_us_br\u00d7na2", u"", "a sign is no letter"},
      {u"VOX_CY_WLS_SEREN22V", u"serenCY22", "the exceptions table ignores case"},
      {u"/v/vox_en_wls_seren22v", u"serenEN22", "the exceptions table looks at the file part"},
      {u"vox_cy_wls_emyr22v", u"emyrCY22", "the second bilingual voice"},
      {u"vox_en_wls_emyr22v", u"emyrEN22", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf16_to_utf8(voiceNameOf(c.path)), utf16_to_utf8(c.name)) << c.why;
}

} // namespace

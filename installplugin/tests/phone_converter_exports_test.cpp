// The phone-converter exports through the installer host on a temporary
// registry, read back with tavro-reg: finding and adding languages, the two
// registry views, and a caller that may not write the machine hive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host_fixture.h"
#include "tavro/platform/phone_converter.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"

namespace {

using namespace procaidtest;

// The 64-bit view's token key; the 32-bit exports work under the WOW6432Node path below, as
// The32And64ExportsWorkInTheirViews shows.
constexpr char kTokens[] = "Software\\Microsoft\\Speech\\PhoneConverters\\Tokens";
constexpr char kTokens32[] = "Software\\WOW6432Node\\Microsoft\\Speech\\PhoneConverters\\Tokens";

class PhoneConverterExports : public ::testing::Test {
protected:
  void SetUp() override {
    // Other users must reach the registry folder for the test that runs the host as nobody.
    std::filesystem::permissions(registry.path(), std::filesystem::perms(0755));
    ::setenv("TAVRO_REGISTRY_DIR", registry.path().c_str(), 1);
    // Only the 64-bit view gets a Tokens key here, so the 32-bit view lacks one unless a test
    // creates it, which ErrorsAndStages relies on.
    createKey(kTokens);
  }
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }

  // ASSERT_EQ in a helper returns from the helper only; the calling test goes on after a failure.
  static void createKey(const std::string &path) {
    platform::RegKey *k = nullptr;
    ASSERT_EQ(platform::reg_create_key(platform::kHkeyLocalMachine, path.c_str(), platform::kKeyAllAccess, &k,
                                       nullptr),
              0u)
        << path;
    platform::reg_close_key(k);
  }
  // Sets a token's "Language" list (64-bit view).
  static void setLanguage(const std::string &token, const std::string &list) {
    std::string path = std::string(kTokens) + "\\" + token + "\\Attributes";
    platform::RegKey *k = nullptr;
    ASSERT_EQ(platform::reg_create_key(platform::kHkeyLocalMachine, path.c_str(), platform::kKeyAllAccess, &k,
                                       nullptr),
              0u);
    // The byte count includes the terminating zero: "411" is written as 4 bytes.
    EXPECT_EQ(platform::reg_set_value(k, "Language", platform::kRegSz, list.c_str(),
                                      static_cast<std::uint32_t>(list.size() + 1)),
              0u);
    platform::reg_close_key(k);
  }

  // tavro-reg's export of a key of HKLM and everything below it; empty
  // when the key is missing.
  static std::string exported(const std::string &path) {
    testsupport::RunResult r = testsupport::run_program(TAVRO_REG_TOOL, {"export", "HKLM\\" + path});
    return r.status == 0 ? r.out : std::string();
  }
  // The "Language" line of a token as tavro-reg exports it.
  static std::string languageLine(const std::string &token, const char *tokens = kTokens) {
    // Each line of the export is checked; the first one naming "Language" is the answer.
    for (const std::string &line : lines(exported(std::string(tokens) + "\\" + token + "\\Attributes")))
      if (line.starts_with("\"Language\"="))
        return line;
    // A marker that differs from any listed() result, so a missing value is not mistaken for an
    // empty list, which reads "Language"="".
    return "<none>";
  }
  static std::string listed(const std::string &list) { return "\"Language\"=\"" + list + "\""; }

  // Constructed before SetUp and removed after TearDown, so each test starts on its own empty
  // registry.
  testsupport::TempDir registry;
};

// Each case overwrites Universal's list first, so the cases do not build on each other; "411;"
// plus "409" gives "411;409" with no doubled separator.
TEST_F(PhoneConverterExports, AddAppendsToTheUniversalList) {
  struct Case {
    const char *before;
    const char *language;
    const char *after;
    const char *why;
  } cases[] = {
      {"411", "409", "411;409", "appended after a ';'"},
      {"411;", "409", "411;409", "no second ';'"},
      {"411;409", "409", "411;409", "a second call finds it"},
      {"", "409", "409", "an empty list becomes the language alone"},
      {"409;40C", "40c", "409;40C", "found without regard to case on both sides"},
  };
  for (const Case &c : cases) {
    setLanguage("Universal", c.before);
    HostResult r = callExport("AddLangToUniversalPhoneConverter64", {c.language});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.stack, Texts{"0"}) << c.why;
    EXPECT_EQ(languageLine("Universal"), listed(c.after)) << c.why;
  }
}

// Items match only whole between separators: "1409", "4090" and "x409" do not count as 409, so the
// language is appended to Universal.
TEST_F(PhoneConverterExports, AnyTokensListCounts) {
  struct Case {
    const char *other; // the list of another converter
    bool found;
  } cases[] = {
      {"409", true},   {"409;411", true}, {"411;409", true}, {"411;409;412", true},
      {"1409", false}, {"4090", false},   {"x409", false},
  };
  for (const Case &c : cases) {
    setLanguage("Universal", "411");
    setLanguage("Other", c.other);
    // A snapshot of the whole Tokens subtree, so a found language can be shown to write nothing
    // anywhere below it.
    std::string before = exported(kTokens);
    EXPECT_EQ(callExport("AddLangToUniversalPhoneConverter64", {"409"}).stack, Texts{"0"}) << c.other;
    if (c.found)
      EXPECT_EQ(exported(kTokens), before) << c.other << ": nothing is written";
    else
      EXPECT_EQ(languageLine("Universal"), listed("411;409")) << c.other;
  }
}

TEST_F(PhoneConverterExports, ListsOf2048CharactersCannotBeRead) {
  // 2043 characters and ";409": the longest list a token may hold.
  setLanguage("Long", std::string(2043, '1') + ";409");
  setLanguage("Universal", "411");
  // 2043 characters plus ";409" make 2047, which is still read, so 409 is found there and
  // Universal stays "411".
  EXPECT_EQ(callExport("AddLangToUniversalPhoneConverter64", {"409"}).stack, Texts{"0"});
  EXPECT_EQ(languageLine("Universal"), listed("411"));

  // 2044 characters plus ";409" make 2048, too long to read, so this token's 409 is not seen.
  setLanguage("Long", std::string(2044, '1') + ";409");
  EXPECT_EQ(callExport("AddLangToUniversalPhoneConverter64", {"409"}).stack, Texts{"0"});
  EXPECT_EQ(languageLine("Universal"), listed("411;409")) << "the long list is skipped";

  // When Universal's own list is 2048 characters long, the export stops with this two-entry result
  // instead of "0".
  setLanguage("Universal", std::string(2048, '2'));
  EXPECT_EQ(callExport("AddLangToUniversalPhoneConverter64", {"40C"}).stack, (Texts{"2.5", "234"}));
}

TEST_F(PhoneConverterExports, CreateWritesTheTokenAndKeepsItsLanguages) {
  setLanguage("Universal", "411");
  // Create on an existing Universal token writes its values but keeps the listed languages and
  // appends the new one.
  EXPECT_EQ(callExport("CreateUniversalPhoneConverter64", {"409"}).stack, Texts{"0"});
  std::string universal = exported(std::string(kTokens) + "\\Universal");
  // The trailing line break makes the whole exported value match, not a prefix of it.
  EXPECT_NE(universal.find("\"CLSID\"=\"{9185F743-1143-4C28-86B5-BFF14F20E5C8}\"\n"), std::string::npos)
      << universal;
  // The expected PhoneMap is the platform's UTF-16 constant turned into UTF-8, as tavro-reg
  // exports it.
  EXPECT_NE(
      universal.find("\"PhoneMap\"=\"" + platform::utf16_to_utf8(platform::kUniversalPhoneMap) + "\"\n"),
      std::string::npos);
  EXPECT_EQ(languageLine("Universal"), listed("411;409")) << "the listed 411 stays";
}

TEST_F(PhoneConverterExports, The32And64ExportsWorkInTheirViews) {
  createKey(kTokens32);
  EXPECT_EQ(callExport("CreateUniversalPhoneConverter32", {"409"}).stack, Texts{"0"});
  EXPECT_EQ(languageLine("Universal", kTokens32), listed("409"));
  EXPECT_EQ(languageLine("Universal"), "<none>") << "the 64-bit view is untouched";

  EXPECT_EQ(callExport("CreateUniversalPhoneConverter64", {"809"}).stack, Texts{"0"});
  // The 64-bit view goes from "809" to "809;407", while the 32-bit view keeps "409" until its own
  // export adds 407.
  EXPECT_EQ(callExport("AddLangToUniversalPhoneConverter64", {"407"}).stack, Texts{"0"});
  EXPECT_EQ(languageLine("Universal"), listed("809;407"));
  EXPECT_EQ(callExport("AddLangToUniversalPhoneConverter32", {"407"}).stack, Texts{"0"});
  EXPECT_EQ(languageLine("Universal", kTokens32), listed("409;407"));
}

TEST_F(PhoneConverterExports, ACallerWhoMayNotWriteStopsAtTheTokensKey) {
  // Needs root, since only root can start the host as nobody; skipped when nobody cannot reach the
  // temporary folder.
  TAVRO_REQUIRE(::geteuid() == 0, "root, to run the host as another user");
  if (!testsupport::others_can_reach(registry.path()))
    GTEST_SKIP() << "other users cannot reach the temporary folder";
  setLanguage("Universal", "411");
  std::string before = exported(kTokens);
  HostResult r = callExport("CreateUniversalPhoneConverter64", {"409"}, {}, kAsNobody);
  EXPECT_EQ(r.status, 0) << r.err;
  // Create and Add end with different first entries but the same second one, while neither changes
  // the registry.
  EXPECT_EQ(r.stack, (Texts{"1", "5"}));
  EXPECT_EQ(callExport("AddLangToUniversalPhoneConverter64", {"409"}, {}, kAsNobody).stack,
            (Texts{"2", "5"}));
  EXPECT_EQ(exported(kTokens), before);
}

// The 64-bit view has a Tokens key but no Universal token; the 32-bit view has no Tokens key at
// all.
TEST_F(PhoneConverterExports, ErrorsAndStages) {
  struct Case {
    const char *name;
    const char *language;
    Texts results;
    const char *why;
  } cases[] = {
      {"AddLangToUniversalPhoneConverter64", "409", {"2", "2"}, "no universal converter to add to"},
      {"AddLangToUniversalPhoneConverter32", "409", {"1", "2"}, "no Tokens key in the 32-bit view"},
      {"CreateUniversalPhoneConverter32", "409", {"1", "2"}, "nor for creating"},
      {"CreateUniversalPhoneConverter64", "", {"6", "87"}, "an empty language is never written"},
      {"AddLangToUniversalPhoneConverter64", "", {"3", "87"}, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(callExport(c.name, {c.language}).stack, c.results) << c.name << ": " << c.why;
  // The exact text: the header, then the Tokens key alone with no values or subkeys, shows that
  // none of the calls above wrote.
  EXPECT_EQ(exported(kTokens), "TAVRO Registry 1\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kTokens) + "]\n\n")
      << "nothing was written";
}

} // namespace

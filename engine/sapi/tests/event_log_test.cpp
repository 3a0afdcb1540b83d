// The engine's event reports as lines of the event-log file, the version
// text and the dialog language.
#include <filesystem>

#include "tavro/platform/last_error.h"
#include "tavro/sapi/event_log.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/testsupport/sapi_fixture.h"

namespace {

using namespace sapitest;
using platform::kHkeyLocalMachine;

class EventLogTest : public SapiTest {};

// Each report becomes one tab-separated line: the source, 1, the report's id, the source and the
// reporter joined by a blank, then the report's strings; a tab inside a string is written as
// backslash and t, as the lexicon-format row shows.
TEST_F(EventLogTest, ReportsCarryTheSourceReporterIdAndStrings) {
  // From a tavro_sdk::Error only its text reaches the line; its code 10 appears nowhere in the
  // expected output.
  reportSdkError("TAVRO SAPI OEM acme app brena22", tavro_sdk::Error(10, "Internal error"));
  reportSdkError("brena22", 4, "Failed to load voice");
  // This report carries no strings, so its line ends right after the joined source and reporter.
  reportVoiceKeysNotFound("TAVRO 2 Voice");
  reportVoiceMismatch("brena22");
  reportLexiconFormat("brena22", u"/home/u/Grüße.lex", "line 3: bad\tline");
  reportLexiconLoad("brena22", u"/home/u/none.lex", tavro_sdk::Error(9, "File not found"));
  // A narrow URL comes through as given, just like the UTF-16 path of the row before.
  reportLexiconLoad("brena22", "http://x/a.pls", tavro_sdk::Error(9, "fetch failed"));
  EXPECT_EQ(read_file(eventLog()),
            "TAVRO 2 Voice\t1\t4618\tTAVRO 2 Voice TAVRO SAPI OEM acme app brena22\t"
            "Internal error\n"
            "TAVRO 2 Voice\t1\t4612\tTAVRO 2 Voice brena22\tFailed to load voice\n"
            "TAVRO 2 Voice\t1\t4098\tTAVRO 2 Voice TAVRO 2 Voice\n"
            "TAVRO 2 Voice\t1\t4104\tTAVRO 2 Voice brena22\n"
            "TAVRO 2 Voice\t1\t4106\tTAVRO 2 Voice brena22\t/home/u/Grüße.lex\tline 3: bad\\tline\n"
            "TAVRO 2 Voice\t1\t4107\tTAVRO 2 Voice brena22\t/home/u/none.lex\tFile not found\n"
            "TAVRO 2 Voice\t1\t4107\tTAVRO 2 Voice brena22\thttp://x/a.pls\tfetch failed\n");
}

// Pointing TAVRO_EVENTLOG at an existing folder makes every append fail, and the reports must
// still return without a trace.
TEST_F(EventLogTest, FailingLogChangesNothingForTheCaller) {
  ::setenv("TAVRO_EVENTLOG", logs.path().c_str(), 1); // a folder: the append fails
  // The last error is set before the reports so that the check below shows they restored it.
  platform::set_last_error(1234);
  reportSdkError("brena22", 4, "Failed to load voice");
  // A null source with no strings goes through the same failing append.
  reportEngineEvent(nullptr, 1, {});
  EXPECT_EQ(platform::get_last_error(), 1234u);
  EXPECT_TRUE(std::filesystem::is_directory(logs.path()));
  // The failed append must not leave a log file behind either.
  EXPECT_FALSE(std::filesystem::exists(eventLog()));
}

// For each row getVersionAndGuiLanguage picks the dialog language: a "language" text it knows from
// HKLM\Software\TAVRO comes first, then the product key's "GUI lang", then 1033; "romanian" still
// gives its own code although the dialog has no texts for it.
TEST_F(EventLogTest, VersionTextAndDialogLanguage) {
  using namespace std::string_literals;
  struct Case {
    const char *why;
    const char *language;  // HKLM\Software\TAVRO "language"; null: missing
    std::uint32_t guiLang; // "GUI lang" of the product key; 0: missing
    std::uint32_t expected;
    std::uint32_t type = platform::kRegSz;
    std::uint32_t view = platform::kKeyWow64_32Key;
    std::string padding = ""; // NULs stored after the text's terminator
  } cases[] = {
      {"a known language wins over GUI lang", "Polish", 1036, 1045},
      {"a language the dialog has no texts for", "romanian", 0, 1048},
      {"no language: GUI lang", nullptr, 1036, 1036},
      {"an unknown language: GUI lang", "klingon", 1031, 1031},
      {"neither value", nullptr, 0, 1033},
      {"another type", "german", 1036, 1036, platform::kRegExpandSz},
      {"only in the 64-bit view", "german", 0, 1033, platform::kRegSz, platform::kKeyWow64_64Key},
      {"50 bytes fit", "spanish", 0, 1034, platform::kRegSz, platform::kKeyWow64_32Key,
       std::string(42, '\0')},
      {"51 bytes do not", "spanish", 0, 1033, platform::kRegSz, platform::kKeyWow64_32Key,
       std::string(43, '\0')},
  };
  // The size rows add up like this: "spanish" is 7 letters plus its NUL, so 8 + 42 padding = 50
  // bytes is still read, while 8 + 43 = 51 is not and falls back to 1033.
  for (const Case &c : cases) {
    // Clearing the whole Software tree means no row sees the values of an earlier one.
    platform::reg_delete_tree(kHkeyLocalMachine, "Software");
    if (c.language != nullptr)
      setValue(kHkeyLocalMachine, "Software\\TAVRO", "language", c.type, c.language + "\0"s + c.padding,
               c.view);
    if (c.guiLang != 0)
      setDword(kHkeyLocalMachine, "Software\\Tavro\\TAVRO 2 Voice", "GUI lang", c.guiLang);
    // Called again for every row, so each call rereads the registry instead of keeping the first
    // result.
    getVersionAndGuiLanguage();
    EXPECT_EQ(guiLanguage(), c.expected) << c.why;
  }
  EXPECT_STREQ(versionText(), "SAPI5 1.6.39 (Apr 18 2012)");
  EXPECT_EQ(productSettings().productKey.path(), "Software\\Tavro\\TAVRO 2 Voice");
  EXPECT_FALSE(productSettings().productKey.perUser());
}

} // namespace

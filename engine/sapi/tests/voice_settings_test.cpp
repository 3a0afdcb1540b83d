// RegistryKey and VoiceSettings on real hives: keys and modes, views, text
// limits, types, the language, the PLS list, the lexicon path and the
// code-path check.
#include <sys/stat.h>

#include <filesystem>

#include "tavro/platform/com.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/voice_values.h"
#include "tavro/testsupport/sapi_fixture.h"

namespace {

using namespace sapitest;
using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
namespace fs = std::filesystem;

// Checks RegistryKey and VoiceSettings against real machine and user hives prepared by SapiTest. A
// VoiceSettings is set up with open() or the fixture's openVoice(), which records key paths, names
// and access masks without opening anything. Each read then opens the voice key in the 32-bit
// view, in the hive chosen by perUserRegistryMode as it stood when the key was set up, and closes
// it again. The tests store values with the fixture's helpers or raw registry calls, then read
// them through the typed readers, the writers, the PLS splitter, the lexicon path resolvers and
// the code-path filter. That filter refuses values naming places outside the install root or
// writable by others.
class VoiceSettingsTest : public SapiTest {};

// UTF-16 text as raw bytes, two per unit, with no terminator added.
std::string u16bytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2);
}

// Concatenates text n times; repeat("ä", 130) gives 130 two-byte UTF-8 characters, 260 bytes.
std::string repeat(const char *text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += text;
  return out;
}

TEST_F(VoiceSettingsTest, OpenSetsUpTheKeysAndNamesWithoutOpeningAny) {
  VoiceSettings s;
  EXPECT_EQ(s.productNameOrNull(), nullptr);
  EXPECT_EQ(s.voiceNameOrNull(), nullptr);
  // open() only stores paths, names and masks. The read keys and the writable keys differ only in
  // their access masks, which are checked here as plain numbers.
  EXPECT_TRUE(s.open(kProductKey, kVoice, kProductName, u"TAVRO 2 Brena"));
  EXPECT_EQ(s.productKey.path(), kProductKey);
  EXPECT_EQ(s.productKey.access(), 0x20219u);
  EXPECT_EQ(s.productKeyWritable.access(), 0x2021Bu);
  EXPECT_EQ(s.voiceKey.path(), kVoiceKey);
  EXPECT_EQ(s.voiceKey.access(), 0x20219u);
  EXPECT_EQ(s.voiceKeyWritable.path(), kVoiceKey);
  EXPECT_EQ(s.voiceKeyWritable.access(), 0x2021Bu);
  // Nothing is open after open(); a key is opened for each read.
  EXPECT_FALSE(s.voiceKey.isOpen());
  EXPECT_FALSE(s.voiceKey.perUser());
  EXPECT_STREQ(s.productNameOrNull(), kProductName);
  EXPECT_STREQ(s.voiceNameOrNull(), kVoice);

  // Without a voice the voice keys stay; without a product name it is empty.
  EXPECT_TRUE(s.open("Software\\Tavro\\TAVRO 2 Voice", nullptr, nullptr, nullptr));
  EXPECT_EQ(s.productKey.path(), "Software\\Tavro\\TAVRO 2 Voice");
  EXPECT_EQ(s.voiceKey.path(), kVoiceKey);
  EXPECT_EQ(s.voiceNameOrNull(), nullptr);
  EXPECT_EQ(s.productNameOrNull(), nullptr);
  // displayName keeps its earlier value when the new one is null, and close() leaves it too.
  EXPECT_EQ(s.displayName, u"TAVRO 2 Brena");
  s.close();
  EXPECT_EQ(s.displayName, u"TAVRO 2 Brena");
}

TEST_F(VoiceSettingsTest, PerUserModeAtOpenChoosesTheUserHive) {
  setDword(kHkeyLocalMachine, kVoiceKey, "SkipChars", 1);
  setDword(kHkeyCurrentUser, kVoiceKey, "SkipChars", 2);
  VoiceSettings machine;
  openVoice(machine);
  // The mode changes after machine was set up, so its keys stay in the machine hive and it still
  // reads 1.
  perUserRegistryMode = 1;
  EXPECT_EQ(machine.readDword(u"SkipChars", 0), 1u); // opened before the switch
  VoiceSettings user;
  openVoice(user);
  EXPECT_TRUE(user.productKey.perUser());
  EXPECT_TRUE(user.voiceKeyWritable.perUser());
  EXPECT_EQ(user.readDword(u"SkipChars", 0), 2u);
  // Setting up again picks up the mode, so machine now reads the user hive's 2.
  openVoice(machine);
  EXPECT_EQ(machine.readDword("SkipChars", 0), 2u);
}

TEST_F(VoiceSettingsTest, VoiceKeysAreReadInThe32BitView) {
  // This value is written in the 64-bit view only, while the voice key is read in the 32-bit view,
  // so the default 450 comes back.
  setDword(kHkeyLocalMachine, kVoiceKey, "SentenceBreakMs", 900, platform::kKeyWow64_64Key);
  VoiceSettings s;
  openVoice(s);
  EXPECT_EQ(s.readDword(u"SentenceBreakMs", 450), 450u);
  // Without a view flag, setDword writes where the reader looks, giving 800.
  setDword(kHkeyLocalMachine, kVoiceKey, "SentenceBreakMs", 800);
  EXPECT_EQ(s.readDword(u"SentenceBreakMs", 450), 800u);
  EXPECT_FALSE(s.voiceKey.isOpen()); // closed after every read
}

TEST_F(VoiceSettingsTest, TextsFitTheirBuffersWithTheTerminator) {
  // The limit is 260 including the terminator: 259 characters fit and 260 do not. The wide reader
  // counts UTF-16 units, so 130 'ä' plus the terminator are 131 units and fit. The narrow reader
  // counts UTF-8 bytes, 260 plus the terminator, 261, and refuses.
  struct Case {
    const char *why;
    std::string value;
    bool wide;
    bool narrow;
  } cases[] = {
      {"259 characters", std::string(259, 'a'), true, true},
      {"260 characters", std::string(260, 'a'), false, false},
      {"130 two-byte characters: 131 units, 261 bytes", repeat("ä", 130), true, false},
  };
  for (const Case &c : cases) {
    setString(kHkeyLocalMachine, kVoiceKey, "LastTextFile", c.value);
    VoiceSettings s;
    openVoice(s);
    EXPECT_EQ(s.readStringW(u"LastTextFile").empty(), !c.wide) << c.why;
    EXPECT_EQ(s.readStringA("LastTextFile").empty(), !c.narrow) << c.why;
    if (c.narrow) {
      // A lower-case name still finds the value, so names match without regard to case.
      EXPECT_EQ(s.readStringA(std::string("lasttextfile")), c.value) << c.why;
    }
  }
}

TEST_F(VoiceSettingsTest, ValuesOfAnotherTypeReadAsMissing) {
  VoiceSettings s;
  openVoice(s);
  setString(kHkeyLocalMachine, kVoiceKey, "SkipChars", "129");
  // A REG_SZ under a DWORD name is treated as absent, so the fallback 0 is returned.
  EXPECT_EQ(s.readDword(u"SkipChars", 0), 0u);
  setValue(kHkeyLocalMachine, kVoiceKey, "SentenceBreakRadio", platform::kRegDword,
           std::string("\x02\x01", 2));
  EXPECT_EQ(s.readDword("SentenceBreakRadio", 1), 0x102u); // a short DWORD is zero-extended
  setValue(kHkeyLocalMachine, kVoiceKey, "quality", platform::kRegQword, std::string(8, '\x01'));
  // A QWORD is another type, so the default 9 is returned.
  EXPECT_EQ(s.readDword("quality", 9), 9u);
  setValue(kHkeyLocalMachine, kVoiceKey, "VoiceData", platform::kRegExpandSz,
           "/x.vox" + std::string(1, '\0'));
  // readStringA does not accept an expandable string and returns an empty text.
  EXPECT_EQ(s.readStringA("VoiceData"), "");
  // A missing name returns the caller's default.
  EXPECT_EQ(s.readDword(u"Missing", 7), 7u);
}

TEST_F(VoiceSettingsTest, LanguageReadsAsHexadecimal) {
  // Language is parsed as hexadecimal: leading blanks are skipped, an optional 0x is taken, and
  // digits are read up to the first non-hex one. So "English" gives E, 14, "xyz" gives 0 and "0xg"
  // gives 0.
  struct Case {
    const char *text;
    std::uint32_t expected;
  } cases[] = {
      {"40C", 0x40C}, {"0x409", 0x409}, {"English", 0xE}, {"", 0}, {"xyz", 0}, {" 1f", 0x1F}, {"0xg", 0},
  };
  VoiceSettings s;
  openVoice(s);
  EXPECT_EQ(s.readLanguage(), 0u); // missing
  for (const Case &c : cases) {
    setString(kHkeyLocalMachine, kVoiceKey, "Language", c.text);
    EXPECT_EQ(s.readLanguage(), c.expected) << c.text;
  }
}

TEST_F(VoiceSettingsTest, GlobalPlsListFromEitherType) {
  // Each raw value and the items expected from it. A REG_SZ splits at ';' and a REG_MULTI_SZ at
  // NULs; either way items are trimmed of blanks and empty ones are dropped. Any other type gives
  // no items.
  struct Case {
    const char *why;
    std::uint32_t type;
    std::string bytes;
    std::vector<std::string> items;
  } cases[] = {
      {"a text joined by ';'",
       platform::kRegSz,
       std::string("a.pls;http://x/b.pls") + '\0',
       {"a.pls", "http://x/b.pls"}},
      {"a list",
       platform::kRegMultiSz,
       u16bytes(std::u16string(u"a.pls\0http://x/b.pls\0", 21)),
       {"a.pls", "http://x/b.pls"}},
      {"blanks around the items",
       platform::kRegSz,
       std::string(" first ; ; second") + '\0',
       {"first", "second"}},
      {"blanks and an empty item",
       platform::kRegSz,
       std::string(" a.pls ; ;b.pls") + '\0',
       {"a.pls", "b.pls"}},
      {"a list of non-ASCII paths",
       platform::kRegMultiSz,
       u16bytes(std::u16string(u"/tmp/Grüße.pls\0\0", 16)),
       {"/tmp/Grüße.pls"}},
      {"a list without its terminators ends at its size",
       platform::kRegMultiSz,
       u16bytes(std::u16string(u"a.pls\0b", 7)),
       {"a.pls", "b"}},
      {"two ';' and nothing else", platform::kRegSz, std::string(";;") + '\0', {}},
      {"empty strings in a list",
       platform::kRegMultiSz,
       u16bytes(std::u16string(u"a\0\0b\0\0", 6)),
       {"a", "b"}},
      {"a number", platform::kRegDword, std::string(4, '\x01'), {}},
  };
  for (const Case &c : cases) {
    // The narrow calls convert texts, so the wide bytes go in through the
    // wide call.
    platform::RegKey *k = nullptr;
    ASSERT_EQ(platform::reg_create_key(kHkeyLocalMachine, kVoiceKey,
                                       platform::kKeyAllAccess | platform::kKeyWow64_32Key, &k, nullptr),
              0u);
    // REG_SZ cases are given as UTF-8 and turned into UTF-16 bytes here; the multi-string cases
    // are already UTF-16 bytes.
    std::string bytes = c.type == platform::kRegSz ? u16bytes(platform::utf8_to_utf16(c.bytes)) : c.bytes;
    ASSERT_EQ(platform::reg_set_value(k, u"GlobalPLS", c.type, bytes.data(),
                                      static_cast<std::uint32_t>(bytes.size())),
              0u);
    platform::reg_close_key(k);
    VoiceSettings s;
    openVoice(s);
    // All three readers must agree: the narrow ones return UTF-8, and readGlobalPlsW returns the
    // same items as UTF-16.
    EXPECT_EQ(s.readGlobalPls(), c.items) << c.why;
    EXPECT_EQ(s.readStringList("GlobalPLS"), c.items) << c.why;
    std::vector<std::u16string> wide;
    for (const std::string &item : c.items)
      wide.push_back(platform::utf8_to_utf16(item));
    EXPECT_EQ(s.readGlobalPlsW(), wide) << c.why;
  }
  // splitList trims tabs, blanks and newlines around each item but keeps the blank inside "a b".
  EXPECT_EQ(splitList(" a ;b;"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitList(u"\t a b ;;\n"), (std::vector<std::u16string>{u"a b"}));
}

TEST_F(VoiceSettingsTest, WritersStoreWhatTheReadersRead) {
  VoiceSettings s;
  openVoice(s);
  // A voice key that does not exist cannot be written.
  EXPECT_FALSE(s.writeVoiceDword(u"SkipChars", 2));
  EXPECT_FALSE(s.writeGlobalPls({u"a.pls"}));
  // Creating the voice key through a value lets the writers succeed from here on.
  setDword(kHkeyLocalMachine, kVoiceKey, "SkipChars", 0);

  std::vector<std::u16string> list = {u"a.pls", u"https://example.com/b.pls", u"/tmp/Grüße.pls"};
  // Non-ASCII and URL items come back unchanged from the wide write and read.
  ASSERT_TRUE(s.writeGlobalPls(list));
  EXPECT_EQ(s.readGlobalPlsW(), list);
  EXPECT_EQ(s.readGlobalPls().size(), 3u);
  // An empty list is two NULs: 4 bytes.
  ASSERT_TRUE(s.voiceKeyWritable.writeGlobalPls({}));
  platform::RegKey *k = nullptr;
  ASSERT_EQ(platform::reg_open_key(kHkeyLocalMachine, kVoiceKey,
                                   platform::kKeyRead | platform::kKeyWow64_32Key, &k),
            0u);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // A null buffer asks only for the stored size in bytes.
  EXPECT_EQ(platform::reg_query_value(k, u"GlobalPLS", &type, nullptr, &size), 0u);
  platform::reg_close_key(k);
  EXPECT_EQ(type, platform::kRegMultiSz);
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(s.readGlobalPlsW().empty());

  EXPECT_TRUE(s.writeVoiceDword(u"SentenceBreakMs", 900));
  EXPECT_TRUE(s.writeVoiceDword("ParagraphBreakMs", 1200));
  std::uint32_t value = 7;
  // value starts at 7, so the test sees it overwritten.
  EXPECT_TRUE(s.readDwordValue(u"SentenceBreakMs", value));
  EXPECT_EQ(value, 900u);
  EXPECT_TRUE(s.readDwordValue("ParagraphBreakMs", value));
  EXPECT_EQ(value, 1200u);
  EXPECT_FALSE(s.readDwordValue("Missing", value));
  EXPECT_EQ(value, 1200u); // untouched

  EXPECT_TRUE(s.voiceKeyWritable.writeString("Name", "TAVRO 2 Brena"));
  // 14 bytes hold the 13-character name and its terminator; with 13 there is no room, so
  // readString fails.
  char buffer[14];
  EXPECT_TRUE(s.readString("Name", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "TAVRO 2 Brena");
  EXPECT_FALSE(s.readString("Name", buffer, 13)); // no room for the terminator

  // The writes go to the product key.
  EXPECT_TRUE(s.writeProductDword("GUI lang", 1045));
  EXPECT_TRUE(s.writeProductString("Note", "x"));
  std::uint32_t language = 0;
  // readGuiLanguage reads the "GUI lang" DWORD just written to the product key.
  EXPECT_TRUE(s.readGuiLanguage(&language));
  EXPECT_EQ(language, 1045u);
  char note[4];
  EXPECT_TRUE(s.readProductString("Note", note));
  EXPECT_STREQ(note, "x");

  // A key opened without the right to set values: the write itself fails
  // and says so.
  s.voiceKeyWritable.assign(kVoiceKey, kVoiceKeyRead, false);
  EXPECT_FALSE(s.voiceKeyWritable.writeDword(u"SkipChars", 4));
  EXPECT_FALSE(s.writeGlobalPls(list));
  // The earlier 0 remains, so the failed write stored nothing.
  EXPECT_EQ(s.readDword(u"SkipChars", 99), 0u);
}

TEST_F(VoiceSettingsTest, InitTakesTheRootFromThePerUserSetting) {
  RegistryKey key;
  // init stores the path and mask and takes the hive from perUserRegistryMode at that moment,
  // which is the machine hive here.
  key.init("Software\\X", kVoiceKeyWrite);
  EXPECT_EQ(key.path(), "Software\\X");
  EXPECT_EQ(key.access(), kVoiceKeyWrite);
  EXPECT_FALSE(key.perUser());
  perUserRegistryMode = 1;
  key.init(nullptr, kVoiceKeyRead); // no path: the path stays
  EXPECT_EQ(key.path(), "Software\\X");
  EXPECT_EQ(key.access(), kVoiceKeyRead);
  // After the switch, the same key now names the user hive.
  EXPECT_TRUE(key.perUser());
}

TEST_F(VoiceSettingsTest, HexNumbersAndClassIds) {
  // readHexInt parses hexadecimal, so 409 gives 1033 and a 0x prefix is accepted; unparsable or
  // missing text gives the default 77.
  struct Case {
    const char *text; // null: missing
    std::uint32_t expected;
  } cases[] = {{"409", 1033}, {"xyz", 77}, {nullptr, 77}, {"0x40C", 0x40C}};
  for (const Case &c : cases) {
    VoiceSettings s;
    openVoice(s);
    if (c.text != nullptr)
      setString(kHkeyLocalMachine, kVoiceKey, "Lang", c.text);
    EXPECT_EQ(s.readHexInt(u"Lang", 77), c.expected) << (c.text != nullptr ? c.text : "missing");
  }
  setString(kHkeyLocalMachine, kVoiceKey, "CLSID", "{6e0c4b2a-58d1-4f7c-9a3e-1b2d7c5e8f90}");
  setString(kHkeyLocalMachine, kVoiceKey, "Bad", "{6E0C4B2A}");
  setDword(kHkeyLocalMachine, kVoiceKey, "Number", 1);
  VoiceSettings s;
  openVoice(s);
  platform::GUID id{};
  // Lower case is accepted; guid_to_string prints the same id in upper case.
  ASSERT_TRUE(s.readClsid("CLSID", &id));
  EXPECT_EQ(platform::guid_to_string(id), "{6E0C4B2A-58D1-4F7C-9A3E-1B2D7C5E8F90}");
  // Refused: a braced text that is not a full class id, a DWORD, and a missing value.
  EXPECT_FALSE(s.readClsid("Bad", &id));
  EXPECT_FALSE(s.readClsid("Number", &id));
  EXPECT_FALSE(s.readClsid("Missing", &id));
  // 80 bytes hold 39 units and the terminator: a longer text is refused.
  setString(kHkeyLocalMachine, kVoiceKey, "Long", "{6E0C4B2A-58D1-4F7C-9A3E-1B2D7C5E8F90}  ");
  EXPECT_FALSE(s.readClsid("Long", &id));
}

// An installation folder in the install root, with the voice library.
struct Install {
  // dir sits under the given root, with a voices folder holding the library file and a second
  // folder beside it.
  explicit Install(const fs::path &root) : dir(root / "acme"), lib(dir / "voices" / "libvoice.so") {
    fs::create_directories(dir / "voices");
    fs::create_directories(dir / "Qt_4_6_3_1");
    testsupport::write_file(lib.string(), "library");
    // The group gets read and search rights and others nothing, so only the owner can write dir,
    // which is the state the code-path test starts from.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  fs::path dir;
  fs::path lib;
};

TEST_F(VoiceSettingsTest, LexiconFileFollowsItsValue) {
  Install install(root.path());
  // An InstallDir inside the install root lets relative and bare lexicon names resolve against it.
  setString(kHkeyLocalMachine, kVoiceKey, "InstallDir", install.dir.string());
  // The user's copy sits in a product-named folder under the user's app data for every file value
  // in the table.
  std::string userCopy = (appData.path() / kProductName / "user.lex").string();
  std::string shipped = install.dir.string() + "/user.lex";
  std::string shippedBelow = install.dir.string() + "/lex/user.lex";
  struct Case {
    const char *why;
    const char *lexicon; // null: missing
    bool userCopyExists;
    const char *path;    // what the engine reads; null: none
    const char *copy;    // where the dialog saves; null: no copy
    const char *shipped; // what Restore defaults shows; null: none
  } cases[] = {
      // An absolute path's copy sits where a relative one's does: every
      // user edits a copy of his own of the shared file.
      {"an absolute path: the user's copy", "/etc/tavro/user.lex", true, "copy", "copy",
       "/etc/tavro/user.lex"},
      {"an absolute path: the shared file", "/etc/tavro/user.lex", false, "/etc/tavro/user.lex", "copy",
       "/etc/tavro/user.lex"},
      {"a relative path: the user's copy", "lex/user.lex", true, "copy", "copy", "below"},
      {"a relative path: the installed file", "lex/user.lex", false, "below", "copy", "below"},
      {"a bare name: the user's copy", "user.lex", true, "copy", "copy", "shipped"},
      {"a bare name: the installed file", "user.lex", false, "shipped", "copy", "shipped"},
      {"a folder names no file to copy", "lex/", false, "below-folder", nullptr, "below-folder"},
      {"no value", nullptr, true, nullptr, nullptr, nullptr},
  };
  // Maps the table's short labels to full paths; null stands for an output left as "untouched".
  auto expected = [&](const char *what) -> std::string {
    if (what == nullptr)
      return "untouched";
    std::string w = what;
    if (w == "copy")
      return userCopy;
    if (w == "below")
      return shippedBelow;
    if (w == "below-folder")
      return install.dir.string() + "/lex/";
    if (w == "shipped")
      return shipped;
    return w;
  };
  // Each case rewrites or removes LexiconData in the 32-bit view and recreates or removes the
  // user's copy, so no case leaks into the next.
  for (const Case &c : cases) {
    platform::RegKey *k = nullptr;
    ASSERT_EQ(platform::reg_create_key(kHkeyLocalMachine, kVoiceKey,
                                       platform::kKeyAllAccess | platform::kKeyWow64_32Key, &k, nullptr),
              0u);
    if (c.lexicon != nullptr)
      setString(kHkeyLocalMachine, kVoiceKey, "LexiconData", c.lexicon);
    else
      platform::reg_delete_value(k, "LexiconData");
    platform::reg_close_key(k);
    fs::remove(userCopy);
    if (c.userCopyExists) {
      fs::create_directories(fs::path(userCopy).parent_path());
      testsupport::write_file(userCopy, "rules");
    }
    VoiceSettings s;
    openVoice(s);
    std::u16string path = u"untouched";
    // lexiconFilePath prefers an existing user copy; without one it gives an absolute value as it
    // is and any other value under InstallDir.
    EXPECT_EQ(s.lexiconFilePath(path), c.path != nullptr) << c.why;
    EXPECT_EQ(platform::utf16_to_utf8(path), expected(c.path)) << c.why;
    std::u16string copy = u"untouched";
    // userLexiconCopyPath names the copy whether or not it exists, but gives nothing for a folder
    // value.
    EXPECT_EQ(s.userLexiconCopyPath(copy), c.copy != nullptr) << c.why;
    EXPECT_EQ(platform::utf16_to_utf8(copy), expected(c.copy)) << c.why;
    std::u16string file = u"untouched";
    // shippedLexiconPath ignores the user's copy and resolves only the value.
    EXPECT_EQ(s.shippedLexiconPath(file), c.shipped != nullptr) << c.why;
    EXPECT_EQ(platform::utf16_to_utf8(file), expected(c.shipped)) << c.why;
  }
  // Without InstallDir (this one is outside the install root) a bare name
  // has nowhere to be.
  fs::remove(userCopy);
  // /elsewhere lies outside the install root, so InstallDir reads as empty, and a bare name with
  // no user copy resolves nowhere.
  setString(kHkeyLocalMachine, kVoiceKey, "InstallDir", "/elsewhere");
  setString(kHkeyLocalMachine, kVoiceKey, "LexiconData", "user.lex");
  VoiceSettings s;
  openVoice(s);
  std::u16string path;
  EXPECT_FALSE(s.lexiconFilePath(path));
}

TEST_F(VoiceSettingsTest, CodePathsComeOnlyFromTrustedPlacesInTheMachineHive) {
  Install install(root.path());
  std::string dir = install.dir.string();
  std::string lib = install.lib.string();
  std::string qt = dir + "/Qt_4_6_3_1";
  setString(kHkeyLocalMachine, kVoiceKey, "InstallDir", dir);
  setString(kHkeyLocalMachine, kVoiceKey, "VoiceLib64", lib);
  setString(kHkeyLocalMachine, kVoiceKey, "QtDir", qt);
  VoiceSettings s;
  openVoice(s);
  // Values inside the install root that name an existing library and a folder there are returned
  // as stored; the case of the name does not matter.
  EXPECT_EQ(s.readStringA("InstallDir"), dir);
  EXPECT_EQ(s.readStringA("voicelib64"), lib);
  EXPECT_EQ(platform::utf16_to_utf8(s.readStringW(u"QtDir")), qt);

  // Each value here must read as empty through both readers. InstallDir must be an absolute folder
  // in the install root with no .. and no trailing slash, VoiceLib64 an existing file inside
  // InstallDir, and QtDir inside the install root.
  struct Case {
    const char *why;
    const char *name;
    std::string value;
  } refused[] = {
      {"InstallDir outside the install root", "InstallDir", "/usr/lib"},
      {"InstallDir relative", "InstallDir", "acme"},
      {"InstallDir through ..", "InstallDir", dir + "/../acme"},
      {"InstallDir with a trailing slash", "InstallDir", dir + "/"},
      {"VoiceLib64 outside InstallDir", "VoiceLib64", root.path().string() + "/other.so"},
      {"VoiceLib64 a folder", "VoiceLib64", dir + "/voices"},
      {"VoiceLib64 missing", "VoiceLib64", dir + "/voices/none.so"},
      {"QtDir outside the install root", "QtDir", "/usr/lib"},
  };
  for (const Case &c : refused) {
    setString(kHkeyLocalMachine, kVoiceKey, c.name, c.value);
    EXPECT_EQ(s.readStringA(c.name), "") << c.why;
    EXPECT_EQ(s.readStringW(platform::utf8_to_utf16(c.name).c_str()), u"") << c.why;
    // All three values are restored after each case, so only one is out of place at a time.
    setString(kHkeyLocalMachine, kVoiceKey, "InstallDir", dir);
    setString(kHkeyLocalMachine, kVoiceKey, "VoiceLib64", lib);
    setString(kHkeyLocalMachine, kVoiceKey, "QtDir", qt);
  }

  // Writable by others: the file, a folder on the way, the install root.
  for (const fs::path &p : {install.lib, install.lib.parent_path(), root.path()}) {
    // Group or other write access on the library, its folder or the install root each makes
    // VoiceLib64 read as empty; each bit is removed again before the next step.
    fs::permissions(p, fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(s.readStringA("VoiceLib64"), "") << p;
    fs::permissions(p, fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(p, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(s.readStringA("VoiceLib64"), "") << p;
    fs::permissions(p, fs::perms::others_write, fs::perm_options::remove);
  }
  // With every added write bit removed, the library path is returned again.
  EXPECT_EQ(s.readStringA("VoiceLib64"), lib);

  // A user's hive cannot name code: per-user mode still reads the machine's.
  setString(kHkeyCurrentUser, kVoiceKey, "VoiceLib64", "/tmp/evil.so");
  perUserRegistryMode = 1;
  VoiceSettings user;
  openVoice(user);
  // The user's VoiceLib64 is ignored and the machine's value is returned.
  EXPECT_EQ(user.readStringA("VoiceLib64"), lib);
  setString(kHkeyCurrentUser, kVoiceKey, "SkipChars", "not code");
  // A value that names no code is still read from the user hive in per-user mode.
  EXPECT_EQ(user.readStringA("SkipChars"), "not code");
}

TEST(VoiceValues, OneTableOfDefaults) {
  EXPECT_EQ(voiceDwordDefault("SentenceBreakMs"), 450u); // not the 400 of the engine parameter
  // Default lookup ignores the case of the name.
  EXPECT_EQ(voiceDwordDefault("sentencebreakms"), 450u);
  EXPECT_EQ(voiceDwordDefault("ParagraphBreakMs"), 700u);
  EXPECT_EQ(voiceDwordDefault("SentenceBreakRadio"), 1u);
  EXPECT_EQ(voiceDwordDefault("max_sentence_length"), 1000u);
  EXPECT_EQ(voiceDwordDefault("quality"), 9u);
  EXPECT_EQ(voiceDwordDefault("SkipChars"), 0u);
  // A name the table lacks defaults to 0.
  EXPECT_EQ(voiceDwordDefault("unknown"), 0u);
}

} // namespace

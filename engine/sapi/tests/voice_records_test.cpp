// The registration records written directly on a temporary registry: the
// .ini values, the phone converters' languages and the class id check.
#include <cstring>
#include <stdexcept>
#include <string>

#include "tavro/platform/phone_converter.h"
#include "tavro/platform/text.h"
#include "tavro/sapi_install/voice_records.h"
#include "tavro/testsupport/sapi_fixture.h"

namespace {

using namespace sapitest;
using namespace platform;

// Exercises the installer's registry writers against a temporary machine hive: writeIniValues
// turning text into string, DWORD and multi-string values, findOrAddPhoneConverterLanguage
// searching the Attributes\Language list of every converter token and appending to the Universal
// one, createPhoneConverterToken building that Universal token, and isClassIdText. The fixture
// opens keys through key() and records them in opened, so TearDown closes them before the base
// fixture's own teardown. value() and text() read values back raw, so each test checks the stored
// type and bytes rather than a parsed result. Every converter path is built under kConverters.
constexpr char kConverters[] = "Software\\Microsoft\\Speech\\PhoneConverters\\Tokens";

class VoiceRecords : public SapiTest {
protected:
  // A key of the machine hive, open with every right in the 64-bit view.
  RegKey *key(const char *path) {
    RegKey *k = nullptr;
    // Creating with full access in the 64-bit view makes the key writable for the tests; the path
    // is streamed into the failure message so a broken case names its key.
    EXPECT_EQ(reg_create_key(kHkeyLocalMachine, path, kKeyAllAccess | kKeyWow64_64Key, &k, nullptr), 0u)
        << path;
    // Recorded so TearDown closes every handle this fixture hands out, as well as any a test
    // pushes itself.
    opened.push_back(k);
    return k;
  }
  void TearDown() override {
    for (RegKey *k : opened)
      reg_close_key(k);
    SapiTest::TearDown();
  }

  // A value's type and bytes; type 0 and no bytes when it cannot be read.
  static std::pair<std::uint32_t, std::string> value(const char *path, const char *name) {
    RegKey *k = nullptr;
    std::pair<std::uint32_t, std::string> out{0, ""};
    // Opened read-only in the same 64-bit view key() writes to, so a value written there is the
    // one read back; a failed open leaves the pair at {0, ""}.
    if (reg_open_key(kHkeyLocalMachine, path, kKeyRead | kKeyWow64_64Key, &k) != 0)
      return out;
    // 4096 char16_t units are 8192 bytes; size is passed in bytes and the query replaces it with
    // the stored length, which then sizes the returned string.
    char16_t data[4096];
    std::uint32_t type = 0, size = sizeof data;
    if (reg_query_value(k, utf8_to_utf16(name).c_str(), &type, data, &size) == 0)
      out = {type, std::string(reinterpret_cast<const char *>(data), size)};
    reg_close_key(k);
    return out;
  }
  // A REG_SZ as UTF-8 without its terminator; "<none>" when missing.
  static std::string text(const char *path, const char *name) {
    auto [type, bytes] = value(path, name);
    if (type != kRegSz || bytes.size() < 2)
      return "<none>";
    // bytes.size() / 2 - 1 drops the last unit: a stored "one" is 8 bytes, 4 units, of which 3 are
    // text.
    std::u16string wide(reinterpret_cast<const char16_t *>(bytes.data()), bytes.size() / 2 - 1);
    // The last two bytes must be the UTF-16 NUL, so the writer is shown to store its terminator.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0')) << "terminator of " << name;
    return utf16_to_utf8(wide);
  }
  void setLanguage(const std::string &converter, const std::string &language) {
    // Each converter keeps its languages in a Language string under its Attributes subkey, written
    // here in the 64-bit view.
    setString(kHkeyLocalMachine, (std::string(kConverters) + "\\" + converter + "\\Attributes").c_str(),
              "Language", language, kKeyWow64_64Key);
  }
  std::string languageOf(const std::string &converter) {
    return text((std::string(kConverters) + "\\" + converter + "\\Attributes").c_str(), "Language");
  }

  std::vector<RegKey *> opened;
};

std::string u16bytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2);
}

TEST_F(VoiceRecords, IniValuesOfEachKind) {
  RegKey *k = key("Software\\Test");
  // Items are given out of key order, and one has an empty text, which must still be written as an
  // empty string.
  writeIniValues(k, {{u"b", u"two"}, {u"a", u"one"}, {u"empty", u""}}, IniValueKind::kString);
  EXPECT_EQ(text("Software\\Test", "a"), "one");
  EXPECT_EQ(text("Software\\Test", "empty"), "");
  // Written in key order: a first.
  char16_t name[16];
  std::uint32_t size = 16;
  // Enumeration index 0 is taken as the first value written; size is in characters, 16 units of
  // room, and comes back as the name's length.
  ASSERT_EQ(reg_enum_value(k, 0, name, &size, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(std::u16string(name, size), u"a");

  // Each text and the DWORD it must store: blanks and tabs are skipped, one sign is taken, and
  // decimal digits are read up to the first non-digit. No digits give 0, and the result is clamped
  // to the 32-bit signed range, so -7 is stored as its two's complement 0xFFFFFFF9.
  struct Dword {
    const char16_t *text;
    std::uint32_t value;
    const char *why;
  } dwords[] = {
      {u"42", 42, "decimal"},
      {u"  -7", 0xFFFFFFF9u, "leading blanks and a sign"},
      {u"\t+12", 12, "a tab and a plus sign"},
      {u"5x6", 5, "stops at the first non-digit"},
      {u"0x10", 0, "no hexadecimal"},
      {u"abc", 0, "no number"},
      {u"", 0, "empty"},
      {u"99999999999", 0x7FFFFFFFu, "too large: the largest value"},
      {u"-99999999999", 0x80000000u, "too small: the smallest value"},
  };
  for (const Dword &d : dwords) {
    // The same name n is overwritten each round, so every read sees only this case's value.
    writeIniValues(k, {{u"n", d.text}}, IniValueKind::kDword);
    auto [type, bytes] = value("Software\\Test", "n");
    EXPECT_EQ(type, kRegDword) << d.why;
    // ASSERT ends the test before memcpy could read four bytes from a shorter value.
    ASSERT_EQ(bytes.size(), 4u) << d.why;
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    EXPECT_EQ(v, d.value) << d.why;
  }

  // Ten items of 300 characters plus ten separators make 3010 units, so the block is far past 1024
  // characters and any truncation would show.
  std::u16string longItem(300, u'x');
  std::u16string manyItems;
  for (int i = 0; i < 10; ++i)
    manyItems += longItem + u";";
  // Each ';'-separated text and the REG_MULTI_SZ block expected for it: every non-empty item ends
  // in a NUL and one more NUL closes the list, so no items give a single NUL.
  struct Multi {
    std::u16string text;
    std::u16string block;
    const char *why;
  } multis[] = {
      {u"a;b", std::u16string(u"a\0b\0\0", 5), "items with their NULs and a final NUL"},
      {u";;a;;b;", std::u16string(u"a\0b\0\0", 5), "runs and ends of ';' give no empty items"},
      {u"", std::u16string(1, u'\0'), "no items: one NUL"},
      {u";", std::u16string(1, u'\0'), "only a separator"},
      {manyItems,
       [&] {
         std::u16string b;
         for (int i = 0; i < 10; ++i)
           b += longItem + u'\0';
         // The extra NUL closes the list after the tenth item's own terminator.
         return b + u'\0';
       }(),
       "a block longer than 1024 characters keeps every item"},
  };
  for (const Multi &m : multis) {
    writeIniValues(k, {{u"m", m.text}}, IniValueKind::kMultiString);
    auto [type, bytes] = value("Software\\Test", "m");
    EXPECT_EQ(type, kRegMultiSz) << m.why;
    // The whole byte string is compared, so every NUL, including the closing one, is checked.
    EXPECT_EQ(bytes, u16bytes(m.block)) << m.why;
  }
}

TEST_F(VoiceRecords, IniValueWriteFailure) {
  RegKey *k = nullptr;
  key("Software\\Test");
  // The same key is reopened with read rights only, so the set inside writeIniValues must fail.
  ASSERT_EQ(reg_open_key(kHkeyLocalMachine, "Software\\Test", kKeyRead | kKeyWow64_64Key, &k), 0u);
  // Pushed so TearDown closes this second handle too.
  opened.push_back(k);
  try {
    writeIniValues(k, {{u"a", u"1"}}, IniValueKind::kString);
    FAIL() << "a read-only key took a value";
  } catch (const std::runtime_error &e) {
    // The exact message is checked, because it is what the writer reports when a set fails.
    EXPECT_STREQ(e.what(), "Failed to save value in registry key.");
  }
}

TEST_F(VoiceRecords, ConverterLanguageFoundInAnyConverter) {
  // Three converters: English lists two languages, Mixed one in upper case and Universal one; only
  // Universal's list changes as the cases run.
  setLanguage("English", "409;809");
  setLanguage("Mixed", "A09");
  setLanguage("Universal", "411");
  struct Case {
    const char16_t *language;
    bool found;
    const char *universal;
    const char *why;
  } cases[] = {
      {u"809", true, "411", "an item after ';'"},
      {u"409", true, "411", "the first item"},
      {u"a09", true, "411", "the stored text's case does not count"},
      {u"A09", true, "411", "nor the language's"},
      {u"411", true, "411", "the universal converter is searched too"},
      {u"09", true, "411;09", "a part of an item is no item: added to the universal list"},
      {u"40C", true, "411;09;40C", "a new language is added"},
      {u"40c", true, "411;09;40C", "and found again without regard to case, not added twice"},
  };
  // Cases run in order on a shared registry. Matching is by whole ';'-separated item, ignoring
  // case: 09 is no item of 409 or A09, so it is appended to 411, and 40c then matches the 40C
  // appended one case before.
  for (const Case &c : cases) {
    EXPECT_EQ(findOrAddPhoneConverterLanguage(c.language), c.found) << c.why;
    EXPECT_EQ(languageOf("Universal"), c.universal) << c.why;
  }
}

TEST_F(VoiceRecords, ConverterLanguageAddedToTheUniversalList) {
  struct Case {
    const char *before;
    const char *after;
  } cases[] = {
      {"411", "411;409"},
      {"411;", "411;409"},
      {"", "409"},
  };
  for (const Case &c : cases) {
    // Each case resets the Universal list first. A trailing ';' is not doubled and an empty list
    // takes the language with no separator: "411;" plus 409 gives "411;409".
    setLanguage("Universal", c.before);
    EXPECT_TRUE(findOrAddPhoneConverterLanguage(u"409")) << c.before;
    EXPECT_EQ(languageOf("Universal"), c.after) << c.before;
  }
}

TEST_F(VoiceRecords, ConverterLanguageNotAdded) {
  // No converters key at all.
  EXPECT_FALSE(findOrAddPhoneConverterLanguage(u"409"));
  // Converters without a universal one.
  setLanguage("English", "809");
  // A converter exists but no Universal one, so 409 has nowhere to go and false is returned.
  EXPECT_FALSE(findOrAddPhoneConverterLanguage(u"409"));
  // An empty language is never written.
  setLanguage("Universal", "411");
  // An empty language returns false and leaves 411 as it was.
  EXPECT_FALSE(findOrAddPhoneConverterLanguage(u""));
  EXPECT_EQ(languageOf("Universal"), "411");
  // A converter whose language is no text is skipped.
  setDword(kHkeyLocalMachine, (std::string(kConverters) + "\\English\\Attributes").c_str(), "Language", 0x409,
           kKeyWow64_64Key);
  // English's Language is now a DWORD, and the search passes over it rather than failing: 809 is
  // not found there and is appended to Universal.
  EXPECT_TRUE(findOrAddPhoneConverterLanguage(u"809"));
  EXPECT_EQ(languageOf("Universal"), "411;809");
}

TEST_F(VoiceRecords, UniversalConverterCreated) {
  try {
    // The converter tokens key does not exist yet, so creation throws.
    createPhoneConverterToken(u"409");
    FAIL() << "created without the converters key";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Failed to open SAPI phone converters registry key.");
  }
  // With the tokens key present, the Universal token gets its CLSID, PhoneMap and a Language list
  // holding only the given language.
  key(kConverters);
  createPhoneConverterToken(u"409");
  std::string universal = std::string(kConverters) + "\\Universal";
  EXPECT_EQ(text(universal.c_str(), "CLSID"), "{9185F743-1143-4C28-86B5-BFF14F20E5C8}");
  // The phone map is compared as UTF-8 with the library's own kUniversalPhoneMap.
  EXPECT_EQ(text(universal.c_str(), "PhoneMap"), utf16_to_utf8(kUniversalPhoneMap));
  EXPECT_EQ(languageOf("Universal"), "409");

  struct Case {
    const char *before; // "<none>": no Language value
    const char16_t *language;
    const char *after;
    const char *why;
  } cases[] = {
      {"411", u"409", "411;409", "the languages the converter lists stay"},
      {"411;409", u"409", "411;409", "a listed language is not added again"},
      {"40C", u"40c", "40C", "nor in another case"},
      {"<none>", u"409", "409", "a converter without a list gets the language alone"},
  };
  // Each case deletes the whole Universal tree and rebuilds it from before, so no earlier list
  // carries over.
  for (const Case &c : cases) {
    std::string attributes = universal + "\\Attributes";
    reg_delete_tree(kHkeyLocalMachine,
                    utf8_to_utf16("Software\\Microsoft\\Speech\\PhoneConverters\\Tokens\\Universal").c_str());
    if (std::string(c.before) != "<none>")
      setLanguage("Universal", c.before);
    createPhoneConverterToken(c.language);
    // An existing list is kept, and the language is appended only when no item matches it ignoring
    // case, as 40c against 40C shows.
    EXPECT_EQ(languageOf("Universal"), c.after) << c.why;
    EXPECT_EQ(text(universal.c_str(), "CLSID"), "{9185F743-1143-4C28-86B5-BFF14F20E5C8}") << c.why;
  }
}

TEST_F(VoiceRecords, UniversalConverterRefusesAnEmptyLanguage) {
  key(kConverters);
  try {
    // An empty language makes creation throw with its own message.
    createPhoneConverterToken(u"");
    FAIL() << "created for an empty language";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Failed to create SAPI universal phone converter in registry.");
  }
  std::string universal = std::string(kConverters) + "\\Universal";
  // No CLSID is found under Universal, so the refusal leaves no token values behind.
  EXPECT_EQ(text(universal.c_str(), "CLSID"), "<none>") << "nothing is written";
}

TEST_F(VoiceRecords, ClassIdText) {
  // The accepted form here is braces around hexadecimal groups of 8-4-4-4-12 digits in either
  // case. Missing braces, trailing text and other content are refused.
  EXPECT_TRUE(isClassIdText(u"{5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE}"));
  EXPECT_TRUE(isClassIdText(u"{5aaa2f9f-5166-3d12-bcf3-376f0b50e4ee}"));
  EXPECT_FALSE(isClassIdText(u""));
  EXPECT_FALSE(isClassIdText(u"5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE"));
  EXPECT_FALSE(isClassIdText(u"{5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE}\\x"));
  EXPECT_FALSE(isClassIdText(u"{..}"));
}

} // namespace

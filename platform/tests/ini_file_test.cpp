// The initialisation-file reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/ini_file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/files.h"

using namespace platform;

namespace {

// The entries as "key=value" lines, for compact expectations.
std::string listed(const std::vector<IniEntry> &entries) {
  std::string out;
  // Each key and value is turned from UTF-16 into UTF-8 and written as key=value plus a newline,
  // so an empty list gives "" and an empty value gives "key=\n".
  for (const IniEntry &e : entries)
    out += utf16_to_utf8(e.key) + "=" + utf16_to_utf8(e.value) + "\n";
  return out;
}

// Each row parses its text for one section and compares the listed entries; `why` is printed on
// failure, so a failing row names the rule it covers.
TEST(IniFile, SectionEntries) {
  struct Case {
    const char *text;
    const char16_t *section;
    const char *expected;
    const char *why;
  } cases[] = {
      {"[a]\nx=1\ny=2\n", u"a", "x=1\ny=2\n", "entries in file order"},
      {"[A]\r\nKey=V\r\n", u"a", "Key=V\n", "section names ignore case; CR LF lines"},
      {"[a]\rk=v\r", u"a", "k=v\n", "CR alone ends a line"},
      {"  [ a ]  \n  key  =  a value  \n", u"a", "key=a value\n", "blanks around names and values go"},
      {"\t[a]\n\tk\t=\tv\t\n", u"a", "k=v\n", "tabs are blanks too"},
      {"[a]\n; k=1\nk=2\n", u"a", "k=2\n", "';' lines are comments"},
      {"[a]\nk=1;2\n", u"a", "k=1;2\n", "';' inside a value is kept"},
      {"[a]\nk=1\nK=2\nk=3\n", u"a", "k=1\n", "the first of duplicate keys wins, whatever the case"},
      {"[a]\nk=1\n[b]\nk=2\n[A]\nk=3\nm=4\n", u"a", "k=1\nm=4\n", "a section given twice adds its new keys"},
      {"[a]\nk=x=y\n", u"a", "k=x=y\n", "the value runs from the first '='"},
      {"[a]\nflag\n", u"a", "flag=\n", "a line without '=' is a key without value"},
      {"[a]\n=v\n  = w\n", u"a", "", "an empty key name is skipped"},
      {"[a]\nk=\n", u"a", "k=\n", "an empty value"},
      {"k=0\n[a]\nk=1\n", u"a", "k=1\n", "lines before the first section belong to none"},
      {"[a]\nk=1\n", u"b", "", "a missing section"},
      {"[a\nk=1\n", u"a", "k=1\n", "a header without ']' names the rest of its line"},
      {"", u"a", "", "an empty file"},
      {"\xEF\xBB\xBF[a]\nk=\xC3\xA9\n", u"a", "k=\xC3\xA9\n", "UTF-8 with its byte-order mark"},
      {"[a]\nk=\xFF\n", u"a", "k=\xEF\xBF\xBD\n", "a bad UTF-8 byte becomes U+FFFD"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(listed(ini_parse_section(c.text, c.section)), c.expected) << c.why;
}

// The same text is built by hand in both byte orders after the matching byte-order mark: each
// UTF-16 unit is split into its low and high byte, low first for little-endian and high first for
// big-endian.
TEST(IniFile, Utf16WithByteOrderMark) {
  std::u16string text = u"[s]\r\nName=Br\u00e9na\r\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (char16_t c : text) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  EXPECT_EQ(listed(ini_parse_section(le, u"s")), "Name=Br\xC3\xA9na\n");
  // The big-endian text is asked for as "S", so this row also checks that section names ignore
  // case in UTF-16 input.
  EXPECT_EQ(listed(ini_parse_section(be, u"S")), "Name=Br\xC3\xA9na\n");
  // A lone last byte is no whole unit.
  EXPECT_EQ(listed(ini_parse_section(le + "x", u"s")), "Name=Br\xC3\xA9na\n");
}

TEST(IniFile, LongKeyListsAndValuesAreReadWhole) {
  // Far past the sizes of fixed buffers: every key and every value whole.
  std::string text = "[big]\n";
  // The 200 keys with values of 5000 bytes each make a section of about a megabyte, so any
  // fixed-size buffer in the reader would cut a key list or a value short.
  std::string value(5000, 'v');
  for (int i = 0; i < 200; ++i)
    text += "key_with_a_long_name_" + std::to_string(i) + "=" + value + "\n";
  std::vector<IniEntry> entries = ini_parse_section(text, u"big");
  // The count is asserted first, so indexing entries[199] below stays in range.
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(utf16_to_utf8(entries[199].key), "key_with_a_long_name_199");
  for (const IniEntry &e : entries)
    ASSERT_EQ(e.value.size(), 5000u);
}

TEST(IniFile, ReadsAFile) {
  testsupport::TempDir dir;
  std::string path = dir.file("voice.ini");
  testsupport::write_file(path, "[voice_info_en]\nAge=Adult\nGender=Female\n");
  // entries starts with a stale entry; the expectation below shows that ini_read_section replaces
  // the vector instead of appending to it.
  std::vector<IniEntry> entries{{u"stale", u""}};
  // The section is asked for in capitals while the file has it in lower case.
  ASSERT_TRUE(ini_read_section(path.c_str(), u"VOICE_INFO_EN", entries));
  EXPECT_EQ(listed(entries), "Age=Adult\nGender=Female\n");

  entries = {{u"stale", u""}};
  EXPECT_FALSE(ini_read_section(dir.file("none.ini").c_str(), u"voice_info_en", entries));
  EXPECT_EQ(get_last_error(), kErrorFileNotFound);
  // A failed read still empties the vector, so a caller never sees stale entries after a false
  // return.
  EXPECT_TRUE(entries.empty());
  // A folder is no file.
  EXPECT_FALSE(ini_read_section(dir.path().c_str(), u"voice_info_en", entries));
}

} // namespace

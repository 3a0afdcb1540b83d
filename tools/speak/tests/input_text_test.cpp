// The speakers' input text: byte order marks, named encodings, and the
// bytes that are refused with their offset.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tavro/platform/text.h"
#include "tavro/speak/input_text.h"

namespace {

using speak::decode_input;
using speak::InputError;

TEST(InputText, ReadsByMarkOrNamedEncoding) {
  struct Case {
    const char *what;
    std::string bytes;
    std::string encoding;
    std::u16string text;
  } cases[] = {
      {"UTF-8 by default", "caf\xC3\xA9 \xF0\x9F\x98\x80", "", u"caf\u00E9 \U0001F600"},
      {"a U+FFFD the text holds", "a\xEF\xBF\xBD", "", u"a\uFFFD"},
      {"UTF-8 mark, left out", "\xEF\xBB\xBFHi", "", u"Hi"},
      {"UTF-16LE mark", std::string("\xFF\xFEH\0i\0", 6), "", u"Hi"},
      {"UTF-16BE mark", std::string("\xFE\xFF\0H\0i", 6), "", u"Hi"},
      {"UTF-16LE named", std::string("H\0i\0=\xD8\0\xDE", 8), "UTF-16LE", u"Hi\U0001F600"},
      {"UTF-16BE named", std::string("\0H\0i", 4), "utf-16be", u"Hi"},
      {"UTF-16 without a mark is big-endian", std::string("\0H\0i", 4), "UTF-16", u"Hi"},
      {"windows-1252", "caf\xE9 \x80", "windows-1252", u"caf\u00E9 \u20AC"},
      {"ISO-8859-7", "\xE1", "ISO-8859-7", u"\u03B1"},
      // A mark says more than a name given for text in general.
      {"the mark wins over the name", "\xEF\xBB\xBF\xC3\xA9", "windows-1252", u"\u00E9"},
      {"nothing", "", "", u""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decode_input(c.bytes, c.encoding), c.text) << c.what;
}

TEST(InputText, RefusesWhatItCannotReadAtItsOffset) {
  struct Case {
    const char *what;
    std::string bytes;
    std::string encoding;
    std::size_t offset;
    std::string message;
  } cases[] = {
      {"NUL in UTF-8", std::string("first\0second", 12), "", 5, "a NUL character at byte 5"},
      // UTF-16 without a mark read as UTF-8 meets a NUL after its first letter.
      {"UTF-16LE without a mark", std::string("H\0i\0", 4), "", 1, "a NUL character at byte 1"},
      {"NUL after a UTF-16 mark", std::string("\xFF\xFEH\0\0\0", 6), "", 4, "a NUL character at byte 4"},
      {"NUL in windows-1252", std::string("a\0", 2), "windows-1252", 1, "a NUL character at byte 1"},
      {"Latin-1 read as UTF-8", "caf\xE9 ok", "", 3, "not valid UTF-8 at byte 3"},
      {"cut short at the end", "ok\xC3", "", 2, "not valid UTF-8 at byte 2"},
      {"overlong", "\xC0\x80", "", 0, "not valid UTF-8 at byte 0"},
      {"encoded surrogate", "a\xED\xA0\x80", "", 1, "not valid UTF-8 at byte 1"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "", 0, "not valid UTF-8 at byte 0"},
      {"a stray continuation byte", "ab\x80", "UTF-8", 2, "not valid UTF-8 at byte 2"},
      {"bad UTF-8 after its mark", "\xEF\xBB\xBF\xFF", "", 3, "not valid UTF-8 at byte 3"},
      {"lone high surrogate",
       std::string("\xFF\xFE\0\xD8"
                   "A\0",
                   6),
       "", 2, "not valid UTF-16LE at byte 2"},
      {"lone low surrogate", std::string("\xDC\0", 2), "UTF-16BE", 0, "not valid UTF-16BE at byte 0"},
      {"odd final byte", std::string("\xFF\xFEH\0i", 5), "", 4, "not valid UTF-16LE at byte 4"},
  };
  for (const Case &c : cases) {
    try {
      std::u16string text = decode_input(c.bytes, c.encoding);
      ADD_FAILURE() << c.what << ": read as " << platform::utf16_to_utf8(text);
    } catch (const InputError &e) {
      EXPECT_EQ(e.offset(), c.offset) << c.what;
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  EXPECT_THROW(decode_input("x", "KOI8-R"), std::invalid_argument);
  EXPECT_FALSE(speak::input_encoding_supported("KOI8-R"));
  EXPECT_TRUE(speak::input_encoding_supported("cp1252"));
}

} // namespace

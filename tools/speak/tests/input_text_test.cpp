// The speakers' input text: byte order marks, named encodings, the bytes
// that are refused with their offset, input read in pieces and its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/platform/text.h"
#include "tavro/sdk/codepage_defined.h"
#include "tavro/sdk/encoding.h"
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

// Bytes a code page leaves undefined are refused at their offset, though
// the SDK's tables read them as the code point of the same value; the
// bytes beside them are read.
TEST(InputText, RefusesBytesACodePageLeavesUndefined) {
  struct Case {
    std::string encoding;
    unsigned char undefined;
    unsigned char defined; // a byte beside it that the code page defines
    char16_t read;         // what the defined one reads as
  } cases[] = {
      {"ISO-8859-3", 0xA5, 0xA4, u'\u00A4'},   {"ISO-8859-7", 0xAE, 0xAD, u'\u00AD'},
      {"windows-1253", 0xAA, 0xAB, u'\u00AB'}, {"windows-1255", 0xD9, 0xD8, u'\u05F4'},
      {"windows-1252", 0x81, 0x80, u'\u20AC'},
  };
  for (const Case &c : cases) {
    const std::string price = "Price ";
    EXPECT_EQ(decode_input(price + static_cast<char>(c.defined), c.encoding),
              u"Price " + std::u16string(1, c.read))
        << c.encoding;
    try {
      std::u16string text = decode_input(price + static_cast<char>(c.undefined) + " ten.", c.encoding);
      ADD_FAILURE() << c.encoding << ": read as " << platform::utf16_to_utf8(text);
    } catch (const InputError &e) {
      EXPECT_EQ(e.offset(), 6u) << c.encoding;
      EXPECT_EQ(std::string(e.what()), "not valid " + c.encoding + " at byte 6");
    }
  }
}

// Every code page the SDK decodes has its set of defined bytes, found by
// its table whatever name it is given by.
TEST(InputText, EveryCodePageHasItsDefinedBytes) {
  std::vector<std::string> names;
  for (int n = 1250; n <= 1258; ++n)
    names.push_back("cp" + std::to_string(n));
  for (int n = 1; n <= 16; ++n)
    if (n != 12)
      names.push_back("iso8859-" + std::to_string(n));
  for (const std::string &name : names) {
    const std::uint16_t *table = codepage_table(name.c_str());
    ASSERT_NE(table, nullptr) << name;
    EXPECT_EQ(
        std::count_if(std::begin(kCodepageDefinedBytes), std::end(kCodepageDefinedBytes),
                      [&](const CodepageDefinedBytes &page) { return codepage_table(page.name) == table; }),
        1)
        << name;
  }
  EXPECT_EQ(std::size(kCodepageDefinedBytes), names.size());
}

// The outcome of reading bytes in pieces cut at the given places: the text,
// or "refused at N: WHAT".
std::string readInPieces(const std::string &bytes, const std::string &encoding,
                         std::vector<std::size_t> cuts) {
  speak::InputRules rules;
  rules.encoding = encoding;
  rules.keep_text = true;
  try {
    speak::InputReader reader(rules, bytes.size());
    std::size_t from = 0;
    cuts.push_back(bytes.size());
    for (std::size_t to : cuts) {
      reader.add(std::string_view(bytes).substr(from, to - from));
      from = to;
    }
    return platform::utf16_to_utf8(reader.finish().text);
  } catch (const InputError &e) {
    return "refused at " + std::to_string(e.offset()) + ": " + e.what();
  }
}

// Input read piece by piece as it arrives reads as it reads whole, wherever
// the pieces are cut: in a mark, in a sequence, in a surrogate pair, before
// a sequence cut short at the end, and one byte at a time.
TEST(InputText, InputInPiecesReadsAsItReadsWhole) {
  struct Case {
    const char *what;
    std::string bytes;
    std::string encoding;
    std::string whole; // the outcome read whole
  } cases[] = {
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9 \xF0\x9F\x98\x80!",
       "", "caf\xC3\xA9 \xF0\x9F\x98\x80!"},
      {"UTF-16LE with a mark and a pair", std::string("\xFF\xFEH\0=\xD8\0\xDE!\0", 10), "",
       "H\xF0\x9F\x98\x80!"},
      {"UTF-16 without a mark", std::string("\0H\0i", 4), "UTF-16", "Hi"},
      {"a code page", "caf\xE9 \x80", "windows-1252", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"a sequence cut short at the end", "ab\xF0\x9F\x98", "", "refused at 2: not valid UTF-8 at byte 2"},
      {"a NUL after a long sequence", std::string("\xF0\x9F\x98\x80\0", 5), "",
       "refused at 4: a NUL character at byte 4"},
      {"an undefined byte after its mark", "\xEF\xBB\xBF\xFF", "", "refused at 3: not valid UTF-8 at byte 3"},
      {"a short input", "a", "", "a"},
      {"an odd final byte", std::string("\xFF\xFEH\0i", 5), "", "refused at 4: not valid UTF-16LE at byte 4"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(readInPieces(c.bytes, c.encoding, {}), c.whole) << c.what;
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < c.bytes.size(); ++at) {
      EXPECT_EQ(readInPieces(c.bytes, c.encoding, {at}), c.whole) << c.what << ", cut at " << at;
      everyByte.push_back(at);
    }
    EXPECT_EQ(readInPieces(c.bytes, c.encoding, everyByte), c.whole) << c.what << ", a byte at a time";
  }
}

// A fault is refused as soon as the piece holding it is taken, not at the
// end of the input: nothing after it is waited for.
TEST(InputText, AFaultIsRefusedWhenItsPieceArrives) {
  speak::InputRules rules;
  rules.keep_text = true;
  speak::InputReader reader(rules);
  reader.add("Hello, ");
  try {
    reader.add(std::string("world\0 and more to come", 23));
    ADD_FAILURE() << "the NUL was taken";
  } catch (const InputError &e) {
    EXPECT_EQ(e.offset(), 12u);
  }
}

// No more than the limit is taken: the piece that crosses it is refused
// whole, with a message naming the limit, wherever the input comes from.
TEST(InputText, InputPastTheLimitIsRefusedNamingIt) {
  speak::InputRules rules;
  rules.keep_bytes = true;
  rules.limit = 8;
  speak::InputReader reader(rules);
  reader.add("12345");
  reader.add("678");
  try {
    reader.add("9");
    ADD_FAILURE() << "a ninth byte was taken";
  } catch (const speak::InputTooLong &e) {
    EXPECT_EQ(std::string(e.what()), "longer than 8 bytes, the most an input may hold");
  }
  EXPECT_EQ(reader.finish().bytes, "12345678");

  try {
    speak::read_input_text("123456789", rules);
    ADD_FAILURE() << "the text was read";
  } catch (const speak::InputTooLong &e) {
    EXPECT_EQ(std::string(e.what()), "the text: longer than 8 bytes, the most an input may hold");
  }
  EXPECT_EQ(speak::read_input_text("12345678", rules).bytes, "12345678");
  EXPECT_EQ(speak::input_limit_text(speak::kInputLimit), "64 MiB (67108864 bytes)");
}

// What each command keeps: tavro-speak the text, tavro-say the bytes as
// they came with each NUL character a blank (in UTF-16 its low-order byte)
// and, with replacing asked for, the bytes no encoding reads.
TEST(InputText, KeepsTheBytesWithNulCharactersAsBlanks) {
  struct Case {
    const char *what;
    std::string bytes;
    std::string encoding;
    bool refuse_invalid;
    std::string kept;
    std::string read_as;
  } cases[] = {
      {"UTF-8", std::string("a\0b", 3), "UTF-8", true, "a b", "UTF-8"},
      {"UTF-16LE by its mark",
       std::string("\xFF\xFE"
                   "a\0\0\0",
                   6),
       "UTF-8", true,
       std::string("\xFF\xFE"
                   "a\0 \0",
                   6),
       "UTF-16LE"},
      {"UTF-16BE named", std::string("\0a\0\0", 4), "UTF-16BE", true, std::string("\0a\0 ", 4), "UTF-16BE"},
      {"a byte passed on", std::string("caf\xE9\0", 5), "UTF-8", false, "caf\xE9 ", "UTF-8"},
      {"an undefined byte passed on", "\x81", "windows-1252", false, "\x81", "windows-1252"},
  };
  for (const Case &c : cases) {
    speak::InputRules rules;
    rules.encoding = c.encoding;
    rules.nul_is_blank = true;
    rules.refuse_invalid = c.refuse_invalid;
    rules.keep_bytes = true;
    speak::Input input = speak::read_input_text(c.bytes, rules);
    EXPECT_EQ(input.bytes, c.kept) << c.what;
    EXPECT_EQ(input.encoding, c.read_as) << c.what;
    EXPECT_TRUE(input.text.empty()) << c.what;
  }
}

} // namespace

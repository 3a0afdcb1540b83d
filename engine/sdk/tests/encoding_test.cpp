// Decoders, output conversion, transliteration, line reading and XML helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "otext_helpers.h"
#include "tavro/core/heap.h"
#include "tavro/core/wave.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/istream.h"
#include "tavro/tools/bytes.h"

namespace {

// Decodes the whole byte string in one call and returns the text of the result. A null result is
// reported as a non-fatal failure tagged with the encoding name, so one bad case does not stop a
// table-driven test.
std::string decode(const std::string &bytes, const char *encoding) {
  OtextPtr out(text_decode_bytes(bytes.data(), static_cast<std::int64_t>(bytes.size()), encoding));
  EXPECT_NE(out, nullptr) << encoding;
  return otext_string(out.get());
}

// Wraps the UTF-8 input in a text whose offsets start at 0, then converts it to the named output
// encoding. A null result is reported, tagged with the encoding name.
std::string encode(const std::string &utf8, const char *encoding) {
  OtextPtr src(otext_from_bytes(0, utf8.data(), static_cast<std::int64_t>(utf8.size())));
  OtextPtr out(otext_encode(src.get(), encoding));
  EXPECT_NE(out, nullptr) << encoding;
  return otext_string(out.get());
}

// Eight bytes is enough room: utf8_encode writes at most six bytes, as the Utf8EncodeLengths cases
// show. Only the n bytes it reports are kept.
std::string utf8_of(std::uint32_t c) {
  char b[8];
  int n = utf8_encode(c, b);
  return std::string(b, n);
}

// The expectations the table generator wrote from Python's own codecs and
// the Unicode character database.
struct Expectations {
  // Keyed by code page name. Each vector must hold 256 code points, indexed by byte value, so
  // entry 0xE9 is what byte 0xE9 decodes to.
  std::map<std::string, std::vector<std::uint32_t>> codepages;
  // Pairs of a code point and the exact bytes translit_lookup must return for it. An empty string
  // is a valid expectation.
  std::vector<std::pair<std::uint32_t, std::string>> translit;
};

// The file is parsed once, on first use, by the function-local static; later calls share the
// result. Each line starts with a kind word. "codepage NAME h h ..." appends hex code points to
// that page. "translit CP HEXBYTES" gives a code point and its text as hex byte pairs. Lines of
// any other kind are ignored. If the file is missing, both tables stay empty and the size
// assertions in the tests that use them fail.
const Expectations &expectations() {
  static const Expectations e = [] {
    Expectations x;
    std::ifstream in(std::string(TAVRO_TEST_BINARY_DIR) + "/generated/encoding_expect.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string kind;
      s >> kind;
      if (kind == "codepage") {
        std::string name, hex;
        s >> name;
        while (s >> hex)
          x.codepages[name].push_back(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
      } else if (kind == "translit") {
        std::string cp, hex, text;
        s >> cp >> hex;
        // Reads two hex digits at a time, so "41" adds the byte 0x41. An odd trailing digit is
        // dropped because the loop needs i + 1 < size.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
          text.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        x.translit.emplace_back(static_cast<std::uint32_t>(std::stoul(cp, nullptr, 16)), text);
      }
    }
    return x;
  }();
  return e;
}

} // namespace

// All 256 byte values are decoded in a single call, so the test also checks that offsets stay
// right across the whole buffer and not only per byte.
TEST(Decoders, EveryCodePageMatchesTheGenerator) {
  const auto &pages = expectations().codepages;
  // The generated file must list exactly 24 code pages. A smaller count means it is stale or
  // truncated.
  ASSERT_EQ(pages.size(), 24u);
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  for (const auto &[name, expected] : pages) {
    ASSERT_EQ(expected.size(), 256u) << name;
    OtextPtr out(text_decode_bytes(all.data(), 256, name.c_str()));
    ASSERT_NE(out, nullptr) << name;
    // Every decoded character maps back to exactly its one source byte.
    std::string want;
    Ranges ranges;
    for (int b = 0; b < 256; ++b) {
      std::string ch = utf8_of(expected[b]);
      want += ch;
      // Adds one range per output byte, each covering source byte b alone. For example, a byte
      // that decodes to a two-byte UTF-8 character adds two copies of {b, b + 1}.
      Ranges r = repeat_range(b, b + 1, static_cast<int>(ch.size()));
      ranges.insert(ranges.end(), r.begin(), r.end());
    }
    EXPECT_EQ(otext_string(out.get()), want) << name;
    EXPECT_EQ(otext_ranges(out.get()), ranges) << name;
  }
}

// Spelling, case and separators vary, but every alias must resolve to the same table pointer as
// its canonical name. The UTF decoders are supported but have no 8-bit table, so they return null
// from codepage_table.
TEST(Decoders, NamesAndAliases) {
  struct Case {
    const char *name;
    const char *table; // canonical table, or null for a non-8-bit decoder
    int supported;
  } cases[] = {
      {"utf-8", nullptr, 1},
      {"UTF8", nullptr, 1},
      {"Utf-16", nullptr, 1},
      {"utf16le", nullptr, 1},
      {"UTF16BE", nullptr, 1},
      {"latin1", "ISO-8859-1", 1},
      {"ISO_8859-2", "ISO-8859-2", 1},
      {"LATIN-9", "ISO-8859-15", 1},
      {"cp1250", "WINDOWS-1250", 1},
      {"windows1252", "WINDOWS-1252", 1},
      {"Latin10", "ISO-8859-16", 1},
      {"CP1258", "WINDOWS-1258", 1},
      {"ISO-8859-11", "ISO-8859-11", 1},
      {"ISO-8859-12", nullptr, 0},
      {"LATIN-11", nullptr, 0},
      {"EBCDIC", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(encoding_supported(c.name), c.supported) << c.name;
    if (c.table != nullptr)
      EXPECT_EQ(codepage_table(c.name), codepage_table(c.table)) << c.name;
    else
      EXPECT_EQ(codepage_table(c.name), nullptr) << c.name;
  }
  // A null name is handled and reported as unsupported, not dereferenced.
  EXPECT_EQ(encoding_supported(nullptr), 0);
  // A name the decoder does not know makes text_decode_bytes return null instead of guessing a
  // table.
  EXPECT_EQ(text_decode_bytes("x", 1, "KOI8-R"), nullptr);
}

// Each case pairs input bytes with the expected UTF-8 output. EF BF BD is U+FFFD. The cases show
// that a mark at the very start selects the byte order and is dropped. UTF-16 with no mark is read
// as big-endian. Different malformed forms produce different numbers of replacement characters.
TEST(Decoders, MalformedInputAndByteOrder) {
  struct Case {
    std::string bytes;
    const char *encoding;
    std::string text;
    const char *why;
  } cases[] = {
      {std::string("\xFF\xFE"
                   "A\0",
                   4),
       "UTF-16", "A", "little-endian mark, left out"},
      {std::string("\xFE\xFF\0A", 4), "utf-16", "A", "big-endian mark, left out"},
      {std::string("\0A", 2), "UTF-16", "A", "no mark: big-endian"},
      {std::string("\xED\xA0\x80", 3), "UTF-8", "\xEF\xBF\xBD", "a surrogate is one U+FFFD"},
      {std::string("\xC0\x80", 2), "UTF-8", "\xEF\xBF\xBD\xEF\xBF\xBD", "an overlong zero is two"},
      {std::string("\xEF\xBB\xBFx", 4), "UTF-8", "x", "UTF-8 mark left out"},
      {std::string("x\xEF\xBB\xBF", 4), "UTF-8", "x\xEF\xBB\xBF", "a later U+FEFF stays"},
      {std::string("\xF0\x9F\x98\x80", 4), "UTF-8", "\xF0\x9F\x98\x80", "four-byte sequence"},
      {std::string("\xF0\x8F\xBF\xBF", 4), "UTF-8", "\xEF\xBF\xBD", "overlong four-byte sequence"},
      {std::string("\xE2\x82", 2), "UTF-8", "\xEF\xBF\xBD\xEF\xBF\xBD", "a cut sequence"},
      {std::string("\x00\xD8"
                   "B\0",
                   4),
       "UTF-16LE",
       "\xEF\xBF\xBD"
       "B",
       "high surrogate, then not low"},
      {std::string("\x3D\xD8\x00\xDE", 4), "UTF-16LE", "\xF0\x9F\x98\x80", "a surrogate pair"},
      {std::string("\x00\xDC", 2), "UTF-16LE", "\xEF\xBF\xBD", "a lone low surrogate"},
      {std::string("A\0B", 3), "UTF-16LE", "A\xEF\xBF\xBD", "an odd final byte"},
      {std::string("\x81\x80", 2), "WINDOWS-1252", "\xC2\x81\xE2\x82\xAC", "0x81 undefined, 0x80 euro"},
      {std::string("\xA4", 1), "LATIN-9", "\xE2\x82\xAC", "ISO-8859-15 euro"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decode(c.bytes, c.encoding), c.text) << c.why;
}

// Checks the offset ranges attached to each decoded output byte, not only the text.
TEST(Decoders, OffsetsOfMultiByteInput) {
  // "é" (2 bytes) then "€" (3 bytes): each output byte maps to its whole
  // source character.
  OtextPtr out(text_decode_bytes("\xC3\xA9\xE2\x82\xAC!", 6, "UTF-8"));
  // The first two ranges are {0, 2} twice, then {2, 5} three times, then {5, 6} for "!". That is
  // six output bytes in all.
  EXPECT_EQ(otext_ranges(out.get()),
            concat(concat(repeat_range(0, 2, 2), repeat_range(2, 5, 3)), Ranges{{5, 6}}));
  // UTF-16BE "é": two source bytes become two UTF-8 bytes.
  OtextPtr wide(text_decode_bytes("\0\xE9", 2, "UTF-16BE"));
  EXPECT_EQ(otext_ranges(wide.get()), repeat_range(0, 2, 2));
  // A clean ASCII decode is a copy with the offsets of the source.
  OtextPtr src(otext_from_bytes(40, "plain", 5));
  // The source text starts at offset 40, so the copy keeps {40, 41} through {44, 45}. It is not
  // renumbered from 0.
  OtextPtr same(otext_decode(src.get(), "UTF-8"));
  EXPECT_EQ(otext_ranges(same.get()), byte_ranges(40, 5));
  OtextPtr clean(otext_utf8_clean(src.get()));
  EXPECT_EQ(otext_string(clean.get()), "plain");
}

// Checks the low-level helpers that step through one code point, measure a zero-terminated string
// in a given encoding, and pick a UTF-16 byte order.
TEST(Decoders, StepFunctionsAndLengths) {
  int n = 0;
  EXPECT_EQ(utf8_next_codepoint("\xC3\xA9", &n), 0xE9u);
  EXPECT_EQ(n, 2);
  // A lead byte followed by the terminating zero yields U+FFFD and consumes only that one byte.
  // The zero is left for the caller.
  EXPECT_EQ(utf8_next_codepoint("\xC3", &n), 0xFFFDu); // stops at the terminator
  EXPECT_EQ(n, 1);
  // For UTF-16LE the length is counted in bytes up to a whole zero unit: "a\0b\0" is 4 bytes, and
  // the final "\0\0" ends it.
  EXPECT_EQ(text_length_function("UTF-16LE")(std::string("a\0b\0\0\0", 6).c_str()), 4);
  EXPECT_EQ(text_length_function("ISO-8859-1")("abc"), 3);
  // With no encoding the length is the plain byte count up to the first zero.
  EXPECT_EQ(text_length_function(nullptr)("ab"), 2);
  OtextPtr s(text_decode_string(std::string("h\0i\0\0\0", 6).c_str(), "UTF-16LE"));
  EXPECT_EQ(otext_string(s.get()), "hi");
  // Only generic UTF-16 names are narrowed by their mark. FF FE gives LE and FE FF gives BE. Any
  // other name is returned unchanged even when the bytes look like a mark.
  EXPECT_STREQ(utf16_resolve_name("UTF-16", "\xFF\xFE", 2), "UTF-16LE");
  EXPECT_STREQ(utf16_resolve_name("utf16", "\xFE\xFF", 2), "UTF-16BE");
  EXPECT_STREQ(utf16_resolve_name("UTF-8", "\xFF\xFE", 2), "UTF-8");
}

// Each pair of cases sits on a length boundary. Values above U+10FFFF still encode, using the
// five- and six-byte forms up to 0x7FFFFFFF.
TEST(Encoder, Utf8EncodeLengths) {
  struct Case {
    std::uint32_t c;
    int n;
  } cases[] = {{0x7F, 1},    {0x80, 2},     {0x7FF, 2},    {0x800, 3},     {0xFFFF, 3},
               {0x10000, 4}, {0x1FFFFF, 4}, {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}};
  for (const Case &c : cases) {
    char b[8];
    EXPECT_EQ(utf8_encode(c.c, b), c.n) << std::hex << c.c;
  }
  EXPECT_EQ(utf8_of(0x20AC), "\xE2\x82\xAC");
}

// Characters the target lacks are replaced rather than failing. Some become a transliteration, as
// ü becomes "u" in ASCII. Others become a space, as € becomes " " in ISO-8859-1. Others are
// dropped. Characters the target holds keep their own byte. UTF-8 output drops a leading U+FEFF
// and replaces a surrogate with U+FFFD.
TEST(Encoder, OutputConversions) {
  struct Case {
    std::string text;
    const char *encoding;
    std::string bytes;
  } cases[] = {
      {"\xC3\xBC\xE2\x82\xAC"
       "x",
       "ISO-8859-1", "\xFC x"},
      {"\xC3\xBC\xE2\x82\xAC"
       "x",
       "ASCII", "u x"},
      {"\xC3\xBC\xE2\x82\xAC"
       "x",
       "ISO-8859-15", "\xFC\xA4x"},
      {"\xC8\x99", "ISO-8859-2", "\xBA"},
      {"\xC8\x99", "ISO-8859-16", "\xBA"},
      {"\xC5\x9F", "ISO-8859-16", "\xBA"},
      {"\xC2\xA9\xC3\xBE\xC4\xB1", "ISO-8859-2", "Cti"},
      {"\xCB\x87\xCB\x9A\xCB\x9C", "ISO-8859-2", "\xB7"},
      {"\xE2\x80\x9D\xE2\x80\x9E\xE2\x82\xAC", "ISO-8859-16", "\xB5\xA5\xA4"},
      {"\xE1\xB8\x82\xC5\xB4\xC3\x86\xE2\x80\x94", "ISO-8859-14", "\xA1\xD0\xC6-"},
      {"\xC5\x92", "ISO-8859-15", "\xBC"},
      {"\xC5\x92", "ISO-8859-1", "OE"},
      {"\xEF\xBB\xBFok\xED\xA0\x80", "UTF-8", "ok\xEF\xBF\xBD"},
      {"\xC2\x85", "ISO-8859-2", "\x85"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(encode(c.text, c.encoding), c.bytes) << c.encoding << " " << c.text;
  OtextPtr src(otext_from_bytes(0, "x", 1));
  EXPECT_EQ(otext_encode(src.get(), "LATIN-9"), nullptr);
  EXPECT_EQ(otext_encode(src.get(), "WINDOWS-1252"), nullptr);
}

// The left double quote at bytes 3–5 transliterates to nothing, so no output byte carries {3, 6}.
// "q" keeps {6, 7}.
TEST(Encoder, OffsetsFollowTheReplacedCharacter) {
  // "Æ" (bytes 0-1) becomes "AE" in ASCII: both bytes carry {0, 2}.
  OtextPtr src(otext_from_bytes(0, "\xC3\x86z\xE2\x80\x9Cq", 7));
  OtextPtr out(otext_encode(src.get(), "ASCII"));
  EXPECT_EQ(otext_string(out.get()), "AEzq");
  EXPECT_EQ(otext_ranges(out.get()), (Ranges{{0, 2}, {0, 2}, {2, 3}, {6, 7}}));
}

// Only bytes 0xA0 to 0xFF are checked. That is the upper half, where these code pages differ from
// one another.
TEST(Encoder, RoundTripsEveryByteOfTheTargetCodePages) {
  // Decoding a code page and encoding back gives the same bytes for every
  // character the target holds.
  const char *targets[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16"};
  for (const char *target : targets) {
    for (int b = 0xA0; b < 256; ++b) {
      std::string byte(1, static_cast<char>(b));
      EXPECT_EQ(encode(decode(byte, target), target), byte) << target << " byte " << b;
    }
  }
}

// An empty result means no replacement is known. This covers plain ASCII such as 0x41, scripts
// kept as they are such as Greek, Cyrillic and CJK, and code points beyond the Unicode range. It
// does not mean "delete".
TEST(Transliteration, TellingRows) {
  struct Case {
    std::uint32_t c;
    const char *text;
  } cases[] = {
      {0xC4, "A"},     {0xE9, "e"},      {0x17D, "Z"},     {0x1EA0, "A"},  {0xC6, "AE"},    {0xDF, "ss"},
      {0x152, "OE"},   {0xFB01, "fi"},   {0xB2, "2"},      {0xBD, "1/2"},  {0x2153, "1/3"}, {0x2160, "I"},
      {0x2474, "(1)"}, {0x2488, "1."},   {0x249C, "(a)"},  {0x24B6, "A"},  {0xFF21, "A"},   {0x1D400, "A"},
      {0x2010, "-"},   {0x2015, "-"},    {0x2024, "."},    {0x2025, ".."}, {0x2026, "..."}, {0x2122, "TM"},
      {0x2028, "\n"},  {0x2029, "\n\n"}, {0xA0, " "},      {0xA9, " "},    {0xD7, " "},     {0x2002, " "},
      {0x20AC, " "},   {0x2190, " "},    {0x3000, " "},    {0xAB, ""},     {0xAD, ""},      {0x2018, ""},
      {0x201F, ""},    {0x202A, ""},     {0x202E, ""},     {0x391, ""},    {0x401, ""},     {0x4E00, ""},
      {0x41, ""},      {0x100041, ""},   {0x7FFFFFFF, ""},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(translit_lookup(c.c), c.text) << std::hex << c.c;
}

TEST(Transliteration, MatchesTheGenerator) {
  const auto &samples = expectations().translit;
  // Requiring more than 1000 rows catches a missing or truncated generated file. An empty table
  // would otherwise pass the loop vacuously.
  ASSERT_GT(samples.size(), 1000u);
  for (const auto &[c, text] : samples)
    EXPECT_EQ(translit_lookup(c), text) << std::hex << c;
}

// Line reader.

namespace {

// Holds one line's bytes without its terminator, and end, the terminator length in bytes. End is 0
// when the data ends with no terminator.
struct Line {
  std::string bytes;
  std::int64_t end;
};

// Opens the data as an in-memory stream and collects every line. After each find_line_end or next,
// istream_current points at the start of the current line and linereader_line_length gives its
// length. The line number must be zero-based and match the count so far. The reader is freed
// before the stream it reads from.
std::vector<Line> read_lines(const std::string &data, const char *encoding) {
  InputStream *s = istream_open_memory(data.data(), static_cast<std::int64_t>(data.size()));
  LineReader *r = linereader_new(s, encoding);
  std::vector<Line> lines;
  for (int more = linereader_find_line_end(r); more; more = linereader_next(r)) {
    lines.push_back({std::string(istream_current(s), linereader_line_length(r)), r->line_end});
    EXPECT_EQ(linereader_line_number(r), static_cast<std::int64_t>(lines.size()) - 1);
  }
  linereader_free(r);
  istream_close(s);
  return lines;
}

} // namespace

TEST(LineReader, Utf16AndEightBitLines) {
  // In UTF-16LE a CR unit followed by an LF unit forms one 4-byte terminator. The last line has no
  // terminator, so its end is 0.
  auto wide = read_lines(std::string("a\0\r\0\n\0b\0", 8), "UTF-16LE");
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].bytes, std::string("a\0", 2));
  EXPECT_EQ(wide[0].end, 4);
  EXPECT_EQ(wide[1].bytes, std::string("b\0", 2));
  EXPECT_EQ(wide[1].end, 0);

  // With no mark, "UTF-16" is read as big-endian, so "\0\n" is the 2-byte line feed.
  auto big = read_lines(std::string("\0x\0\n", 4), "UTF-16");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].bytes, std::string("\0x", 2));
  EXPECT_EQ(big[0].end, 2);

  // A unit with a high byte is no line break: U+010A is not a line feed.
  auto not_break = read_lines(std::string("\x0A\x01z\0", 4), "UTF-16LE");
  ASSERT_EQ(not_break.size(), 1u);
  EXPECT_EQ(not_break[0].end, 0);

  // CRLF, LF and a lone CR each end a line. The trailing CR ends "four" without starting an empty
  // fifth line.
  auto narrow = read_lines("one\r\ntwo\nthree\rfour\r", "ISO-8859-1");
  std::vector<std::string> texts;
  std::vector<std::int64_t> ends;
  for (const Line &l : narrow) {
    texts.push_back(l.bytes);
    ends.push_back(l.end);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(ends, (std::vector<std::int64_t>{2, 1, 1, 1}));
  // Empty input gives no lines. "\n\n" gives exactly two empty lines, not a third after the last
  // terminator.
  EXPECT_TRUE(read_lines("", "UTF-8").empty());
  EXPECT_EQ(read_lines("\n\n", "UTF-8").size(), 2u);
}

// Checks that the reader drops consumed bytes as it goes instead of buffering the whole file.
TEST(LineReader, LongFileReadThroughTheStream) {
  std::string path = std::string(TAVRO_TEST_BINARY_DIR) + "/linereader_long.txt";
  std::string content;
  for (int i = 0; i < 3000; ++i)
    content += "line " + std::to_string(i) + "\n";
  { std::ofstream(path, std::ios::binary) << content; }
  InputStream *s = istream_open_file(path.c_str());
  ASSERT_NE(s, nullptr);
  LineReader *r = linereader_new(s, "UTF-8");
  int count = 0;
  for (int more = linereader_find_line_end(r); more; more = linereader_next(r)) {
    ASSERT_EQ(std::string(istream_current(s), linereader_line_length(r)), "line " + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 3000);
  // total counts every byte read from the file, so it must equal the full 28890 bytes even though
  // the buffer is kept small.
  EXPECT_EQ(s->total, static_cast<std::int64_t>(content.size()));
  // Consumed bytes were dropped on the way: the buffer stayed small.
  EXPECT_LT(s->buffer.capacity, 4u * 4096u);
  linereader_free(r);
  istream_close(s);
}

// XML text helpers.

TEST(XmlText, CharacterClassesAndEntities) {
  // XML space excludes the no-break space. Name start characters include ':' and the supplementary
  // planes but not U+00D7 or U+F0000. xml_is_char rejects the noncharacter U+FFFE, C0 controls and
  // surrogates.
  EXPECT_TRUE(xml_is_space('\t') && xml_is_space(' ') && !xml_is_space(0xA0));
  EXPECT_TRUE(xml_is_hex_digit('f') && xml_is_hex_digit('F') && !xml_is_hex_digit('g'));
  EXPECT_TRUE(xml_is_name_start_char(':') && xml_is_name_start_char(0x10000) && !xml_is_name_start_char('-'));
  EXPECT_TRUE(xml_is_name_char('-') && xml_is_name_char(0xB7) && !xml_is_name_char(' '));
  EXPECT_FALSE(xml_is_name_start_char(0xD7) || xml_is_name_start_char(0xF0000));
  EXPECT_TRUE(xml_is_char(0x10FFFF) && !xml_is_char(0xFFFE) && !xml_is_char(0x1) && !xml_is_char(0xD800));
  // Entity names match regardless of case, and only XML's own entities are known. An HTML name
  // such as "nbsp" gives null.
  EXPECT_STREQ(xml_entity_value("AMP"), "&");
  EXPECT_STREQ(xml_entity_value("quot"), "\"");
  EXPECT_EQ(xml_entity_value("nbsp"), nullptr);
}

// Each byte of an entity carries the range of the character it replaces. In "a&lt;…", indexes 1 to
// 4 are "&lt;", and all of them map to {1, 2}.
TEST(XmlText, EscapeAndClean) {
  OtextPtr src(otext_from_bytes(0, "a<'b'>", 6));
  OtextPtr esc(otext_xml_escape(src.get()));
  EXPECT_EQ(otext_string(esc.get()), "a&lt;&apos;b&apos;&gt;");
  EXPECT_EQ(otext_ranges(esc.get()).at(1), std::make_pair(1, 2));
  EXPECT_EQ(otext_ranges(esc.get()).at(4), std::make_pair(1, 2));
  OtextPtr plain(otext_from_bytes(0, "plain", 5));
  // A null result means there is nothing to escape. The caller keeps using the source text.
  EXPECT_EQ(otext_xml_escape(plain.get()), nullptr);
  // The length is explicit, so the embedded zero is copied through unchanged. The 3 input bytes
  // become 12 output bytes, and the buffer is released with heap_free.
  char *s = xml_escape_bytes("&\0\"", 3);
  EXPECT_EQ(std::string(s, 12), std::string("&amp;\0&quot;", 12));
  heap_free(s);
  s = xml_escape_string("x>y");
  EXPECT_STREQ(s, "x&gt;y");
  heap_free(s);

  // The text starts at offset 10. 0x01 sits at 11 and the three-byte U+FFFE at 12–14.
  OtextPtr bad(otext_from_bytes(10,
                                "a\x01\xEF\xBF\xBE"
                                "b",
                                6));
  // Each character not allowed in XML becomes one space that keeps the range of what it replaced.
  // The three-byte U+FFFE therefore gives one space with {12, 15}.
  OtextPtr clean(otext_xml_clean(bad.get()));
  EXPECT_EQ(otext_string(clean.get()), "a  b");
  EXPECT_EQ(otext_ranges(clean.get()), (Ranges{{10, 11}, {11, 12}, {12, 15}, {15, 16}}));
  EXPECT_EQ(otext_xml_clean(plain.get()), nullptr);
}

// Only well-formed markup counts. That means a tag with quoted attribute values, a known or
// numeric entity ending in ';', a complete comment, CDATA section, DOCTYPE or processing
// instruction. A bare '<' or '&', a lone end tag, an uppercase 'X' in a numeric reference and an
// unterminated form all count as plain text.
TEST(XmlText, HasMarkup) {
  struct Case {
    const char *text;
    int markup;
  } cases[] = {
      {"a <b c='d'> e", 1},
      {"x &amp; y", 1},
      {"&#x41;", 1},
      {"&#65;", 1},
      {"<br/>", 1},
      {"<a b = \"c\" d='e'/>", 1},
      {"<!-- a -->", 1},
      {"<![CDATA[ x ]]>", 1},
      {"<!DOCTYPE speak>", 1},
      {"<?xml version='1.0'?>", 1},
      {"a < b", 0},
      {"5 & 6", 0},
      {"</b>", 0},
      {"&#X41;", 0},
      {"<!-- a --->", 0},
      {"<b c>", 0},
      {"<b c='d>", 0},
      {"<b", 0},
      {"&#;", 0},
      {"&amp", 0},
      {"<!DOCTYPEspeak>", 0},
      {"<![CDATA x]]>", 0},
      {"no markup at all", 0},
      {"a < b <c>", 0}, // only the first '<' counts
  };
  for (const Case &c : cases)
    EXPECT_EQ(text_has_markup(c.text, static_cast<std::int64_t>(std::strlen(c.text))), c.markup) << c.text;
  // The length given is 5, but the scan ends at the embedded zero, so "<b>" is never seen.
  EXPECT_EQ(text_has_markup("a\0<b>", 5), 0); // a zero ends the search
}

// RIFF WAVE reading.

namespace {

// The defaults describe a readable file: PCM format 1, mono, 16-bit, 16000 Hz. The data holds the
// three little-endian samples that ReadsMono16BitPcm expects in want.
struct RiffSpec {
  unsigned format = 1, channels = 1, bits = 16;
  std::uint32_t rate = 16000;
  std::uint32_t fmt_size = 16;
  // Holds raw bytes, normally whole chunks made by chunk(). A malformed fragment can be placed
  // here to test a cut header.
  std::string between;             // chunks between "fmt " and "data"
  std::int64_t declared_data = -1; // -1: the real size
  std::string data = std::string("\x01\x00\xFF\x7F\x00\x80", 6);
  // When false, the "data" chunk header and body are both left out.
  bool with_data = true;
};

// Lays the file out as "RIFF" at 0–3, a size at 4–7, "WAVE" at 8–11 and "fmt " at 12–15, followed
// by its size and fields. The byte rate and block align are written for 16-bit mono whatever the
// spec says.
std::string riff(const RiffSpec &r) {
  std::string s = "RIFF";
  tools::put_le32(s, 0); // the RIFF size is not read
  s += "WAVEfmt ";
  tools::put_le32(s, r.fmt_size);
  tools::put_le16(s, r.format);
  tools::put_le16(s, r.channels);
  tools::put_le32(s, r.rate);
  tools::put_le32(s, r.rate * 2);
  tools::put_le16(s, 2);
  tools::put_le16(s, r.bits);
  s += r.between;
  if (r.with_data) {
    s += "data";
    // Lets a test declare a data size that disagrees with the bytes actually appended.
    tools::put_le32(s, r.declared_data >= 0 ? static_cast<std::uint32_t>(r.declared_data)
                                            : static_cast<std::uint32_t>(r.data.size()));
    s += r.data;
  }
  return s;
}

// A RiffSpec with some fields changed.
template <typename F> RiffSpec spec(F edit) {
  RiffSpec r;
  edit(r);
  return r;
}

// Builds one chunk: a four-character id, a little-endian body size, then the body. An odd body
// gets one pad byte that the size does not count, so "abc" gives 8 + 3 + 1 = 12 bytes.
std::string chunk(const char *id, const std::string &body) {
  std::string s = id;
  tools::put_le32(s, static_cast<std::uint32_t>(body.size()));
  s += body;
  if (body.size() % 2)
    s.push_back(0);
  return s;
}

} // namespace

// Every case must decode to 16000 Hz mono, with samples matching the leading entries of want.
TEST(WaveFromRiff, ReadsMono16BitPcm) {
  struct Case {
    RiffSpec spec;
    int samples;
    const char *why;
  } cases[] = {
      {RiffSpec{}, 3, "plain file"},
      {spec([](RiffSpec &r) { r.between = chunk("LIST", "abc") + chunk("fact", "wxyz"); }), 3,
       "other chunks are skipped"},
      {spec([](RiffSpec &r) { r.declared_data = 1000000000; }), 3,
       "a data size beyond the bytes is cut to them"},
      {spec([](RiffSpec &r) { r.data = std::string("\x01\x00\xFF\x7F\x00", 5); }), 2,
       "an odd final byte is dropped"},
      {spec([](RiffSpec &r) { r.data = ""; }), 0, "no samples"},
  };
  for (const Case &c : cases) {
    std::string bytes = riff(c.spec);
    wave *w = wave_create();
    // 0 means the file was read. The sample count and values are checked only after that.
    ASSERT_EQ(wave_from_riff(w, bytes.data(), static_cast<std::int64_t>(bytes.size())), 0) << c.why;
    EXPECT_EQ(w->sample_rate, 16000) << c.why;
    EXPECT_EQ(w->num_channels, 1) << c.why;
    ASSERT_EQ(w->num_samples, c.samples) << c.why;
    const std::int16_t want[] = {1, 32767, -32768};
    for (int i = 0; i < c.samples; ++i)
      EXPECT_EQ(w->samples[i], want[i]) << c.why;
    wave_free(w);
  }
}

// Result 1 means the input is not RIFF at all: fewer than four bytes or a different magic. Result
// 2 means RIFF that cannot be read. In every refusal the samples pointer stays null.
TEST(WaveFromRiff, RefusesWhatItCannotRead) {
  struct Case {
    std::string bytes;
    int result;
    const char *why;
  } cases[] = {
      {"RIF", 1, "too short"},
      {"OggS....", 1, "not RIFF"},
      {"RIFF", 2, "nothing after the magic"},
      {riff(spec([](RiffSpec &r) { r.format = 3; })), 2, "not PCM"},
      {riff(spec([](RiffSpec &r) { r.channels = 2; })), 2, "stereo"},
      {riff(spec([](RiffSpec &r) { r.bits = 8; })), 2, "8-bit samples"},
      {riff(spec([](RiffSpec &r) { r.bits = 24; })), 2, "24-bit samples"},
      {riff(spec([](RiffSpec &r) { r.rate = 0; })), 2, "a zero sample rate"},
      {riff(spec([](RiffSpec &r) { r.fmt_size = 0xFFFFFFF0u; })), 2, "a format chunk larger than the file"},
      {riff(spec([](RiffSpec &r) { r.with_data = false; })), 2, "no data chunk"},
      {riff(spec([](RiffSpec &r) {
         // Two bytes after the format chunk cannot hold an 8-byte chunk header.
         r.between = "LI";
         r.with_data = false;
       })),
       2, "a cut chunk header"},
      {riff(spec([](RiffSpec &r) { r.between = "LIST\xF0\xFF\xFF\xFF"; })), 2,
       "a chunk larger than the file"},
      {riff(RiffSpec{}).replace(8, 4, "AVI "), 2, "not WAVE"},
  };
  for (const Case &c : cases) {
    wave *w = wave_create();
    EXPECT_EQ(wave_from_riff(w, c.bytes.data(), static_cast<std::int64_t>(c.bytes.size())), c.result)
        << c.why;
    EXPECT_EQ(w->samples, nullptr) << c.why;
    wave_free(w);
  }
}

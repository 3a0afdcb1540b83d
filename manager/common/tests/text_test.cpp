// Byte views and buffers, text conversions and the text helpers; the case
// and number tables also run under a German locale, whose decimal comma and
// letter classes must not leak in.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <string>

#include "tavro/common/memory.h"
#include "tavro/common/text.h"
#include "tavro/testsupport/programs.h"

using namespace manager;

namespace {

// Wraps a narrow string's bytes as a MemoryView; every call site hands the view on within the same
// expression as its string.
MemoryView bytesOf(const std::string &s) { return MemoryView::fromString(s); }

// The byte length is twice the unit count, so u"ab\0c" (4 units) gives an 8-byte view. Embedded
// zero units are kept because the size comes from the string, not from a terminator.
MemoryView wideBytes(const std::u16string &s) {
  return MemoryView(s.data(), static_cast<std::uint32_t>(s.size() * 2));
}

// Returns the what() text of any std::exception the call throws, or "no exception" when it
// returns, so tables can compare messages as plain strings; throws of other types pass through.
std::string errorOf(auto &&call) {
  try {
    call();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "no exception";
}

// The counts pin a chunk size of 65536 bytes: exactly 65536 bytes fill one chunk, one more byte
// opens a second, and the remaining 34463 bytes still fit in it.
TEST(ChunkedBuffer, GrowsOneChunkAtATime) {
  std::string big(100000, '\0');
  // The truncated i * 7 pattern makes neighbouring bytes differ, so the memcmp below catches
  // chunks joined in the wrong order or at the wrong offset.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  ChunkedBuffer b;
  EXPECT_EQ(b.toSharedBuffer().size(), 0u);
  b.append(MemoryView());
  EXPECT_EQ(b.chunkCount(), 0u) << "an empty view allocates nothing";
  b.append(bytesOf(big.substr(0, 65536)));
  EXPECT_EQ(b.chunkCount(), 1u) << "exactly one chunk full";
  b.append(bytesOf(big.substr(65536, 1)));
  EXPECT_EQ(b.chunkCount(), 2u);
  b.append(bytesOf(big.substr(65537)));
  EXPECT_EQ(b.chunkCount(), 2u);
  EXPECT_EQ(b.size(), 100000u);
  SharedBuffer flat = b.toSharedBuffer();
  ASSERT_EQ(flat.size(), 100000u);
  EXPECT_EQ(std::memcmp(flat.data(), big.data(), big.size()), 0);

  ChunkedBuffer once;
  once.append(bytesOf(big));
  EXPECT_EQ(once.chunkCount(), 2u) << "the second chunk holds 34464 bytes";
  // A copy shares the chunk list, so the byte appended through shared shows up in once: 100000 + 1
  // = 100001.
  ChunkedBuffer shared = once;
  shared.append(bytesOf("x"));
  EXPECT_EQ(once.size(), 100001u) << "copies share the chunk list";
}

TEST(SharedBuffer, CopiesShareTheirBytes) {
  SharedBuffer a = SharedBuffer::fromView(bytesOf("abc"));
  // Copies alias one block, so the write through b is seen through a.
  SharedBuffer b = a;
  b.data()[1] = 'X';
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.data()), a.size()), "aXc");
  SharedBuffer c(4);
  // Two bytes at offset 2 fill the 4-byte buffer exactly (2 + 2 = 4); three bytes would need 5 and
  // throw.
  bytesOf("zz").copyTo(c, 2);
  EXPECT_EQ(c.data()[3], 'z');
  EXPECT_THROW(bytesOf("zzz").copyTo(c, 2), std::out_of_range);
  EXPECT_EQ(MemoryView::fromString("").size(), 0u);
  // An offset equal to the size gives the empty tail; one past it throws.
  EXPECT_EQ(bytesOf("abc").subView(3).size(), 0u);
  EXPECT_THROW(bytesOf("abc").subView(4), std::out_of_range);
}

TEST(TextConversion, Table) {
  // Wide to narrow.
  EXPECT_EQ(toNarrowString(u"", TextEncoding::Ansi), "");
  EXPECT_EQ(toNarrowString(u"", TextEncoding::Utf8), "");
  // An embedded zero ends the input of wideToNarrow (see the "ab\0c" case below), so u"\0x"
  // converts to nothing. An empty result from wideToNarrow is reported as a failure, while
  // toNarrowString of an empty text just returns "".
  EXPECT_EQ(errorOf([] {
              wideToNarrow(wideBytes(std::u16string(u"\0x", 2)), TextEncoding::Utf16, TextEncoding::Utf8);
            }),
            "Conversion failed.");
  EXPECT_EQ(toNarrowString(u"\u00E4\u20AC", TextEncoding::Ansi), "\xC3\xA4\xE2\x82\xAC");
  // A high surrogate with no low half after it; the Ansi and UTF-8 outputs below handle it
  // differently.
  std::u16string lone = u"a";
  lone += static_cast<char16_t>(0xD800);
  lone += u"b";
  EXPECT_EQ(toNarrowString(lone, TextEncoding::Ansi), "a_b") << "the code page lacks it: _";
  EXPECT_EQ(toNarrowString(lone, TextEncoding::Utf8), "a\xEF\xBF\xBD"
                                                      "b");
  EXPECT_EQ(toNarrowString(u"a\U0001F600", TextEncoding::Ansi), "a\xF0\x9F\x98\x80")
      << "a pair is one character";
  // When the source encoding is a narrow one, the bytes come back untouched, 0xFF included, in
  // either direction.
  EXPECT_EQ(wideToNarrow(bytesOf("\xFFraw"), TextEncoding::Ansi, TextEncoding::Utf8), "\xFFraw");
  EXPECT_EQ(wideToNarrow(bytesOf("\xFFraw"), TextEncoding::Utf8, TextEncoding::Ansi), "\xFFraw");
  EXPECT_EQ(wideToNarrow(wideBytes(std::u16string(u"ab\0c", 4)), TextEncoding::Utf16, TextEncoding::Utf8),
            "ab");

  // Narrow to wide.
  EXPECT_EQ(errorOf([] { narrowToWide(bytesOf("\xC3\x28"), TextEncoding::Utf8); }),
            "Invalid characters detected.");
  EXPECT_EQ(errorOf([] { narrowToWide(bytesOf("\xC0\xAF"), TextEncoding::Ansi); }),
            "Invalid characters detected.")
      << "overlong";
  EXPECT_EQ(errorOf([] { narrowToWide(bytesOf("\xED\xA0\x80"), TextEncoding::Utf8); }),
            "Invalid characters detected.")
      << "encoded surrogate";
  // Unlike toWideString("") below, which returns an empty text, narrowToWide refuses an empty
  // view.
  EXPECT_EQ(errorOf([] { narrowToWide(MemoryView(), TextEncoding::Utf8); }), "Invalid characters detected.");
  // Narrow input stops at the first zero byte, so "b" is never read.
  EXPECT_EQ(narrowToWide(bytesOf(std::string("a\0b", 3)), TextEncoding::Ansi), u"a");
  // UTF-16 input is read as little-endian units, so the bytes a, 0, b, 0 become u"ab".
  EXPECT_EQ(narrowToWide(bytesOf(std::string("a\0b\0", 4)), TextEncoding::Utf16), u"ab");
  EXPECT_EQ(narrowToWide(bytesOf(std::string("a\0\0\0", 4)), TextEncoding::Utf16), std::u16string(u"a\0", 2))
      << "UTF-16 is not cut at a zero";
  EXPECT_EQ(toWideString("", TextEncoding::Utf8), u"");
  EXPECT_EQ(utf8ToWideBuffered(std::string()), u"");
  std::string longText(2000, 'q');
  EXPECT_EQ(utf8ToWideBuffered(longText), std::u16string(2000, u'q')) << "longer than the scratch buffer";
  // Two-byte sequences mixed with a plain d convert unit for unit: four source characters give
  // four UTF-16 units.
  EXPECT_EQ(bytesOf("\xC5\x81\xC3\xB3"
                    "d\xC5\xBA")
                .toWideString(TextEncoding::Utf8),
            u"\u0141\u00F3d\u017A");
}

TEST(TextHelpers, ReplaceAndTrim) {
  // Matches are replaced left to right and scanning resumes after the inserted text, so "aaa" with
  // a → aa gives six letters. An empty search text leaves the input as it is.
  EXPECT_EQ(replaceAll(u"aaa", u"a", u"aa"), u"aaaaaa") << "a replacement is not searched again";
  EXPECT_EQ(replaceAll(u"a-b-c", u"-", u""), u"abc");
  EXPECT_EQ(replaceAll(u"abc", u"", u"x"), u"abc");
  // The trim set is space, CR and LF, taken from both ends; a text of only those trims to empty.
  EXPECT_EQ(trim(u" \r\n x \n"), u"x");
  EXPECT_EQ(trim(u"\tx"), u"\tx") << "tab is not in the trim set";
  EXPECT_EQ(trim(u" \r\n"), u"");
  EXPECT_EQ(trimLeft(u"  x  "), u"x  ");
  EXPECT_EQ(trimLeft(u"   "), u"");
}

// max counts UTF-16 units. In "ab\U0001F600c" the emoji takes units 3 and 4, so a cut at 3 would
// end on the pair's first half, and that unit is dropped. At 4 the pair fits whole.
TEST(TextHelpers, CutTextKeepsSurrogatePairsWhole) {
  struct Case {
    std::u16string text;
    std::size_t max;
    std::u16string cut;
  } cases[] = {
      {u"abcdef", 3, u"abc"},
      {u"abc", 3, u"abc"},
      {u"ab", 0, u""},
      {u"ab\U0001F600c", 3, u"ab"}, // the pair would be split: it is left out
      {u"ab\U0001F600c", 4, u"ab\U0001F600"},
      {u"a\U0001F600", 1, u"a"},
      {u"ab\xDC00"
       u"c",
       3, u"ab\xDC00"}, // a lone low unit is no pair
  };
  for (const Case &c : cases)
    EXPECT_EQ(cutText(c.text, c.max), c.cut) << c.max;
}

// Runs a test body under the classic locale and under de_DE.UTF-8.
class UnderLocale : public testing::TestWithParam<const char *> {
protected:
  // The name from setlocale is copied into a std::string at once, since the C library may
  // overwrite that text on the next setlocale call. Both the C locale and the C++ global locale
  // are switched, so either kind of lookup sees the test locale.
  void SetUp() override {
    saved_ = std::setlocale(LC_ALL, nullptr);
    bool present = std::setlocale(LC_ALL, GetParam()) != nullptr;
    TAVRO_REQUIRE(present, std::string("locale ") + GetParam());
    std::locale::global(std::locale(GetParam()));
  }
  // Both locales go back before the next test; otherwise later suites would run under the German
  // settings.
  void TearDown() override {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved_.c_str());
  }
  std::string saved_;
};

// Only A to Z and a to z change case; Ä, ä and Ж stay as they are under both locales, and the
// case-ignoring comparison treats Ä and ä as different.
TEST_P(UnderLocale, CaseMappingChangesOnlyAsciiLetters) {
  std::u16string s = u"\u00C4Bc\u00E4z\u0416";
  toLowerInPlace(s);
  EXPECT_EQ(s, u"\u00C4bc\u00E4z\u0416");
  toUpperInPlace(s);
  EXPECT_EQ(s, u"\u00C4BC\u00E4Z\u0416");
  EXPECT_EQ(toLowerCopy(u"\u00C4BC"), u"\u00C4bc");
  EXPECT_TRUE(equalsIgnoringAsciiCase(u"Tavro", u"tAVRO"));
  EXPECT_FALSE(equalsIgnoringAsciiCase(u"\u00C4", u"\u00E4"));
  EXPECT_EQ(toLowerCopy(u"I"), u"i") << "no Turkish or other locale rule";
}

// Below 1048576 bytes the KB figure is rounded up, (bytes + 1023) / 1024: 1 gives 1 KB, 1025 gives
// 2, 1048575 gives 1024. From there on one decimal is shown, e.g. 1572864 / 1048576 = 1.5 MB, with
// a decimal point even under de_DE.UTF-8.
TEST_P(UnderLocale, ByteSizeTexts) {
  struct Case {
    std::int64_t bytes;
    const char16_t *text;
  } cases[] = {
      {0, u"0 B"},
      {1, u"1 KB"},
      {1024, u"1 KB"},
      {1025, u"2 KB"},
      {1048575, u"1024 KB"},
      {1048576, u"1.0 MB"},
      {1572864, u"1.5 MB"},
      {1073741823, u"1024.0 MB"}, // single precision rounds 1023.999999 up
      {1073741824, u"1.0 GB"},
      {5368709120, u"5.0 GB"},
      {-2048, u"-1 KB"}, // (-2048 + 1023) / 1024 truncates toward zero
  };
  for (const Case &c : cases)
    EXPECT_EQ(formatByteSize(c.bytes), c.text) << c.bytes;
}

// Each TEST_P of UnderLocale runs once per listed locale, twice in all.
INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale, testing::Values("C", "de_DE.UTF-8"));

} // namespace

// The digit reader under the lenient integer readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/platform/numbers.h"

namespace {

// count is the number of digits read; wrapped keeps the value modulo 2^32; capped stops at cap.
// For example, 99999999999 mod 2^32 = 99999999999 − 23·4294967296 = 1215752191.
TEST(ReadDigits, CountsWrapsAndCaps) {
  constexpr std::uint64_t k2To31 = std::uint64_t{1} << 31;
  struct Case {
    std::u16string_view text;
    unsigned base;
    std::uint64_t cap;
    std::size_t count;
    std::uint32_t wrapped;
    std::uint64_t capped;
    const char *why;
  } cases[] = {
      {u"123x", 10, k2To31, 3, 123, 123, "the digits end at the first other unit"},
      {u"x12", 10, k2To31, 0, 0, 0, "no digit at the start"},
      {u"", 16, k2To31, 0, 0, 0, "an empty text"},
      {u"fF9g", 16, k2To31, 3, 0xFF9, 0xFF9, "both cases of hex digits"},
      {u"19", 8, k2To31, 1, 1, 1, "9 is no octal digit"},
      {u"2147483648", 10, k2To31, 10, 2147483648u, k2To31, "2^31 reaches the cap"},
      {u"99999999999", 10, k2To31, 11, 1215752191u, k2To31, "past the cap it stays there; 32 bits wrap"},
      {u"100000000", 16, std::uint64_t{1} << 32, 9, 0, std::uint64_t{1} << 32, "2^32 wraps to 0"},
  };
  for (const Case &c : cases) {
    platform::DigitRun run = platform::read_digits(c.text, c.base, c.cap);
    EXPECT_EQ(run.count, c.count) << c.why;
    EXPECT_EQ(run.wrapped, c.wrapped) << c.why;
    EXPECT_EQ(run.capped, c.capped) << c.why;
  }
  // 'G' maps to 16, which is not below base 16, so it is no hex digit.
  EXPECT_EQ(platform::digit_value(u'G'), 16u);
  EXPECT_TRUE(platform::is_c_blank(u'\v'));
  EXPECT_FALSE(platform::is_c_blank(u'\u00A0'));
  // Narrow text reads the same; a byte past ASCII is no digit.
  platform::DigitRun narrow = platform::read_digits(std::string_view("fF9\xB0"), 16);
  EXPECT_EQ(narrow.count, 3u);
  EXPECT_EQ(narrow.capped, 0xFF9u);
  EXPECT_EQ(platform::read_digits(std::string_view("\xB1"), 16).count, 0u);
}

// Saturates at the int32 limits instead of wrapping, reads one optional sign after C blanks, and
// yields 0 when no digit follows.
TEST(LenientInt32, ReadsAsA32BitAtolDoes) {
  struct Case {
    std::u16string_view text;
    std::int32_t value;
    const char *why;
  } cases[] = {
      {u"42", 42, "digits alone"},
      {u" \t\n+12x", 12, "blanks, a plus sign, and the digits up to the first other unit"},
      {u"-7", -7, "a minus sign"},
      {u"abc", 0, "no digit reads as 0"},
      {u"", 0, "nor does an empty text"},
      {u"- 5", 0, "a blank after the sign ends the number"},
      {u"+-5", 0, "one sign only"},
      {u"\u00A05", 0, "a no-break space is no blank"},
      {u"2147483647", 2147483647, "the largest value"},
      {u"2147483648", 2147483647, "one past it stops there"},
      {u"3000000000", 2147483647, "past 32 bits unsigned too"},
      {u"99999999999999999999", 2147483647, "past 64 bits"},
      {u"-2147483648", -2147483647 - 1, "the smallest value"},
      {u"-2147483649", -2147483647 - 1, "one past it stops there"},
      {u"-99999999999999999999", -2147483647 - 1, "past 64 bits below"},
      {u"000000000000000000012", 12, "leading zeros count for nothing"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(platform::lenient_int32(c.text), c.value) << c.why;
    std::string narrow;
    for (char16_t unit : c.text)
      narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '\xA0');
    EXPECT_EQ(platform::lenient_int32(std::string_view(narrow)), c.value) << c.why << " (narrow)";
  }
  // lenient_int32 can be evaluated at compile time, and its saturation holds there too.
  static_assert(platform::lenient_int32(std::u16string_view(u"-2147483649")) == INT32_MIN);
}

} // namespace

// The digit reader under the lenient integer readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "tavro/platform/numbers.h"

namespace {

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
  EXPECT_EQ(platform::digit_value(u'G'), 16u);
  EXPECT_TRUE(platform::is_c_blank(u'\v'));
  EXPECT_FALSE(platform::is_c_blank(u'\u00A0'));
}

} // namespace

// ASCII case folding for the words of protocols and formats.
#include <gtest/gtest.h>

#include <string_view>

#include "tavro/platform/text.h"

namespace {

using platform::equal_ascii_nocase;

TEST(AsciiNocase, FoldsAsciiLettersOnly) {
  // Each case carries its reason, which gtest prints with a failed expectation, so a failing row
  // can be told from the others.
  struct Case {
    std::u16string_view a, b;
    bool equal;
    const char *why;
  } cases[] = {
      {u"HTTPS", u"https", true, "ASCII letters fold"},
      {u"Res:", u"res:", true, "other characters are compared as they are"},
      {u"", u"", true, "empty texts are equal"},
      {u"res", u"res:", false, "a prefix is not the text"},
      {u"\u00C4", u"\u00E4", false, "Latin-1 letters do not fold (equal_nocase folds them)"},
      {u"@", u"`", false, "the neighbours of the letters do not fold"},
      {u"[", u"{", false, "nor do the characters 32 apart beside them"},
  };
  // Each pair is checked in both argument orders, so a folding applied to only one side would fail
  // in one of the two calls.
  for (const Case &c : cases) {
    EXPECT_EQ(equal_ascii_nocase(c.a, c.b), c.equal) << c.why;
    EXPECT_EQ(equal_ascii_nocase(c.b, c.a), c.equal) << c.why;
  }
  EXPECT_TRUE(equal_ascii_nocase(std::string_view("Content-Range"), std::string_view("content-range")));
  // The UTF-8 bytes of the two Latin-1 letters differ only in their second byte, 0x84 against
  // 0xA4, which lie 32 apart as an upper and a lower ASCII letter do; the narrow overload must
  // still leave them unequal.
  EXPECT_FALSE(equal_ascii_nocase(std::string_view("\xC3\x84"), std::string_view("\xC3\xA4")));
  // Being a static_assert, this also requires ascii_lower to be usable in a constant expression;
  // an already lower letter maps to itself.
  static_assert(platform::ascii_lower('Z') == 'z' && platform::ascii_lower('z') == 'z');
}

TEST(AsciiNocase, FoldsCopiesAndPrefixes) {
  // Only A-Z and a-z change: the neighbours of the letters ('@', '[', '`',
  // '{') and Latin-1 letters stay.
  EXPECT_EQ(platform::ascii_lower_copy(std::string_view("@AZ[`az{\xC4")), "@az[`az{\xC4");
  EXPECT_EQ(platform::ascii_upper_copy(std::string_view("@AZ[`az{\xE4")), "@AZ[`AZ{\xE4");
  EXPECT_EQ(platform::ascii_lower_copy(std::u16string_view(u"HTTPS \u00C4")), u"https \u00C4");
  EXPECT_EQ(platform::ascii_upper_copy(std::u16string_view(u"https \u00E4")), u"HTTPS \u00E4");
  EXPECT_EQ(platform::ascii_lower_copy(std::string_view()), "");
  struct Case {
    std::u16string_view text, prefix;
    // The expected results of the two prefix checks on the same text and prefix; they part only
    // where the prefix needs a Latin-1 letter folded.
    bool ascii, any; // starts_with_ascii_nocase, starts_with_nocase
    const char *why;
  } cases[] = {
      {u"Content-Range: bytes", u"content-range:", true, true, "ASCII letters fold"},
      {u"TR:page", u"tr:", true, true, "the whole prefix"},
      {u"tr", u"tr:", false, false, "a text shorter than the prefix"},
      {u"anything", u"", true, true, "the empty prefix"},
      {u"\u00C4rger", u"\u00E4r", false, true, "only the full folding takes Latin-1 letters"},
      {u"xtr:", u"tr:", false, false, "the prefix must stand at the start"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(platform::starts_with_ascii_nocase(c.text, c.prefix), c.ascii) << c.why;
    EXPECT_EQ(platform::starts_with_nocase(c.text, c.prefix), c.any) << c.why;
  }
  EXPECT_TRUE(platform::starts_with_ascii_nocase(std::string_view("FILE://x"), std::string_view("file://")));
}

} // namespace

// ASCII case folding for the words of protocols and formats.
#include <gtest/gtest.h>

#include <string_view>

#include "tavro/platform/text.h"

namespace {

using platform::equal_ascii_nocase;

TEST(AsciiNocase, FoldsAsciiLettersOnly) {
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
  for (const Case &c : cases) {
    EXPECT_EQ(equal_ascii_nocase(c.a, c.b), c.equal) << c.why;
    EXPECT_EQ(equal_ascii_nocase(c.b, c.a), c.equal) << c.why;
  }
  EXPECT_TRUE(equal_ascii_nocase(std::string_view("Content-Range"), std::string_view("content-range")));
  EXPECT_FALSE(equal_ascii_nocase(std::string_view("\xC3\x84"), std::string_view("\xC3\xA4")));
  static_assert(platform::ascii_lower('Z') == 'z' && platform::ascii_lower('z') == 'z');
}

} // namespace

// Word rules: which characters are word characters, how a word and its
// replacement become a lexicon entry, and which entries read back as word
// rules.
#include <gtest/gtest.h>

#include <string>

#include "tavro/platform/text.h"
#include "tavro/sapi/lexicon_text.h"

namespace {

using platform::utf16_to_utf8;

const std::u16string B1 = kWordBoundaryLeft;
const std::u16string B2 = kWordBoundaryRight;

TEST(WordCharacters, LettersAndDigitsOfEveryScript) {
  struct Case {
    char16_t c;
    bool word;
  } cases[] = {
      {u'a', true},
      {u'Z', true},
      {u'0', true},
      {u'9', true},
      {u'\u00E9', true}, // é
      {u'\u00DF', true}, // ß
      {u'\u0142', true}, // ł
      {u'\u0416', true}, // Ж
      {u'\u4E2D', true}, // a CJK ideograph (a range of the database)
      {u'\u0663', true}, // ARABIC-INDIC DIGIT THREE
      {u'-', false},
      {u'+', false},
      {u' ', false},
      {u'_', false},
      {u'\u00D7', false},                     // ×
      {u'\u00A0', false},                     // no-break space
      {u'\u00B2', false},                     // superscript two: a number, not a decimal digit
      {u'\u2019', false},                     // right single quotation mark
      {static_cast<char16_t>(0xD83D), false}, // a lone surrogate unit
  };
  for (const Case &c : cases)
    EXPECT_EQ(isWordCharacter(c.c), c.word) << std::hex << static_cast<int>(c.c);
}

TEST(WordRules, BuiltAndRecognised) {
  struct Case {
    const char16_t *word;
    const char16_t *replacement;
    std::u16string pattern;
    const char16_t *stored;
  } cases[] = {
      // '+' is no word character: no right boundary.
      {u"A++", u"A plus plus", B1 + u"A\\+\\+", u"A plus plus"},
      // '-' is neither escaped nor a word character.
      {u"-x-", u"ex", u"-x-", u"ex"},
      {u"R&D", u"R&D", B1 + u"R&D" + B2, u"R\\&D"},
      {u"etc.", u"et cetera", B1 + u"etc\\.", u"et cetera"},
      {u"don't", u"do not", B1 + u"don't" + B2, u"do not"},
      {u"café", u"coffee", B1 + u"café" + B2, u"coffee"}, // é is a word character
      {u"a\\b", u"c\\d", B1 + u"a\\\\b" + B2, u"c\\\\d"},
      {u"x", u"", B1 + u"x" + B2, u""},
  };
  for (const Case &c : cases) {
    LexiconEntry entry = makeSimpleRule(c.word, c.replacement);
    EXPECT_EQ(utf16_to_utf8(entry.first), utf16_to_utf8(c.pattern)) << utf16_to_utf8(c.word);
    EXPECT_EQ(utf16_to_utf8(entry.second), utf16_to_utf8(c.stored)) << utf16_to_utf8(c.word);
    std::optional<LexiconEntry> back = parseSimpleRule(entry.first, entry.second);
    ASSERT_TRUE(back.has_value()) << utf16_to_utf8(c.word);
    EXPECT_EQ(utf16_to_utf8(back->first), utf16_to_utf8(c.word));
    EXPECT_EQ(utf16_to_utf8(back->second), utf16_to_utf8(c.replacement));
  }
}

TEST(WordRules, EntriesThatStayAdvanced) {
  struct Case {
    const char *why;
    std::u16string pattern;
    std::u16string replacement;
  } cases[] = {
      {"an unescaped '.'", u"a.b", u"x"},
      {"only the two boundaries", B1 + B2, u"x"},
      {"only the left boundary", B1, u"x"},
      {"a boundary before a non-word character", B1 + u"-x", u"x"},
      {"a boundary after a non-word character", u"x-" + B2, u"x"},
      {"a regular expression", u"colou?r", u"color"},
      {"an unescaped '&' in the replacement", B1 + u"RD" + B2, u"R&D"},
      {"a backslash before a plain character", u"a\\b", u"x"},
  };
  for (const Case &c : cases)
    EXPECT_FALSE(parseSimpleRule(c.pattern, c.replacement).has_value()) << c.why;
  // A plain escaped text without boundaries is a word rule; building it
  // again adds them.
  std::optional<LexiconEntry> bare = parseSimpleRule(u"hello", u"hi");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(makeSimpleRule(bare->first, bare->second).first, B1 + u"hello" + B2);
}

} // namespace

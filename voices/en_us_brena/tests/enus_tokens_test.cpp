// Sentence boundaries and the reading of ordinary tokens.
#include <gtest/gtest.h>

#include "enus_text_test_util.h"
#include "tavro/core/heap.h"

using enus_test::read_text;
using enus_test::Sentence;
using enus_test::text_of;
using enus_test::TokenSpec;

namespace {

// Tests sentence-boundary decisions and the reading of ordinary tokens through
// enus_token_to_words, with no say-as markup. A sentence is built either by hand, one TokenSpec
// per token, or by Sentence::tokenize, which cuts text as the voice's tokenizer does. boundaries()
// gives one 0 or 1 per token, and words() joins every token's reading. Tables of text and expected
// words cover numbers, dates, money, symbols and spelling. Later tests check the features reading
// writes back, very long tokens, and the folding, character-naming and joining helpers.
struct BoundaryCase {
  const char *name;
  const char *punc;
  int ends;
};

// Each row is a one-token sentence, so boundaries() returns a single character to compare with the
// expected 0 or 1.
TEST(EnusSentenceBoundary, PunctuationAfterWordsAndAbbreviations) {
  const BoundaryCase cases[] = {
      {"end", ".", 1},     {"end", "", 0},   {"end", ",", 0},
      {"what", "?", 1},    {"wow", "!", 1},  {"so", ".,", 0}, // the last character decides
      {"Mr", ".", 0},                                         // the title keeps its period
      {"Mr", ".!", 1},     {"Mrs", "?", 1},  {"Ms", ".", 0},
      {"etc", ".", 0},     {"etc", "..", 1}, // only the first period belongs to it
      {"U.S.A", ".", 0},                     // dotted abbreviation
      {"10pm", ".", 0},                      // an am/pm time counts as an abbreviation
      {"7:30a.m", ".", 0}, {"p.m", "?", 1},
  };
  for (const BoundaryCase &c : cases) {
    Sentence s({{c.name, c.punc}});
    EXPECT_EQ(s.boundaries(), std::string(1, static_cast<char>('0' + c.ends))) << c.name << " " << c.punc;
  }
}

// Mr., Ms. and 10pm. all carry a period yet give 0; only the tenth token, "left" with "!", gives
// 1.
TEST(EnusSentenceBoundary, OnlyTheLastTokenOfASentenceEndsIt) {
  Sentence s;
  Sentence::tokenize(s, "Mr. Smith met Ms. Jones at 10pm. Then they left!");
  EXPECT_EQ(s.boundaries(), "0000000001");
}

struct ReadCase {
  const char *text;
  const char *words;
};

// read_text tokenizes with no interpret-as, so these rows exercise only the ordinary token rules.
void expect_readings(const ReadCase *cases, std::size_t n) {
  for (std::size_t i = 0; i < n; i++)
    EXPECT_EQ(read_text(cases[i].text), cases[i].words) << "text: " << cases[i].text;
}

// Up to twelve digits read as a cardinal number, and the thirteen-digit row is spelled digit by
// digit. Leading zeros read as "oh".
TEST(EnusTokenToWords, Numbers) {
  const ReadCase cases[] = {
      {"0", "zero"},
      {"7", "seven"},
      {"15", "fifteen"},
      {"40", "forty"},
      {"1234", "one thousand two hundred thirty four"},
      {"1,000,000", "one million"},
      {"1000001", "one million one"},
      {"123456789012", "one hundred twenty three billion four hundred fifty six million seven hundred eighty "
                       "nine thousand twelve"},
      {"1000000000000", "one zero zero zero zero zero zero zero zero zero zero zero zero"}, // 13 digits
      {"007", "oh oh seven"},
      {"-5", "minus five"},
      {"+7", "plus seven"},
      {"\xB1"
       "2",
       "plus minus two"},
      {"3.14", "three point one four"},
      {"-0.5", "minus zero point five"},
      {"1.5e-3", "one point five e minus three"},
      {"6.02E23", "six point zero two e twenty three"},
      {"5-10", "five ten"},
  };
  expect_readings(cases, std::size(cases));
}

// A time with zero minutes drops them, reading as o'clock, as hundred hours or as the bare hour
// before am/pm. A lone "am" is spelled only after a time.
TEST(EnusTokenToWords, OrdinalsDecadesAndTimes) {
  const ReadCase cases[] = {
      {"1st", "first"},
      {"2nd", "second"},
      {"3rd", "third"},
      {"11th", "eleventh"},
      {"21st", "twenty first"},
      {"100th", "one hundredth"},
      {"1,000th", "one thousandth"},
      {"20s", "twenty's"},
      {"10pm", "ten p m"},
      {"7:30a.m.", "seven thirty _a m"},
      {"10:30 pm", "ten thirty p m"}, // no o'clock before am/pm
      {"10:00 pm", "ten p m"},
      {"14:00", "fourteen hundred hours"},
      {"12:00", "twelve o'clock"},
      {"9:05", "nine oh five"},
      {"9:00:01", "nine hours and one second"},
      {"9:15:30", "nine fifteen and thirty seconds"},
      {"10 am", "ten _a m"},
      {"the am", "the am"}, // am is spelled only after a time
  };
  expect_readings(cases, std::size(cases));
}

// Slash, period and hyphen dates read month first where they can, and 13/01/1999 shows the swap
// when the first field cannot be a month. Two-digit years read with a century: 05 gives two
// thousand five and 99 gives nineteen ninety nine.
TEST(EnusTokenToWords, DatesAndEras) {
  const ReadCase cases[] = {
      {"12/25/2010", "december twenty fifth twenty ten"},
      {"3/4/05", "march fourth two thousand five"},
      {"13/01/1999", "january thirteenth nineteen ninety nine"}, // no month 13: day first
      {"25.12.2010", "december twenty fifth twenty ten"},
      {"2010-12-25", "december twenty fifth twenty ten"},
      {"Jan-5-99", "january fifth nineteen ninety nine"},
      {"Sept/9/1905", "september ninth nineteen oh five"},
      {"500 BC", "five hundred b c"},
      {"1999 AD", "nineteen ninety nine _a d"},
      {"AD 1066", "_a d ten sixty six"},
      {"2000", "two thousand"},
  };
  expect_readings(cases, std::size(cases));
}

// One or two digits after the point read as cents ("$1.5" is fifty cents), and three read as a
// plain decimal. A zero whole part is dropped. A scale letter or a following scale word puts the
// currency name after the scale.
TEST(EnusTokenToWords, Money) {
  const ReadCase cases[] = {
      {"$5", "five dollars"},
      {"$1", "one dollar"},
      {"$1.01", "one dollar and one cent"},
      {"$1.5", "one dollar and fifty cents"},
      {"$0.50", "fifty cents"},
      {"$0.00", "zero dollars"},
      {"$1.00", "one dollar"},
      {"$1,250", "one thousand two hundred fifty dollars"},
      {"$2.125", "two point one two five dollars"},
      {"-$5", "minus five dollars"},
      {"$-5", "minus five dollars"},
      {"$2M", "two million dollars"},
      {"$1.5B", "one point five billion dollars"},
      {"$5 million", "five million dollars"},
      {"$2.5 Billion", "two point five billion dollars"},
      {"$2M million", "two million dollars million"}, // the scale letter already said it
      {"$5 each", "five dollars each"},
      {"\xA3"
       "3",
       "three pounds"},
      {"\xA5"
       "100",
       "one hundred yen"},
      {"AUD2", "two australian dollars"},
      {"GBP2", "two pounds sterling"},
      {"GBP0.01", "one penny sterling"},
      {"EUR2", "two euros"},
      {"EUR0.50", "fifty euro cents"},
      {"USD1,000", "one thousand u s dollars"},
      {"CAD1.25", "one canadian dollar and twenty five cents"},
  };
  expect_readings(cases, std::size(cases));
}

// There is one row for each three-letter code and each of the three symbols, all in the plural.
// The last rows check singular and subunit names.
TEST(EnusTokenToWords, EveryCurrencyOfTheTable) {
  const ReadCase cases[] = {
      {"AUD2", "two australian dollars"},
      {"BGN2", "two bulgarian leva"},
      {"BRL2", "two brazilian reais"},
      {"CAD2", "two canadian dollars"},
      {"CHF2", "two swiss francs"},
      {"CNY2", "two chinese yuans"},
      {"CZK2", "two czech korun"},
      {"DEM2", "two deutschmarks"},
      {"DKK2", "two danish kroner"},
      {"EEK2", "two estonian krooni"},
      {"EUR2", "two euros"},
      {"FRF2", "two french francs"},
      {"GBP2", "two pounds sterling"},
      {"HKD2", "two hong kong dollars"},
      {"HUF2", "two hungarian forints"},
      {"IDR2", "two indonesian rupiahs"},
      {"INR2", "two indian rupees"},
      {"ISK2", "two icelandic kronur"},
      {"JPY2", "two japanese yen"},
      {"KRW2", "two south korean won"},
      {"LTL2", "two lithuanian litai"},
      {"LVL2", "two latvian lati"},
      {"MXN2", "two mexican pesos"},
      {"NOK2", "two norwegian kroner"},
      {"NZD2", "two new zealand dollars"},
      {"PLN2", "two polish zlotys"},
      {"RON2", "two romanian lei"},
      {"RUB2", "two russian rubles"},
      {"SEK2", "two swedish kronor"},
      {"SGD2", "two singapore dollars"},
      {"TRY2", "two turkish lire"},
      {"TWD2", "two taiwan dollars"},
      {"UAH2", "two ukrainian hryvni"},
      {"USD2", "two u s dollars"},
      {"ZAR2", "two south african rand"},
      {"$2", "two dollars"},
      {"\xA3"
       "2",
       "two pounds"},
      {"\xA5"
       "2",
       "two yen"},
      {"BGN1", "one bulgarian lev"},
      {"INR0.01", "one indian paisa"},
      {"PLN0.05", "five polish groszy"},
      {"RUB1.01", "one russian ruble and one kopek"},
  };
  expect_readings(cases, std::size(cases));
}

// Letters are lowercased and accented letters folded, and all-capital tokens such as "BBC" and
// "Ms" are spelled. A lone "a" is written "_a" when it is a letter rather than the article.
TEST(EnusTokenToWords, WordsAbbreviationsAndSpelling) {
  const ReadCase cases[] = {
      {"hello", "hello"},
      {"Hello", "hello"},
      {"caf\xE9", "cafe"},
      {"Stra\xDF"
       "e",
       "strasse"},
      {"don't", "don't"},
      {"BBC", "b b c"},
      {"I", "i"},
      {"Ms", "m s"},
      {"Mr. Smith", "mr smith"},
      {"etc.", "etc"},
      {"U.S.", "u s"},
      {"e.g.", "e g"},
      {"well-known", "well known"},
      {"a cat", "a cat"},    // the article
      {"plan a", "plan _a"}, // the letter at the end
      {"a, b", "_a b"},      // the letter before punctuation
      {"_a", "_a"},
      {"\xE9", "e"},           // a lone accented vowel is its letter
      {"\xFC", "u diaeresis"}, // other letters are named
      {"&", "and"},
      {"@", "at"},
      {"#", "hash"},
      {"Really?^", "really"},
  };
  expect_readings(cases, std::size(cases));
}

// Four digits after letters read as two pairs, and five or more are spelled. The fraction signs
// join a whole number with "and", and a minus sign reads before the whole amount.
TEST(EnusTokenToWords, MixedLettersDigitsAndSymbols) {
  const ReadCase cases[] = {
      {"abc1234", "abc twelve thirty four"},       // digits after letters read in pairs
      {"abc12345", "abc one two three four five"}, // five or more spelled
      {"mp3", "m p three"},
      {"B2's", "b two's"}, // the clitic joins the last word
      {"50%", "fifty percent"},
      {"1\xB0", "one degree"},
      {"5\xB0", "five degrees"},
      {"1\xA2", "one cent"},
      {"99\xA2", "ninety nine cents"},
      {"3\xBD", "three and one half"},
      {"\xBD", "one half"},
      {"-\xBD", "minus one half"},
      {"2\xBE", "two and three fourths"},
      {"-5\xBC", "minus five and one fourth"},
      {"x\xBD", "x one half"},
      {"5%%", "five percent percent"},
      {"3-4%", "three four percent"},
      {"R2-D2", "r two d two"},
  };
  expect_readings(cases, std::size(cases));
}

// Reading writes back to the tokens: the dotted abbreviation takes its period, nsw marks the
// hyphenated and the mixed tokens, and the "_" after "?" leaves the name and becomes an endtone of
// L.
TEST(EnusTokenToWords, MarksAndFeaturesWrittenToTheToken) {
  Sentence s;
  Sentence::tokenize(s, "U.S. well-known abc123 Really?_");
  EXPECT_EQ(s.words(), "u s well known abc one twenty three really");
  EXPECT_EQ(s.feature(0, "punc"), ""); // the period belonged to U.S
  EXPECT_EQ(s.feature(0, "nsw"), "(none)");
  EXPECT_EQ(s.feature(1, "nsw"), "hyphenated");
  EXPECT_EQ(s.feature(2, "nsw"), "nide");
  EXPECT_EQ(s.feature(3, "name"), "Really");
  EXPECT_EQ(s.feature(3, "punc"), "?");
  EXPECT_EQ(s.feature(3, "endtone"), "L");
}

// With only two characters the mark is not split off, so every character is named and no endtone
// is set.
TEST(EnusTokenToWords, ATwoCharacterMarkStaysAName) {
  Sentence s({{"?^", ""}});
  EXPECT_EQ(s.words(), "question mark caret");
  EXPECT_EQ(s.feature(0, "endtone"), "(none)");
}

// There are seventeen tokens. "Mr." and "i.e." keep their periods as abbreviations, so only "90s."
// ends the sentence.
TEST(EnusTokenToWords, ASentenceOfEverydayText) {
  Sentence s;
  Sentence::tokenize(s,
                     "Mr. Smith paid $5 million on 12/25/2010 at 10:30 pm, i.e. 50% more than in the 90s.");
  EXPECT_EQ(s.words(),
            "mr smith paid five million dollars on december twenty fifth twenty ten at ten thirty p m "
            "i e fifty percent more than in the ninety's");
  EXPECT_EQ(s.boundaries(), "00000000000000001");
}

// Each token has 3000 parts. The hyphenated token gives one word per "ab", and each fraction sign
// gives two words. The clitic token gives "x" plus one word that all the "'a" clitics attach to.
TEST(EnusTokenToWords, LongTokensReadWithoutDeepRecursion) {
  // Every split of these tokens once recursed on the rest of the text.
  constexpr int kParts = 3000;
  std::string hyphens, fractions, clitics = "x1";
  for (int i = 0; i < kParts; i++) {
    hyphens += "ab-";
    fractions += "\xBD";
    clitics += "'a";
  }
  Sentence s({{hyphens, ""}, {fractions, ""}, {clitics, ""}});
  val *words = enus_token_to_words(s.token(0));
  EXPECT_EQ(tval_list_length(words), kParts);
  tval_release(words);
  words = enus_token_to_words(s.token(1));
  EXPECT_EQ(tval_list_length(words), 2 * kParts); // one half, each time
  tval_release(words);
  // x1'a'a...: every clitic joins the reading of x1
  words = enus_token_to_words(s.token(2));
  ASSERT_EQ(tval_list_length(words), 2);
  EXPECT_EQ(std::string(tval_as_string(tval_head(tval_list_last(words)))).substr(0, 9), "one'a'a'a");
  tval_release(words);
}

// dotted(n) builds n "a." pairs and a final "a", 2n+1 characters in all. The 100000-pair token
// with a period gives 1, while the three-pair token still counts as a dotted abbreviation and
// gives 0. The 20000-pair token spells 20001 letters and 20000 dots.
TEST(EnusTokenToWords, VeryLongTokensMatchNoPattern) {
  // Patterns with repeated groups would recurse once per repetition; texts
  // longer than any number or abbreviation are not matched, so such a token
  // is spelled, and a period after it ends the sentence.
  auto dotted = [](int pairs) {
    std::string text;
    for (int i = 0; i < pairs; i++)
      text += "a.";
    return text + "a";
  };
  Sentence s({{dotted(100000), "."}, {dotted(20000), ""}, {dotted(3), "."}});
  EXPECT_EQ(s.boundaries(), "100");
  val *words = enus_token_to_words(s.token(1));
  EXPECT_EQ(tval_list_length(words), 2 * 20000 + 1); // _a dot _a dot ... _a
  tval_release(words);
  EXPECT_EQ(text_of(enus_token_to_words(s.token(2))), "_a _a _a _a");
}

// 0xA0 reads as "space" and 0x01 adds no word. The loop counts how many of the 255 non-zero bytes
// give any words at all.
TEST(EnusSayCharacters, NamesEveryNamedByte) {
  EXPECT_EQ(text_of(enus_say_characters("aZ09")), "_a z oh nine");
  EXPECT_EQ(text_of(enus_say_characters("\xC0\xE0\xD7\xF7\xFF\xDF")),
            "_a grave _a grave times divided by y diaeresis sharp s");
  EXPECT_EQ(text_of(enus_say_characters("\t\x01\xA0")), "tab space"); // 0x01 has no name
  EXPECT_EQ(enus_say_characters(""), nullptr);
  int named = 0;
  for (int c = 1; c < 256; c++) {
    char text[2] = {static_cast<char>(c), 0};
    val *words = enus_say_characters(text);
    named += words != nullptr;
    tval_release(words);
  }
  EXPECT_EQ(named, 200);
}

// Both helpers return new heap strings that the caller frees with heap_free. Folding can lengthen
// the text, as the third row's first byte becomes two letters, while lowercasing keeps accented
// letters and only lowers capitals.
TEST(EnusFolding, FoldAndLowerCase) {
  struct Case {
    const char *text;
    const char *folded;
    const char *lowered;
  };
  const Case cases[] = {
      {"ABC", "abc", "abc"},
      {"\xC9t\xE9", "ete", "\xE9t\xE9"},
      {"\xDF\xF0\xFE\xDE", "ssththth", "\xDF\xF0\xFE\xFE"},
      {"\xF1\xFD\xFF\xF8", "nyyo", "\xF1\xFD\xFF\xF8"},
      {"\xD7\xF7", "\xD7\xF7", "\xD7\xF7"}, // times and divided by stay
  };
  for (const Case &c : cases) {
    char *folded = enus_fold_to_ascii(c.text);
    char *lowered = enus_lowercase_copy(c.text);
    EXPECT_STREQ(folded, c.folded);
    EXPECT_STREQ(lowered, c.lowered);
    heap_free(folded);
    heap_free(lowered);
  }
}

// prev_joined and next_joined give 1 only when the neighbouring token exists and no punctuation
// stands between the two. A dotted abbreviation needs a period, either at the end of the text or
// in the token's punc. Ms counts as a title only with its period, while Mrs counts without one.
TEST(EnusTokenHelpers, JoinsAndAbbreviations) {
  Sentence s({{"U.S", "."}, {"Ms", ""}, {"Ms", "."}, {"x", ","}});
  EXPECT_EQ(enus_prev_joined(s.token(0)), 0);
  EXPECT_EQ(enus_prev_joined(s.token(1)), 0); // U.S has a period
  EXPECT_EQ(enus_prev_joined(s.token(2)), 1);
  EXPECT_EQ(enus_next_joined(s.token(1)), 1);
  EXPECT_EQ(enus_next_joined(s.token(3)), 0); // no next token
  EXPECT_EQ(enus_is_dotted_abbrev(s.token(0), "U.S"), 1);
  EXPECT_EQ(enus_is_dotted_abbrev(s.token(1), "U.S"), 0); // no period after it
  EXPECT_EQ(enus_is_dotted_abbrev(s.token(1), "U.S."), 1);
  EXPECT_EQ(enus_is_dotted_abbrev(s.token(0), "U."), 0); // too short
  EXPECT_EQ(enus_is_title_abbrev(s.token(1), "Ms"), 0);
  EXPECT_EQ(enus_is_title_abbrev(s.token(2), "Ms"), 1);
  EXPECT_EQ(enus_is_title_abbrev(s.token(1), "Mrs"), 1);
  // consume_period empties the token's punc, as the reading of "U.S." does.
  enus_consume_period(s.token(0), "U.S");
  EXPECT_EQ(s.feature(0, "punc"), "");
}

} // namespace

// Units of measure and fractions, read through "interpret-as" requests on
// tokens and through the unit and fraction operations.
#include <gtest/gtest.h>

#include "enus_text_test_util.h"
#include "tavro/core/heap.h"

using enus_test::read_as;
using enus_test::Sentence;
using enus_test::text_of;

namespace {

struct Case {
  const char *text;
  const char *words;
};

// Each row's text goes through read_as with the "unit" request. The rows show the count choosing
// singular or plural: "1km" and "1°C" keep the singular, a hyphen between number and unit also
// keeps it ("5-km"), and every other count gives the plural.
TEST(EnusUnits, MeasuresReadAsUnits) {
  const Case cases[] = {
      {"5km", "five kilometers"},
      {"1km", "one kilometer"},
      {"5-km", "five kilometer"}, // joined by a hyphen: singular
      {"2.5kg", "two point five kilograms"},
      {"10km2", "ten square kilometers"},
      {"9.8m/s2", "nine point eight meters per second squared"},
      {"60mph", "sixty miles per hour"},
      {"100km/h", "one hundred kilometers per hour"},
      {"5ms", "five milliseconds"}, // the prefixed unit before the plural
      {"32\xB0"
       "F",
       "thirty two degrees fahrenheit"},
      {"1\xB0"
       "C",
       "one degree celsius"},
      {"3\xBDin", "three and one half inches"},
      {"3/4in", "three fourths inch"},
      {"2cm\xB3", "two cubic centimeters"},
      {"16GB", "sixteen gigabytes"},
      {"4KiB", "four kibibytes"},
      {"100Mb", "one hundred megabits"},
      {"3dB", "three decibels"},
      {"50\xB5s", "fifty microseconds"},
      {"1.5kg/m2", "one point five kilograms per square meter"},
      {"-40\xB0", "minus forty degrees"},
      {"5/ha", "five per hectare"},
      {"2h", "two hours"},
      {"12KM", "twelve kilometers"}, // case-insensitive prefix
      {"7MPH", "seven miles per hour"},
      {"1,000lb", "one thousand pounds"},
  };
  // The streamed text names the row that failed, since inside a loop the assertion otherwise
  // points only at this one line.
  for (const Case &c : cases)
    EXPECT_EQ(read_as(c.text, "unit"), c.words) << "text: " << c.text;
}

TEST(EnusUnits, UnmatchedUnitsFallBackToTheOrdinaryReading) {
  // No unit words: the say-as request gives nothing and the token is read
  // by the ordinary rules.
  EXPECT_EQ(read_as("5xyz", "unit"), "five xyz");
  // A one-token sentence gives enus_say_measure a token to attach to. Both calls expect null: a
  // bare number has no unit, and in "5qq/zz" neither side of the "/" is a known unit.
  Sentence s({{"5", ""}});
  EXPECT_EQ(enus_say_measure(s.token(0), "5"), nullptr);
  EXPECT_EQ(enus_say_measure(s.token(0), "5qq/zz"), nullptr);
}

// The plural flag is only the caller's request: "kms" with flag 0 still gives "kilometers" because
// the text itself is a plural form. A power may read before the unit or after it: "m2" gives
// "square meter", while "s2" gives "seconds squared".
TEST(EnusUnits, UnitNames) {
  struct NameCase {
    const char *text;
    int plural;
    const char *name; // null: none
  };
  const NameCase cases[] = {
      {"km", 0, "kilometer"},
      {"km", 1, "kilometers"},
      {"kms", 0, "kilometers"}, // a plural form
      {"m2", 0, "square meter"},
      {"s2", 1, "seconds squared"},
      {"s3", 0, "second cubed"},
      {"m\xB2", 0, "square meter"},
      {"m4", 1, "quartic meters"},
      {"dB", 0, "decibel"}, // the bel row, reached through a small prefix
      {"B", 0, "byte"},
      {"kB", 0, "kilobyte"},
      {"KiB", 0, "kibibyte"},
      {"Mb", 0, "megabit"},
      {"dam", 0, "decameter"},
      {"ms", 0, "millisecond"},
      {"mph", 1, "miles per hour"},
      {"BTU", 1, "b t u's"},
      {"xyz", 0, nullptr},
      {"", 0, nullptr},
      {"2", 0, nullptr},
  };
  for (const NameCase &c : cases) {
    // The returned name belongs to the caller and is passed to heap_free after the check, on the
    // null rows as well.
    char *name = enus_unit_name(c.text, c.plural);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << c.text;
    else
      EXPECT_STREQ(name, c.name) << c.text;
    heap_free(name);
  }
}

// enus_match_unit returns the matched row and reports the prefix word and the plural flag through
// its out-pointers. "GHz" matches the "Hz" row with prefix "giga" and flag 0; "lbs" matches "lb"
// with an empty prefix rather than null, and flag 1 because the text was the plural form.
TEST(EnusUnits, MatchReportsPrefixAndPlural) {
  // Both outputs start at values the call must overwrite, so a pass shows that the call set them.
  // The failing call at the end checks only the null row, not these outputs.
  const char *prefix = nullptr;
  int plural = -1;
  const enus_unit *row = enus_match_unit("GHz", &prefix, &plural);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->symbol, "Hz");
  EXPECT_STREQ(prefix, "giga");
  EXPECT_EQ(plural, 0);
  row = enus_match_unit("lbs", &prefix, &plural);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->symbol, "lb");
  EXPECT_STREQ(prefix, "");
  EXPECT_EQ(plural, 1);
  EXPECT_EQ(enus_match_unit("zz", &prefix, &plural), nullptr);
}

TEST(EnusUnits, ExpressionsWithPer) {
  // The flag applies only to the unit before the first "/": "km/h" with 1 gives "kilometers" but
  // leaves "hour" singular after "per".
  EXPECT_EQ(text_of(enus_say_unit_expr("km/h", 1)), "kilometers per hour");
  EXPECT_EQ(text_of(enus_say_unit_expr("m/s/s", 1)), "meters per second per second");
  EXPECT_EQ(text_of(enus_say_unit_expr("/h", 0)), "per hour"); // nothing before the "/"
  EXPECT_EQ(enus_say_unit_expr("km/zz", 1), nullptr);          // nothing after it
  // A chain of 2000 "/s" steps is read whole. "m" followed by 2000 pairs of "per" and "second"
  // gives 1 + 2 * 2000 = 4001 list items.
  std::string many = "m";
  for (int i = 0; i < 2000; i++)
    many += "/s";
  val *words = enus_say_unit_expr(many.c_str(), 1);
  EXPECT_EQ(tval_list_length(words), 1 + 2 * 2000);
  tval_release(words);
}

// Denominators are read as ordinals, plural when the numerator is not one ("5/2" gives "five
// halves"). "1/1" and non-digit parts fall back to "over". A whole part joins the fraction with
// "and".
TEST(EnusFractions, ReadAsFractions) {
  const Case cases[] = {
      {"3/4", "three fourths"},
      {"1/2", "one half"},
      {"5/2", "five halves"},
      {"2/3", "two thirds"},
      {"1/3", "one third"},
      {"7/10", "seven tenths"},
      {"1/1", "one over one"},
      {"x/y", "x over y"},
      {"1/1,000", "one one thousandth"},
      {"-1-1/2", "minus one and one half"},
      {"2+3/4", "two and three fourths"},
      {"3\xBD", "three and one half"},
      {"\xBE", "three fourths"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(read_as(c.text, "fraction"), c.words) << "text: " << c.text;
}

TEST(EnusFractions, Parse) {
  struct ParseCase {
    const char *text;
    int ok;
    char sign;
    const char *whole; // null: none
    const char *numerator;
    const char *denominator;
  };
  // A sign before the whole part must agree with the joint between whole part and fraction:
  // "-1-1/2" and "+2+1/3" parse, while "1-1/2" (no sign) and "-1+1/2" (mismatch) fail.
  const ParseCase cases[] = {
      {"3/4", 1, 0, nullptr, "3", "4"},
      {"-1-1/2", 1, '-', "1", "1", "2"},
      {"+2+1/3", 1, '+', "2", "1", "3"},
      {"\xB1"
       "2+1/3",
       1, '\xB1', "2", "1", "3"},
      {"1-1/2", 0, 0, nullptr, nullptr, nullptr},  // a "-" after no sign separates nothing
      {"-1+1/2", 0, 0, nullptr, nullptr, nullptr}, // a "+" after "-"
      {"1+/2", 0, 0, nullptr, nullptr, nullptr},   // the joint right before the "/"
      {"/2", 0, 0, nullptr, nullptr, nullptr},
      {"2/", 0, 0, nullptr, nullptr, nullptr},
      {"3\xBD", 1, 0, "3", "1", "2"},
      {"-3-\xBE", 1, '-', "3", "3", "4"},
      {"\xBC", 1, 0, nullptr, "1", "4"},
      {"abc", 0, 0, nullptr, nullptr, nullptr},
  };
  for (const ParseCase &c : cases) {
    // Zero-initialized, so the whole part stays null when the text has none.
    enus_fraction f{};
    // ASSERT ends the test at the first row whose result differs, so the field checks below run
    // only when the parse agreed.
    ASSERT_EQ(enus_parse_fraction(c.text, &f), c.ok) << c.text;
    if (!c.ok)
      continue;
    EXPECT_EQ(f.sign, c.sign) << c.text;
    if (c.whole == nullptr)
      EXPECT_EQ(f.whole, nullptr) << c.text;
    else
      EXPECT_STREQ(f.whole, c.whole) << c.text;
    EXPECT_STREQ(f.numerator, c.numerator) << c.text;
    EXPECT_STREQ(f.denominator, c.denominator) << c.text;
    // The parts are freed only on the success path, because a failed parse skips the rest of the
    // loop body.
    enus_fraction_free(&f);
  }
}

// The flag tells what follows whether to be plural, matching "3/4in" giving "inch" and "3½in"
// giving "inches". A plain fraction gives 0 even for "3/4". With a whole part, the whole part
// decides: "2½" gives 1, "1½" gives 0. "1/1", read as "over", gives 1.
TEST(EnusFractions, PluralFlagAndFailures) {
  Sentence s({{"t", ""}});
  struct PluralCase {
    const char *text;
    int plural;
  };
  const PluralCase cases[] = {{"3/4", 0}, {"1/2", 0}, {"2\xBD", 1}, {"1\xBD", 0}, {"1/1", 1}};
  for (const PluralCase &c : cases) {
    int plural = -1;
    tval_release(enus_say_fraction(s.token(0), c.text, &plural));
    EXPECT_EQ(plural, c.plural) << c.text;
  }
  // A null out-pointer is accepted here, and text the parser rejects gives no words.
  EXPECT_EQ(enus_say_fraction(s.token(0), "1-1/2", nullptr), nullptr);
}

TEST(EnusFractions, SignCompatibility) {
  struct SignCase {
    char sign, c;
    int ok;
  };
  const SignCase cases[] = {{0, '+', 1},   {'+', '+', 1}, {'\xB1', '+', 1}, {'-', '+', 0},
                            {'-', '-', 1}, {0, '-', 0},   {'+', '-', 0},    {'-', '/', 0}};
  for (const SignCase &c : cases)
    EXPECT_EQ(enus_sign_compatible(c.sign, c.c), c.ok) << int{c.sign} << " " << c.c;
}

} // namespace

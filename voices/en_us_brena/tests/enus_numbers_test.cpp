// Readings of numbers, clock times, dates and money amounts.
#include <gtest/gtest.h>

#include "enus_text_test_util.h"

using enus_test::text_of;

namespace {

struct Case {
  const char *text;
  const char *words; // "(null)" for no words
};

// Takes any reading that turns text into a word list and runs every row through text_of. N is
// deduced from the array, so each table needs no separate count.
template <std::size_t N> void expect_all(val *(*reading)(const char *), const Case (&cases)[N]) {
  for (const Case &c : cases)
    EXPECT_EQ(text_of(reading(c.text)), c.words) << "text: " << c.text;
}

// "00" and "" give no words, but "05" and "017" drop the leading zero. Twelve digits still get
// scale words. At thirteen digits, "1234567890123" is read digit by digit.
TEST(EnusNumbers, Cardinal) {
  const Case cases[] = {
      {"0", "zero"},
      {"5", "five"},
      {"00", "(null)"},
      {"05", "five"},
      {"10", "ten"},
      {"13", "thirteen"},
      {"99", "ninety nine"},
      {"100", "one hundred"},
      {"017", "seventeen"},
      {"1000000", "one million"},
      {"001000", "one thousand"}, // leading zeros say no scale word
      {"1000000000", "one billion"},
      {"999999999999",
       "nine hundred ninety nine billion nine hundred ninety nine million nine hundred ninety "
       "nine thousand nine hundred ninety nine"},
      {"1234567890123", "one two three four five six seven eight nine zero one two three"},
      {"", "(null)"},
  };
  expect_all(enus_cardinal, cases);
}

// enus_number differs from enus_cardinal on zeros: "000" gives "zero" where the cardinal gave null
// for "00". Commas are dropped before reading, and twenty digits go digit by digit.
TEST(EnusNumbers, NumberDropsCommasAndLeadingZeros) {
  const Case cases[] = {
      {"1,234", "one thousand two hundred thirty four"},
      {"0007", "seven"},
      {"000", "zero"},
      {"12,345,678", "twelve million three hundred forty five thousand six hundred seventy eight"},
      {"99999999999999999999", // twenty digits: one by one, no overflow
       "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine"},
      {"", "(null)"},
  };
  expect_all(enus_number, cases);
}

// Digits are grouped in twos from the right: "12345" is 1|23|45 and "305" is 3|05, and a group
// starting with 0 says "oh". A zero last pair gives "hundred" ("1900"), except that "2000" and
// "2005" read as thousands.
TEST(EnusNumbers, Pairs) {
  const Case cases[] = {
      {"1984", "nineteen eighty four"},
      {"1900", "nineteen hundred"},
      {"2000", "two thousand"},
      {"1905", "nineteen oh five"},
      {"2005", "two thousand five"},
      {"2015", "twenty fifteen"},
      {"305", "three oh five"},
      {"300", "three hundred"},
      {"05", "oh five"},
      {"7", "seven"},
      {"12345", "one twenty three forty five"},
      {"123456", "twelve thirty four fifty six"},
  };
  expect_all(enus_number_pairs, cases);
}

// Only the last word turns ordinal: "1,101" drops its comma and ends in "one hundred first".
// enus_ordinal_plural adds the plural to that final word ("100" gives "one hundredths").
TEST(EnusNumbers, OrdinalsAndTheirPlurals) {
  const Case cases[] = {
      {"0", "zeroth"},
      {"1", "first"},
      {"2", "second"},
      {"3", "third"},
      {"11", "eleventh"},
      {"12", "twelfth"},
      {"20", "twentieth"},
      {"21", "twenty first"},
      {"100", "one hundredth"},
      {"1000", "one thousandth"},
      {"1000000", "one millionth"},
      {"2000000000", "two billionth"},
      {"1,101", "one thousand one hundred first"},
  };
  expect_all(enus_ordinal, cases);
  EXPECT_EQ(text_of(enus_ordinal_plural("3")), "thirds");
  EXPECT_EQ(text_of(enus_ordinal_plural("100")), "one hundredths");
}

TEST(EnusNumbers, DigitsAndSigns) {
  EXPECT_EQ(text_of(enus_say_digits("2048")), "two zero four eight");
  // A non-digit character is not skipped; the case expects the word "umpty" for it.
  EXPECT_EQ(text_of(enus_say_digits("1a")), "one umpty");
  EXPECT_EQ(text_of(enus_sign_word('-')), "minus");
  EXPECT_EQ(text_of(enus_sign_word('+')), "plus");
  EXPECT_EQ(text_of(enus_sign_word('\xB1')), "plus minus");
  EXPECT_EQ(enus_sign_word(0), nullptr);
}

// The sign is read as a word and the part before the point reads as a number, commas dropped.
// Digits after the point are read one by one. An exponent keeps its own sign, and ".5" has no
// leading word.
TEST(EnusNumbers, Decimals) {
  const Case cases[] = {
      {"1.5e-3", "one point five e minus three"},
      {"-0.5", "minus zero point five"},
      {"0.05", "zero point zero five"},
      {".5", "point five"},
      {"+2E+3", "plus two e plus three"},
      {"1,000.25", "one thousand point two five"},
      {"42", "forty two"},
  };
  expect_all(enus_decimal_number, cases);
}

// With ampm 0, "12:00" gives "o'clock" and "13:00" gives "hundred hours". With 1, a zero minute
// part is dropped ("10:00" gives "ten"). Zero minutes with nonzero seconds read as "hours and ...
// second".
TEST(EnusTimes, ClockTimes) {
  struct TimeCase {
    const char *text;
    int ampm;
    const char *words;
  };
  const TimeCase cases[] = {
      {"12:00", 0, "twelve o'clock"},
      {"13:00", 0, "thirteen hundred hours"},
      {"9:05", 0, "nine oh five"},
      {"9:00:01", 0, "nine hours and one second"},
      {"9:00:00", 0, "nine o'clock"},
      {"9:30:45", 0, "nine thirty and forty five seconds"},
      {"10:00", 1, "ten"},
      {"10:15", 1, "ten fifteen"},
      {"7", 1, "seven"},
  };
  for (const TimeCase &c : cases)
    EXPECT_EQ(text_of(enus_say_time(c.text, c.ampm)), c.words) << c.text;
}

TEST(EnusTimes, MinutesAndSeconds) {
  // A zero part is dropped unless both are zero, in which case "zero minutes" remains. A
  // fifteen-digit minute count is read digit by digit, and one second stays singular.
  const Case cases[] = {
      {"5'30\"", "five minutes and thirty seconds"},
      {"1'01\"", "one minute and one second"},
      {"0'45\"", "forty five seconds"},
      {"2'00\"", "two minutes"},
      {"0'00\"", "zero minutes"},
      {"123456789012345'1\"",
       "one two three four five six seven eight nine zero one two three four five minutes "
       "and one second"},
  };
  expect_all(enus_say_minutes_seconds, cases);
}

TEST(EnusDates, MonthNames) {
  struct MonthCase {
    const char *text;
    const char *month; // null: none
  };
  // A month is a number from 1 to 12, leading zeros allowed, or a name or abbreviation in any
  // case. "ju" gives none while "jun" does. A twenty-digit number gives none rather than wrapping
  // into range.
  const MonthCase cases[] = {
      {"1", "january"},
      {"012", "december"},
      {"13", nullptr},
      {"0", nullptr},
      {"Sept", "september"},
      {"DEC", "december"},
      {"march", "march"},
      {"ju", nullptr},
      {"jun", "june"},
      {"xyz", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const MonthCase &c : cases) {
    const char *month = enus_month_name(c.text);
    if (c.month == nullptr)
      EXPECT_EQ(month, nullptr) << c.text;
    else
      EXPECT_STREQ(month, c.month) << c.text;
  }
}

TEST(EnusDates, FormatsAndParts) {
  struct DateCase {
    const char *text;
    const char *format;
    const char *words;
  };
  // The format letters give the order of the parts, so the "mdy" and "dmy" rows name the same
  // date. Two-digit years read as years ("05" gives "two thousand five", "76" gives "nineteen
  // seventy six"). An impossible month or day, or a non-digit part, gives no words.
  const DateCase cases[] = {
      {"3/4/05", "mdy", "march fourth two thousand five"},
      {"12/25/2010", "mdy", "december twenty fifth twenty ten"},
      {"25/12/2010", "dmy", "december twenty fifth twenty ten"},
      {"2010-12-25", "ymd", "december twenty fifth twenty ten"},
      {"1999", "y", "nineteen ninety nine"},
      {"7/4/76", "mdy", "july fourth nineteen seventy six"},
      {"5/1", "dm", "january fifth"},
      {"13/01/1999", "mdy", "(null)"}, // no month 13
      {"12/32/1999", "mdy", "(null)"}, // no day 32
      {"12/1x/1999", "mdy", "(null)"},
      {"12//25", "md", "december twenty fifth"}, // empty parts are skipped
  };
  for (const DateCase &c : cases)
    EXPECT_EQ(text_of(enus_say_date(c.text, c.format)), c.words) << c.text << " " << c.format;
  // The parts are month, day and year, each possibly null. A day alone gives its ordinal, a
  // two-digit year reads in the 1900s, and a non-digit year fails the whole reading.
  EXPECT_EQ(text_of(enus_say_date_parts(nullptr, "3", nullptr)), "third");
  EXPECT_EQ(text_of(enus_say_date_parts("feb", nullptr, "31")), "february nineteen thirty one");
  EXPECT_EQ(text_of(enus_say_date_parts("feb", nullptr, "19x")), "(null)");
}

TEST(EnusMoney, ParsesSignsCodesAndScales) {
  struct MoneyCase {
    const char *text;
    int ok;
    char sign;
    const char *code;
    const char *amount;
    char scale;
  };
  // Accepted form: an optional sign before or after the code, a known code, an amount without a
  // leading zero, and an optional scale letter. Two signs, a missing amount, an unknown code or a
  // code after the amount all fail.
  const MoneyCase cases[] = {
      {"$5", 1, 0, "$", "5", 0},
      {"-$5", 1, '-', "$", "5", 0},
      {"$+5", 1, '+', "$", "5", 0},
      {"EUR1,000.50", 1, 0, "EUR", "1,000.50", 0},
      {"GBP2.5M", 1, 0, "GBP", "2.5", 'M'},
      {"\xB1"
       "AUD3B",
       1, '\xB1', "AUD", "3", 'B'},
      {"-$-5", 0, 0, nullptr, nullptr, 0}, // two signs
      {"$M", 0, 0, nullptr, nullptr, 0},
      {"XYZ5", 0, 0, nullptr, nullptr, 0},
      {"$05", 0, 0, nullptr, nullptr, 0},
      {"5$", 0, 0, nullptr, nullptr, 0},
  };
  for (const MoneyCase &c : cases) {
    // Zero-initialized; the parts are released only after a successful parse.
    enus_money m{};
    ASSERT_EQ(enus_parse_money(c.text, &m), c.ok) << c.text;
    if (!c.ok)
      continue;
    EXPECT_EQ(m.sign, c.sign) << c.text;
    EXPECT_STREQ(m.code, c.code);
    EXPECT_STREQ(m.amount, c.amount);
    EXPECT_EQ(m.scale, c.scale);
    enus_money_free(&m);
  }
}

TEST(EnusMoney, AmountsInCurrencies) {
  struct AmountCase {
    const char *amount; // null: the unit alone
    const char *code;
    const char *words;
  };
  // "one dollar" is singular for exactly one, including "01". A cents part takes the minor unit,
  // but three decimals read as a decimal with the plural unit. A null amount gives the plural unit
  // name alone, and an unknown code gives nothing.
  const AmountCase cases[] = {
      {"1", "$", "one dollar"},
      {"01", "$", "one dollar"},
      {"2", "$", "two dollars"},
      {"1.01", "$", "one dollar and one cent"},
      {"0.5", "$", "fifty cents"},
      {"0.00", "$", "zero dollars"},
      {"3.456", "$", "three point four five six dollars"},
      {nullptr, "$", "dollars"},
      {nullptr, "GBP", "pounds sterling"},
      {nullptr, "EUR", "euros"},
      {"0.50", "EUR", "fifty euro cents"},
      {"0.50", "GBP", "fifty pence sterling"},
      {"1.50", "GBP", "one pound sterling and fifty pence"},
      {"0.01", "\xA3", "one penny"},
      {"2", "XYZ", "(null)"},
  };
  for (const AmountCase &c : cases)
    EXPECT_EQ(text_of(enus_currency_amount(c.amount, c.code)), c.words)
        << (c.amount ? c.amount : "-") << c.code;
  EXPECT_NE(enus_find_currency("\xA5"), nullptr);
  // The lowercase code is not found: codes are matched as written.
  EXPECT_EQ(enus_find_currency("usd"), nullptr);
}

TEST(EnusMoney, SayMoneyWithScaleAndSign) {
  // The reading is built in the order sign word, amount, scale word, then currency: "$1.5T" reads
  // as "one point five trillion dollars".
  const Case cases[] = {
      {"$2M", "two million dollars"},
      {"-$5", "minus five dollars"},
      {"$1.5T", "one point five trillion dollars"},
      {"+GBP3", "plus three pounds sterling"},
  };
  for (const Case &c : cases) {
    enus_money m{};
    ASSERT_EQ(enus_parse_money(c.text, &m), 1) << c.text;
    EXPECT_EQ(text_of(enus_say_money(&m)), c.words) << c.text;
    enus_money_free(&m);
  }
}

} // namespace

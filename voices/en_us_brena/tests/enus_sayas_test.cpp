// Say-as readings asked for by markup: numbers, digits, dates, times,
// characters, addresses and telephone numbers.
#include <gtest/gtest.h>

#include "enus_text_test_util.h"

using enus_test::read_as;
using enus_test::Sentence;
using enus_test::text_of;
using enus_test::TokenSpec;

namespace {

// Checks the readings the voice gives a token when markup asks for a say-as interpretation. Each
// table row goes through read_as, which cuts the text like the voice's tokenizer, gives every
// token the same interpret-as and format, and joins the words of enus_token_to_words. An empty
// format sets no format feature. Other tests build token sentences by hand to call the address and
// say-as helpers directly, and to look at the punctuation features those helpers rewrite while
// reading.
struct SayAsCase {
  const char *text;
  const char *interpret_as;
  const char *format;
  const char *words;
};

// Roman numerals are turned into their number before the request applies, so "XII" read as digits
// gives the digits of twelve; the letter a is written "_a" when spelled.
TEST(EnusSayAs, Interpretations) {
  const SayAsCase cases[] = {
      {"21", "ordinal", "", "twenty first"},
      {"XXI", "ordinal", "", "twenty first"}, // Roman numerals
      {"xiv", "cardinal", "", "fourteen"},
      {"MCMXCIV", "number", "", "one thousand nine hundred ninety four"},
      {"2048", "digits", "", "two zero four eight"},
      {"XII", "digits", "", "one two"},
      {"2048", "cardinal", "", "two thousand forty eight"},
      {"abc", "characters", "", "_a b c"},
      {"R2", "characters", "", "r two"},
      {"25/12/2010", "date", "dmy", "december twenty fifth twenty ten"},
      {"12/25", "date", "md", "december twenty fifth"},
      {"2010", "date", "y", "twenty ten"},
      {"1999", "date", "", "nineteen ninety nine"},
      {"5'30\"", "time", "", "five minutes and thirty seconds"},
      {"3/4", "fraction", "", "three fourths"},
      {"5km", "unit", "", "five kilometers"},
      {"555-1212", "telephone", "", "five five five one two one two"},
  };
  for (const SayAsCase &c : cases)
    EXPECT_EQ(read_as(c.text, c.interpret_as, c.format), c.words) << c.text << " as " << c.interpret_as;
}

// Each row asks for a reading the token cannot take, or for an unknown interpretation, and still
// gets the plain token's words; "10:30" is not in the minutes-and-seconds form that the time
// request reads.
TEST(EnusSayAs, RequestsTheTextDoesNotFitFallBack) {
  // The request gives nothing; the ordinary rules read the token.
  const SayAsCase cases[] = {
      {"1,000", "cardinal", "", "one thousand"},
      {"abc", "ordinal", "", "abc"},
      {"12/25/2010", "date", "", "december twenty fifth twenty ten"}, // no format: the token rules
      {"12/25/2010", "date", "xyz", "december twenty fifth twenty ten"},
      {"10:30", "time", "", "ten thirty"},
      {"5", "whatever", "", "five"},
  };
  for (const SayAsCase &c : cases)
    EXPECT_EQ(read_as(c.text, c.interpret_as, c.format), c.words) << c.text << " as " << c.interpret_as;
  // Called directly, enus_say_as gives nullptr both when the request does not fit the token and
  // when the token has no interpret-as at all; the ordinary reading in the table above comes from
  // enus_token_to_words.
  Sentence s({{"abc", "", " ", "ordinal"}});
  EXPECT_EQ(enus_say_as(s.token(0), "abc"), nullptr);
  Sentence plain({{"5", ""}});
  EXPECT_EQ(enus_say_as(plain.token(0), "5"), nullptr);
}

// Each group is read on its own: "800" and "0100" read as hundreds, other groups go digit by
// digit, star and hash signs are named, extension markers become "extension", and letters are
// spelled.
TEST(EnusTelephone, NumbersAndExtensions) {
  const SayAsCase cases[] = {
      {"1-800-555-0100", "telephone", "", "one eight hundred five five five zero one hundred"},
      {"(617)555-1212", "telephone", "", "six one seven five five five one two one two"},
      {"*69", "telephone", "", "star six nine"},
      {"#5", "telephone", "", "pound five"},
      {"ext. 25", "telephone", "", "extension two five"},
      {"x25", "telephone", "", "extension two five"},
      {"EXT.31", "telephone", "", "extension three one"},
      {"80012", "telephone", "", "eight zero zero one two"},
      {"1-800-FLOWERS", "telephone", "", "one eight hundred f l o w e r s"},
  };
  for (const SayAsCase &c : cases)
    EXPECT_EQ(read_as(c.text, c.interpret_as, c.format), c.words) << c.text;
}

// The tokenizer cuts "ext. 25" into "ext" with "." as its punc, then "25". feature returns
// "(none)" only for a missing feature, so "" means the reading kept the punc feature but emptied
// it.
TEST(EnusTelephone, ALoneExtensionTakesItsPeriod) {
  Sentence s;
  Sentence::tokenize(s, "ext. 25", "telephone");
  EXPECT_EQ(s.words(), "extension two five");
  EXPECT_EQ(s.feature(0, "punc"), "");
}

TEST(EnusAddress, StatesStreetsAndNumbers) {
  const SayAsCase cases[] = {
      {"Albany, NY 12207", "address", "", "albany new york one two two zero seven"},
      {"Boston, MA USA", "address", "", "boston massachusetts u s _a"},
      {"Main St.", "address", "", "main street"},
      {"St Louis", "address", "", "saint louis"},
      {"12 Elm Blvd", "address", "", "twelve elm boulevard"},
      {"02139", "address", "", "zero two one three nine"},
      {"02139-4307", "address", "", "zero two one three nine four three zero seven"},
      {"#12", "address", "", "number twelve"},
      {"#A", "address", "", "number _a"},
      {"B-12", "address", "", "b twelve"},
      {"4B-100", "address", "", "four b one hundred"},
      {"123456", "address", "", "one two three four five six"},
      {"1600", "address", "", "sixteen hundred"},
      {"Toronto, ON M5V 2T6", "address", "", "toronto ontario m five v two t six"},
      {"Quebec, QC Canada", "address", "", "quebec quebec canada"},
      {"Apt 5, Bldg 2, N", "address", "", "apt five building two north"},
  };
  for (const SayAsCase &c : cases)
    EXPECT_EQ(read_as(c.text, c.interpret_as, c.format), c.words) << c.text;
}

// A bare two-letter state is spelled unless the "us-state" format asks for its name.
TEST(EnusAddress, StateFormatNeedsNoZipCode) {
  EXPECT_EQ(read_as("TX", "address", "us-state"), "texas");
  EXPECT_EQ(read_as("TX", "address"), "t x"); // no zip code or country after it
}

// A token's whitespace is the text before it, so a newline or CRLF on a token ends the line of the
// token before it.
TEST(EnusAddress, PunctuationOfTheLines) {
  Sentence s({{"Albany", ",", "", "address"},
              {"NY", "", " ", "address"},
              {"12207", "", " ", "address"},
              {"1600", "", "\n", "address"},
              {"Main", "", " ", "address"},
              {"St", ".", " ", "address"},
              {"Apt", "", "\r\n", "address"}});
  // Called only for its side effect: the address rules rewrite the punc features while the tokens
  // are read, so without it the checks below would see the values set by hand.
  s.words();
  EXPECT_EQ(s.feature(0, "punc"), "");  // the state drops the comma before it
  EXPECT_EQ(s.feature(2, "punc"), ","); // a line ends after the zip code
  EXPECT_EQ(s.feature(3, "punc"), "");  // the house number's line goes on
  EXPECT_EQ(s.feature(5, "punc"), ","); // the street word took its period, the line end added a comma
}

TEST(EnusAddress, Helpers) {
  Sentence s({{"Ottawa", ",", " ", "address"},
              {"ON", "", " ", "address"},
              {"K1A", "", " ", "address"},
              {"0B1", "", " ", "address"}});
  // Of these tokens, K1A, the first half of the postcode, is taken as a postcode, and the province
  // token ON is not.
  EXPECT_EQ(enus_is_canadian_postcode(s.token(2)), 1);
  EXPECT_EQ(enus_is_canadian_postcode(s.token(1)), 0);
  EXPECT_EQ(text_of(enus_canadian_province(s.token(1), "ON")), "ontario");
  // Naming the province in the call above emptied the comma of the token before it, so this check
  // must come after that call.
  EXPECT_EQ(s.feature(0, "punc"), "");
  EXPECT_EQ(text_of(enus_zip_code("90210-1234")), "nine zero two one zero one two three four");
  // Five digits, or five and four more after a hyphen, are read digit by digit; four digits give
  // nullptr.
  EXPECT_EQ(enus_zip_code("9021"), nullptr);
  EXPECT_EQ(text_of(enus_number_sign(s.token(0), "#7")), "number seven");
  EXPECT_EQ(text_of(enus_unit_number(s.token(0), "C-3")), "c three");
  EXPECT_EQ(enus_unit_number(s.token(0), "-3"), nullptr); // the "-" must follow a first character
  EXPECT_EQ(enus_us_state(s.token(1), "ON"), nullptr);
  EXPECT_EQ(text_of(enus_street_word(s.token(1), "ave")), "avenue");
}

} // namespace

// US English readings of numbers, dates, clock times and money amounts.
// Every reading works on the digits as text, so numbers of any length are
// read without overflow.
#include <cstring>

#include "enus_text.h"
#include "enus_text_patterns.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/platform/numbers.h"

namespace enus_text {

namespace {

// All these tables are indexed by digit value. Index 0 of the tens tables fills the slot so the
// tens digit indexes the table directly; cardinal never reads it.
constexpr const char *kDigitWords[10] = {"zero", "one", "two",   "three", "four",
                                         "five", "six", "seven", "eight", "nine"};
constexpr const char *kTeenWords[10] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr const char *kTensWords[10] = {"zero",  "ten",   "twenty",  "thirty", "forty",
                                        "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr const char *kDigitOrdinals[10] = {"zeroth", "first", "second",  "third",  "fourth",
                                            "fifth",  "sixth", "seventh", "eighth", "ninth"};
constexpr const char *kTeenOrdinals[10] = {"tenth",      "eleventh",  "twelfth",   "thirteenth",
                                           "fourteenth", "fifteenth", "sixteenth", "seventeenth",
                                           "eighteenth", "nineteenth"};
constexpr const char *kTensOrdinals[10] = {"zeroth",   "tenth",    "twentieth",  "thirtieth", "fortieth",
                                           "fiftieth", "sixtieth", "seventieth", "eightieth", "ninetieth"};
constexpr const char *kMonthNames[12] = {"january",   "february", "march",    "april",
                                         "may",       "june",     "july",     "august",
                                         "september", "october",  "november", "december"};

// Each row holds a code or symbol, the unit in singular and plural, the subunit in singular and
// plural, a qualifier, and a flag. Flag 0 puts the qualifier before the unit, 1 after it, and 2
// only before a subunit read without a main amount. With flag 2, EUR "0.50" reads "fifty euro
// cents". Symbol rows have no qualifier.
const enus_currency kCurrencies[] = {
    {"$", "dollar", "dollars", "cent", "cents", nullptr, 0},
    {"\xA3", "pound", "pounds", "penny", "pence", nullptr, 0},
    {"\xA5", "yen", "yen", "sen", "sen", nullptr, 0},
    {"AUD", "dollar", "dollars", "cent", "cents", "australian", 0},
    {"BGN", "lev", "leva", "stotinka", "stotinki", "bulgarian", 0},
    {"BRL", "real", "reais", "centavo", "centavos", "brazilian", 0},
    {"CAD", "dollar", "dollars", "cent", "cents", "canadian", 0},
    {"CHF", "franc", "francs", "centime", "centimes", "swiss", 0},
    {"CNY", "yuan", "yuans", "fen", "fens", "chinese", 0},
    {"CZK", "koruna", "korun", "heller", "hellers", "czech", 0},
    {"DEM", "deutschmark", "deutschmarks", "pfennig", "pfennigs", nullptr, 0},
    {"DKK", "krone", "kroner", "orah", "orah", "danish", 0},
    {"EEK", "kroon", "krooni", "sent", "senti", "estonian", 0},
    {"EUR", "euro", "euros", "cent", "cents", "euro", 2},
    {"FRF", "franc", "francs", "centime", "centimes", "french", 0},
    {"GBP", "pound", "pounds", "penny", "pence", "sterling", 1},
    {"HKD", "dollar", "dollars", "cent", "cents", "hong kong", 0},
    {"HUF", "forint", "forints", "filler", "fillers", "hungarian", 0},
    {"IDR", "rupiah", "rupiahs", "sen", "sens", "indonesian", 0},
    {"INR", "rupee", "rupees", "paisa", "paise", "indian", 0},
    {"ISK", "krona", "kronur", "eyrir", "aurar", "icelandic", 0},
    {"JPY", "yen", "yen", "sen", "sen", "japanese", 0},
    {"KRW", "won", "won", "jeon", "jeon", "south korean", 0},
    {"LTL", "litas", "litai", "centas", "centai", "lithuanian", 0},
    {"LVL", "lats", "lati", "santims", "santimi", "latvian", 0},
    {"MXN", "peso", "pesos", "centavo", "centavos", "mexican", 0},
    {"NOK", "krone", "kroner", "orah", "orah", "norwegian", 0},
    {"NZD", "dollar", "dollars", "cent", "cents", "new zealand", 0},
    {"PLN", "zloty", "zlotys", "grosz", "groszy", "polish", 0},
    {"RON", "leu", "lei", "ban", "bani", "romanian", 0},
    {"RUB", "ruble", "rubles", "kopek", "kopeks", "russian", 0},
    {"SEK", "krona", "kronor", "orah", "orah", "swedish", 0},
    {"SGD", "dollar", "dollars", "cent", "cents", "singapore", 0},
    {"TRY", "lira", "lire", "kurus", "kurus", "turkish", 0},
    {"TWD", "dollar", "dollars", "cent", "cents", "taiwan", 0},
    {"UAH", "hryvnia", "hryvni", "kopiyka", "kopiyok", "ukrainian", 0},
    {"USD", "dollar", "dollars", "cent", "cents", "u s", 0},
    {"ZAR", "rand", "rand", "cent", "cents", "south african", 0},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The word of one digit; a character that is no digit reads "umpty", as in
// the digit-by-digit reading, so no table is read out of bounds.
const char *digit_word(char c) { return is_digit(c) ? kDigitWords[platform::digit_value(c)] : "umpty"; }

// The value of a short digit text, or -1 when it is no digit text or has
// more than 9 significant digits.
long small_value(std::string_view digits) {
  // Leading zeros do not count, so "0009" is 9. Ten or more significant digits give -1, just like
  // non-digit text.
  if (!all_digits(digits))
    return -1;
  while (digits.size() > 1 && digits[0] == '0')
    digits.remove_prefix(1);
  if (digits.size() > 9)
    return -1;
  return static_cast<long>(platform::read_digits(digits, 10).capped);
}

// Empty text counts as all zeros.
bool all_zeros(std::string_view digits) {
  for (char c : digits)
    if (c != '0')
      return false;
  return true;
}

// Reads a digit text with enus_number; text that is no digit text is read
// digit by digit. The paired reading and the cardinal reading call each
// other on digit texts only, so they always end.
void number_of_digits(std::string_view text, Words &out) {
  if (all_digits(text))
    number(text, out);
  else
    say_digits(text, out);
}

// The words of a currency unit with its qualifier.
void unit_with_qualifier(const enus_currency &c, bool singular, Words &out) {
  // CAD gives "canadian dollars" and GBP gives "pounds sterling". Flag 2 says no qualifier here.
  const char *unit = singular ? c.unit : c.units;
  if (c.qualifier != nullptr && c.flags == 0)
    add_split(out, c.qualifier);
  add_split(out, unit);
  if (c.qualifier != nullptr && c.flags == 1)
    add_split(out, c.qualifier);
}

// Only "1" and "01" take the singular. "001" and "1.00" read plural.
bool is_singular_unit_amount(std::string_view amount) { return amount == "1" || amount == "01"; }

} // namespace

// Each character becomes one word, so "4a" reads "four umpty".
void say_digits(std::string_view text, Words &out) {
  for (char c : text)
    out.emplace_back(digit_word(c));
}

// No sign (0) reads nothing. Any sign other than '-' and '+', such as the plus-minus sign, is
// spelled as a character.
void sign_word(char c, Words &out) {
  if (c == 0)
    return;
  if (c == '-')
    out.emplace_back("minus");
  else if (c == '+')
    out.emplace_back("plus");
  else
    say_characters(std::string_view(&c, 1), out);
}

// Reads at most 12 digits. Longer text, or text with a non-digit, is read digit by digit.
void cardinal(std::string_view s, Words &out) {
  const std::size_t n = s.size();
  if (n == 0)
    return;
  if (!all_digits(s) || n > 12) {
    say_digits(s, out);
    return;
  }
  if (n == 1) {
    out.emplace_back(kDigitWords[platform::digit_value(s[0])]);
    return;
  }
  if (n == 2) {
    int first = static_cast<int>(platform::digit_value(s[0]));
    int second = static_cast<int>(platform::digit_value(s[1]));
    // "00" reads nothing, so groups of zeros add no words. "05" reads "five" and "10" reads "ten".
    if (first == 0) {
      if (second != 0)
        out.emplace_back(kDigitWords[second]);
    } else if (second == 0) {
      out.emplace_back(kTensWords[first]);
    } else if (first == 1) {
      out.emplace_back(kTeenWords[second]);
    } else {
      out.emplace_back(kTensWords[first]);
      out.emplace_back(kDigitWords[second]);
    }
    return;
  }
  // "100" reads "one hundred", "007" reads "seven" and "000" reads nothing.
  if (n == 3) {
    if (s[0] != '0') {
      out.emplace_back(kDigitWords[platform::digit_value(s[0])]);
      out.emplace_back("hundred");
    }
    cardinal(s.substr(1), out);
    return;
  }
  // The lowest 3, 6 or 9 digits are read as the rest, and what is left before them is read with
  // the scale word. "1234567" gives "one million" and then "two hundred thirty four thousand five
  // hundred sixty seven".
  const std::size_t rest = n <= 6 ? 3 : n <= 9 ? 6 : 9;
  const char *scale = n <= 6 ? "thousand" : n <= 9 ? "million" : "billion";
  std::size_t before = out.size();
  cardinal(s.substr(0, n - rest), out);
  // The scale word follows only when its group said something. So "1000000" reads "one million"
  // with no "thousand".
  if (out.size() != before)
    out.emplace_back(scale);
  cardinal(s.substr(n - rest), out);
}

// Commas are removed, so "1,000" reads "one thousand". Leading zeros are stripped down to one, so
// "0" and "000" read "zero". Text with any other non-digit goes to number_pairs.
void number(std::string_view text, Words &out) {
  std::string plain;
  for (char c : text)
    if (c != ',')
      plain += c;
  if (!all_digits(plain)) {
    number_pairs(plain, out);
    return;
  }
  std::string_view digits(plain);
  while (digits.size() > 1 && digits[0] == '0')
    digits.remove_prefix(1);
  cardinal(digits, out);
}

void number_pairs(std::string_view s, Words &out) {
  // The odd and even rules read one or two leading digits and go on with the
  // rest; every other rule ends the reading.
  while (!s.empty()) {
    const std::size_t n = s.size();
    // "1900" reads "nineteen hundred". When the second digit is also zero, as in "2000", the whole
    // text is read as a number: "two thousand".
    if (n == 4 && s[2] == '0' && s[3] == '0') {
      if (s[1] == '0') {
        number_of_digits(s, out);
      } else {
        number_of_digits(s.substr(0, 2), out);
        out.emplace_back("hundred");
      }
      return;
    }
    // Only a leading 1 gets the "oh" reading: "1905" reads "nineteen oh five".
    if (n == 4 && s[0] == '1' && s[1] != '0' && s[2] == '0') {
      number_of_digits(s.substr(0, 2), out);
      out.emplace_back("oh");
      out.emplace_back(digit_word(s[3]));
      return;
    }
    if (n == 3 && s[0] != '0' && s[1] == '0' && s[2] == '0') {
      out.emplace_back(digit_word(s[0]));
      out.emplace_back("hundred");
      return;
    }
    // "05" reads "oh five".
    if (n == 2 && s[0] == '0') {
      out.emplace_back("oh");
      say_characters(s.substr(1), out); // spelled: a second "0" is "oh" too
      return;
    }
    // Shapes such as "2005" read as plain numbers ("two thousand five"), and so does anything
    // shorter than three characters.
    if ((n == 4 && s[1] == '0' && s[2] == '0') || n < 3) {
      number_of_digits(s, out);
      return;
    }
    // An odd length reads one digit first and an even length two. "12345" reads "one", "twenty
    // three", "forty five", and "1984" reads "nineteen eighty four".
    if (n % 2 == 1) {
      out.emplace_back(digit_word(s[0]));
      s.remove_prefix(1);
    } else {
      number_of_digits(s.substr(0, 2), out);
      s.remove_prefix(2);
    }
  }
}

// The last word of the cardinal reading is made ordinal. "21" gives "twenty first" and "100" gives
// "hundredth". A last word found in no table and not a scale word, such as "umpty", stays as it
// is.
void ordinal(std::string_view digits, Words &out) {
  std::size_t before = out.size();
  number(digits, out);
  if (out.size() == before)
    return;
  std::string &last = out.back();
  for (int i = 0; i < 10; i++) {
    if (last == kDigitWords[i]) {
      last = kDigitOrdinals[i];
      return;
    }
  }
  for (int i = 0; i < 10; i++) {
    if (last == kTeenWords[i]) {
      last = kTeenOrdinals[i];
      return;
    }
  }
  for (int i = 0; i < 10; i++) {
    if (last == kTensWords[i]) {
      last = kTensOrdinals[i];
      return;
    }
  }
  if (last == "hundred" || last == "thousand" || last == "million" || last == "billion")
    last += "th";
}

// "4" gives "fourths".
void ordinal_plural(std::string_view digits, Words &out) {
  std::size_t before = out.size();
  ordinal(digits, out);
  if (out.size() != before)
    out.back() += "s";
}

void decimal_number(std::string_view s, Words &out) {
  // Signs and exponent parts are read from left to right: each part before an
  // "e" holds no further "e", so only the part after it is read again.
  for (;;) {
    while (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == kPlusMinus)) {
      sign_word(s[0], out);
      s.remove_prefix(1);
    }
    // A lower-case 'e' is looked for first; 'E' is used only when there is none. "-1.5e-3" reads
    // "minus one point five e minus three".
    std::size_t e = s.find('e');
    if (e == std::string_view::npos)
      e = s.find('E');
    if (e != std::string_view::npos) {
      decimal_number(s.substr(0, e), out);
      out.emplace_back("e");
      s.remove_prefix(e + 1);
      continue;
    }
    std::size_t point = s.find('.');
    if (point == std::string_view::npos) {
      number(s, out);
      return;
    }
    number(s.substr(0, point), out);
    out.emplace_back("point");
    // Digits after the first point are read one by one: "3.14" reads "three point one four".
    say_digits(s.substr(point + 1), out);
    return;
  }
}

// The hour is the text before the first colon and the minutes the text up to a second colon.
// Seconds of "00" are silent.
void say_time(std::string_view s, bool ampm, Words &out) {
  std::string_view hour = s, minutes, seconds;
  bool has_minutes = false, has_seconds = false;
  if (std::size_t colon = s.find(':'); colon != std::string_view::npos) {
    hour = s.substr(0, colon);
    minutes = s.substr(colon + 1);
    has_minutes = true;
    if (std::size_t second = minutes.find(':'); second != std::string_view::npos) {
      seconds = minutes.substr(second + 1);
      minutes = minutes.substr(0, second);
      has_seconds = true;
    }
  }
  Words second_words;
  if (has_seconds && seconds != "00") {
    second_words.emplace_back("and");
    if (seconds == "01") {
      second_words.emplace_back("one");
      second_words.emplace_back("second");
    } else {
      number(seconds, second_words);
      second_words.emplace_back("seconds");
    }
  }
  Words minute_words;
  if (has_minutes) {
    if (minutes != "00") {
      // "9:05" reads "nine oh five" and "9:30" reads "nine thirty".
      number_pairs(minutes, minute_words);
    } else if (!second_words.empty()) {
      // "9:00:05" reads "nine hours and five seconds".
      minute_words.emplace_back("hours");
    } else if (!ampm) {
      // "14:00" reads "fourteen hundred hours" and "9:00" reads "nine o'clock". An all-digit hour
      // too long for small_value also counts as above 12. With ampm, nothing follows the hour.
      long value = small_value(hour);
      if (value > 12 || (value < 0 && all_digits(hour))) {
        minute_words.emplace_back("hundred");
        minute_words.emplace_back("hours");
      } else {
        minute_words.emplace_back("o'clock");
      }
    }
  }
  number(hour, out);
  out.insert(out.end(), minute_words.begin(), minute_words.end());
  out.insert(out.end(), second_words.begin(), second_words.end());
}

// Needs an apostrophe after the minutes; a double quote ends the seconds. "5'30\"" reads "five
// minutes and thirty seconds", "0'30" reads "thirty seconds" and "0'00" reads "zero minutes". Any
// non-digit in either part adds nothing.
void say_minutes_seconds(std::string_view s, Words &out) {
  std::size_t apostrophe = s.find('\'');
  if (apostrophe == std::string_view::npos)
    return;
  std::string_view minutes = s.substr(0, apostrophe);
  std::string_view seconds = s.substr(apostrophe + 1);
  if (std::size_t quote = seconds.find('"'); quote != std::string_view::npos)
    seconds = seconds.substr(0, quote);
  if (!all_digits(minutes) || !all_digits(seconds))
    return;
  // Compared as texts: any number of digits is read without overflow.
  auto is_one = [](std::string_view d) { return small_value(d) == 1; };
  Words second_words;
  if (!all_zeros(seconds)) {
    number(seconds, second_words);
    second_words.emplace_back(is_one(seconds) ? "second" : "seconds");
  }
  if (!all_zeros(minutes)) {
    number(minutes, out);
    out.emplace_back(is_one(minutes) ? "minute" : "minutes");
    if (!second_words.empty())
      out.emplace_back("and");
  } else if (second_words.empty()) {
    out.emplace_back("zero");
    out.emplace_back("minutes");
    return;
  }
  out.insert(out.end(), second_words.begin(), second_words.end());
}

void say_date_parts(const std::string *month, const std::string *day, const std::string *year, Words &out) {
  // Words are gathered locally, so one invalid part leaves out unchanged.
  Words words;
  if (month != nullptr) {
    const char *name = enus_month_name(month->c_str());
    if (name == nullptr)
      return;
    words.emplace_back(name);
  }
  if (day != nullptr) {
    long value = small_value(*day);
    // The day must have at most two characters and lie in 1..31. It is read as an ordinal, so "7"
    // reads "seventh".
    if (day->size() > 2 || value < 1 || value > 31)
      return;
    ordinal(*day, words);
  }
  if (year != nullptr) {
    if (!all_digits(*year))
      return;
    std::string full = *year;
    // A two-digit year starting with 0, 1 or 2 goes in the 2000s and any other in the 1900s: "07"
    // becomes 2007 and "30" becomes 1930.
    if (full.size() == 2)
      full = (full[0] <= '2' ? "20" : "19") + full;
    number_pairs(full, words);
  }
  out.insert(out.end(), words.begin(), words.end());
}

// The text is split at '.', '/' and '-', and each non-empty piece takes the next format letter.
// Empty pieces use up no letter. A letter other than m, d or y skips its piece, and a repeated
// letter keeps the later piece. "3/7" with "md" reads "march seventh".
void say_date(std::string_view text, std::string_view format, Words &out) {
  std::string parts[3];
  bool given[3] = {false, false, false}; // month, day, year
  std::size_t index = 0;
  while (!text.empty()) {
    std::size_t cut = text.find_first_of("./-");
    std::string_view part = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (part.empty())
      continue;
    if (index < format.size()) {
      int slot = format[index] == 'm' ? 0 : format[index] == 'd' ? 1 : format[index] == 'y' ? 2 : -1;
      if (slot >= 0) {
        parts[slot] = std::string(part);
        given[slot] = true;
      }
    }
    index++;
  }
  say_date_parts(given[0] ? &parts[0] : nullptr, given[1] ? &parts[1] : nullptr,
                 given[2] ? &parts[2] : nullptr, out);
}

// An unknown code adds nothing. A null amount reads the plural unit alone, as after a scale word.
void currency_amount(const std::string *amount, std::string_view code, Words &out) {
  const enus_currency *c = enus_find_currency(std::string(code).c_str());
  if (c == nullptr)
    return;
  if (amount == nullptr) {
    unit_with_qualifier(*c, false, out);
    return;
  }
  std::string_view a(*amount);
  std::size_t point = a.rfind('.');
  // More than two digits after the last point reads the whole amount as a decimal, so "1.005" with
  // "$" reads "one point zero zero five dollars".
  if (point == std::string_view::npos || a.size() - point - 1 > 2) {
    decimal_number(a, out);
    unit_with_qualifier(*c, is_singular_unit_amount(a), out);
    return;
  }
  std::string_view main = a.substr(0, point);
  Words main_words;
  // "0.50" and ".50" have no main part. A main part of "00" is still read, as "zero".
  bool has_main = !main.empty() && main != "0";
  if (has_main) {
    decimal_number(main, main_words);
    unit_with_qualifier(*c, is_singular_unit_amount(main), main_words);
  }
  std::string cents(a.substr(point + 1));
  // A single digit is tens of subunits: "3.5" is three units and fifty subunits.
  if (cents.size() == 1)
    cents += '0';
  Words cent_words;
  if (!cents.empty() && cents != "00") {
    number(cents, cent_words);
    const char *subunit = cents == "01" ? c->subunit : c->subunits;
    // The qualifier goes with the subunit only when there is no main part. With USD, "0.50" reads
    // "fifty u s cents".
    bool qualify = !has_main && c->qualifier != nullptr;
    if (qualify && c->flags != 1)
      add_split(cent_words, c->qualifier);
    add_split(cent_words, subunit);
    if (qualify && c->flags == 1)
      add_split(cent_words, c->qualifier);
  }
  // "0.00" reads "zero dollars" with "$". "3." has empty cents, so only the main part is read.
  if (main_words.empty() && cent_words.empty()) {
    out.emplace_back("zero");
    unit_with_qualifier(*c, false, out);
    return;
  }
  out.insert(out.end(), main_words.begin(), main_words.end());
  if (!main_words.empty() && !cent_words.empty())
    out.emplace_back("and");
  out.insert(out.end(), cent_words.begin(), cent_words.end());
}

void say_money(const enus_money &amount, Words &out) {
  sign_word(amount.sign, out);
  std::string text = amount.amount != nullptr ? amount.amount : "";
  std::string_view code = amount.code != nullptr ? amount.code : "";
  // With a scale, "$1.5M" reads "one point five million dollars". Any scale other than 'M' or 'B'
  // reads "trillion".
  if (amount.scale == 0) {
    currency_amount(&text, code, out);
    return;
  }
  decimal_number(text, out);
  out.emplace_back(amount.scale == 'M' ? "million" : amount.scale == 'B' ? "billion" : "trillion");
  currency_amount(nullptr, code, out);
}

} // namespace enus_text

using namespace enus_text;

val *enus_say_digits(const char *text) { return words_of<say_digits>(text); }

val *enus_sign_word(char c) { return words_of<sign_word>(c); }

val *enus_cardinal(const char *digits) { return words_of<cardinal>(digits); }

val *enus_number(const char *text) { return words_of<number>(text); }

val *enus_number_pairs(const char *digits) { return words_of<number_pairs>(digits); }

val *enus_ordinal(const char *digits) { return words_of<ordinal>(digits); }

val *enus_ordinal_plural(const char *digits) { return words_of<ordinal_plural>(digits); }

val *enus_decimal_number(const char *text) { return words_of<decimal_number>(text); }

val *enus_say_time(const char *text, int ampm) { return words_of<say_time>(text, ampm != 0); }

val *enus_say_minutes_seconds(const char *text) { return words_of<say_minutes_seconds>(text); }

// Digit text from 1 to 12 gives its month, leading zeros allowed. Other text needs at least three
// characters and is lowered. Each month name is then checked with text_has_prefix, and the last
// name it accepts is returned.
const char *enus_month_name(const char *text) {
  std::string_view s(text);
  if (all_digits(s)) {
    long value = small_value(s);
    if (value >= 1 && value <= 12)
      return kMonthNames[value - 1];
  }
  if (s.size() <= 2)
    return nullptr;
  std::string lower = lowercase_copy(s);
  const char *found = nullptr;
  for (const char *name : kMonthNames)
    if (text_has_prefix(name, lower.c_str()))
      found = name;
  return found;
}

// A null part is absent, while an empty string is a part that is present and fails validation.
val *enus_say_date_parts(const char *month, const char *day, const char *year) {
  std::string m = month != nullptr ? month : "", d = day != nullptr ? day : "",
              y = year != nullptr ? year : "";
  Words out;
  say_date_parts(month != nullptr ? &m : nullptr, day != nullptr ? &d : nullptr,
                 year != nullptr ? &y : nullptr, out);
  return to_value(out);
}

val *enus_say_date(const char *text, const char *format) { return words_of<say_date>(text, format); }

// Matches codes and symbols exactly, case-sensitive; code must not be null.
const enus_currency *enus_find_currency(const char *code) {
  for (const enus_currency &c : kCurrencies)
    if (std::strcmp(c.code, code) == 0)
      return &c;
  return nullptr;
}

// The text must match enus_re_money first. The code is what precedes the first digit, comma, point
// or sign, and it must be non-empty. "-$1.5M" gives sign '-', code "$", amount "1.5" and scale
// 'M'. On success the code and amount are text_dup copies to release with enus_money_free.
int enus_parse_money(const char *text, enus_money *out) {
  if (!match(enus_re_money, text))
    return 0;
  std::string_view s(text);
  auto is_sign = [](char c) { return c == '-' || c == '+' || c == kPlusMinus; };
  char sign = 0;
  if (!s.empty() && is_sign(s[0])) {
    sign = s[0];
    s.remove_prefix(1);
  }
  std::size_t code_end = s.find_first_of(std::string_view("0123456789,.+-\xB1"));
  if (code_end == 0 || code_end == std::string_view::npos)
    return 0;
  std::string_view code = s.substr(0, code_end);
  s.remove_prefix(code_end);
  // s is not empty here because the code ended before a character. A sign may follow the code only
  // when none came before it.
  if (is_sign(s[0])) {
    if (sign != 0)
      return 0;
    sign = s[0];
    s.remove_prefix(1);
  }
  char scale = 0;
  if (!s.empty() && (s.back() == 'M' || s.back() == 'B' || s.back() == 'T')) {
    scale = s.back();
    s.remove_suffix(1);
  }
  // A text holding only a code, sign and scale letter yields no money.
  if (s.empty())
    return 0;
  out->sign = sign;
  out->scale = scale;
  out->code = text_dup_n(code.data(), static_cast<std::int64_t>(code.size()));
  out->amount = text_dup_n(s.data(), static_cast<std::int64_t>(s.size()));
  return 1;
}

void enus_money_free(enus_money *amount) {
  if (amount == nullptr)
    return;
  heap_free(amount->code);
  heap_free(amount->amount);
  // Clearing the fields keeps a freed structure from holding released pointers.
  amount->code = nullptr;
  amount->amount = nullptr;
}

val *enus_say_money(const enus_money *amount) {
  Words out;
  // A null amount gives an empty word list.
  if (amount != nullptr)
    say_money(*amount, out);
  return to_value(out);
}

val *enus_currency_amount(const char *amount, const char *code) {
  Words out;
  std::string a = amount != nullptr ? amount : "";
  // A null amount reads just the plural unit with its qualifier.
  currency_amount(amount != nullptr ? &a : nullptr, code, out);
  return to_value(out);
}

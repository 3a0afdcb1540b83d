// The US English text front end: sentence boundaries, token to words, and
// the readings of numbers, dates, times, money, units, fractions, say-as
// requests, addresses and telephone numbers.
//
// Texts are in the voice's 8-bit encoding (ISO-8859-1). A word list is a list
// of fresh string values (null for no words) that the caller releases.
// Returned texts are process-heap blocks that the caller frees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavro/core/regex.h"
#include "tavro/core/utterance.h"
#include "tavro/core/val.h"

// -- Tokens to words ----------------------------------------------------------

// "sentence_boundary_func": a new int value, 1 when a sentence ends after the
// token, else 0. Reads the token's "name" and "punc" (both required).
val *enus_sentence_boundary(item *token);
// "tokentowords_func": the words a token is spoken as, or null.
val *enus_token_to_words(item *token);
// The general expansion of one text taken from the token; may set the
// token's "nsw" and change its "punc".
val *enus_string_to_words(item *token, const char *text);
// One word per character name; a name of several words gives several words,
// a character without a name gives nothing.
val *enus_say_characters(const char *text);

// Lower-cases A to Z and the Latin-1 capitals (× excepted) and folds Latin-1
// letters to ASCII (ß to "ss", ð and þ to "th", accented letters to their
// base letter).
char *enus_fold_to_ascii(const char *text);
// Lower-cases only A to Z and the Latin-1 capitals 0xC0 to 0xDE but ×.
char *enus_lowercase_copy(const char *text);

// Helpers on tokens of the "Token" relation.
int enus_prev_joined(const item *token);
int enus_next_joined(const item *token);
int enus_is_dotted_abbrev(const item *token, const char *text);
void enus_consume_period(item *token, const char *text);
int enus_is_title_abbrev(const item *token, const char *text);
int enus_is_era_year(const item *token, const char *text);
int enus_is_era_ad(const item *token, const char *text);

// -- Numbers, dates, times and money -------------------------------------------

struct enus_currency {
  const char *code;
  const char *unit;
  const char *units;
  const char *subunit;
  const char *subunits;
  const char *qualifier; // null: none
  int flags;             // 0 qualifier before the unit, 1 after it, 2 never with the unit
};

// A parsed money token; the texts are process-heap copies.
struct enus_money {
  char sign;  // '-', '+', the Latin-1 plus-minus sign, or 0
  char *code; // currency code text
  char *amount;
  char scale; // 'M', 'B', 'T' or 0
};

val *enus_say_digits(const char *text);
val *enus_sign_word(char c);
val *enus_cardinal(const char *digits);
val *enus_number(const char *text);
val *enus_number_pairs(const char *digits);
val *enus_ordinal(const char *digits);
val *enus_ordinal_plural(const char *digits);
val *enus_decimal_number(const char *text);
val *enus_say_time(const char *text, int ampm);
val *enus_say_minutes_seconds(const char *text);
// The month's name (static text), or null.
const char *enus_month_name(const char *text);
val *enus_say_date_parts(const char *month, const char *day, const char *year);
val *enus_say_date(const char *text, const char *format);
// The table row of a currency code, or null.
const enus_currency *enus_find_currency(const char *code);
// 1 and a filled amount when the text is a money token, else 0.
int enus_parse_money(const char *text, enus_money *out);
// Frees the texts of an amount filled by enus_parse_money (not the record).
void enus_money_free(enus_money *amount);
val *enus_say_money(const enus_money *amount);
val *enus_currency_amount(const char *amount, const char *code);

// -- Units of measure and fractions ------------------------------------------------

struct enus_unit {
  const char *symbol;
  const char *singular;
  const char *plural;
  int flags; // 1 small SI prefixes, 2 large SI prefixes, 4 binary prefixes, 8 power said before
};

struct enus_fraction {
  char sign;   // '-', '+', the Latin-1 plus-minus sign, or 0
  char *whole; // null: none
  char *numerator;
  char *denominator;
};

// The unit row of a symbol with its prefix (prefix_word gets a static text,
// empty for none; plural gets 1 when the row was found through a plural
// form), or null. Either out pointer may be null.
const enus_unit *enus_match_unit(const char *text, const char **prefix_word, int *plural);
// Power word, prefix, unit name and power word as one text, or null.
char *enus_unit_name(const char *text, int plural);
val *enus_say_unit_expr(const char *text, int plural);
val *enus_say_measure(item *token, const char *text);
int enus_parse_fraction(const char *text, enus_fraction *out);
// Frees the texts of a fraction filled by enus_parse_fraction (not the record).
void enus_fraction_free(enus_fraction *fraction);
val *enus_say_fraction(item *token, const char *text, int *plural);
int enus_sign_compatible(char sign, char c);

// -- Say-as readings, addresses and telephone numbers ------------------------------

val *enus_say_as(item *token, const char *text);
val *enus_say_address(item *token, const char *text);
val *enus_say_telephone(item *token, const char *text);
val *enus_us_state(item *token, const char *text);
val *enus_street_word(item *token, const char *text);
val *enus_canadian_province(item *token, const char *text);
int enus_is_canadian_postcode(const item *token);
val *enus_zip_code(const char *text);
val *enus_house_number(item *token, const char *text);
val *enus_unit_number(item *token, const char *text);
val *enus_number_sign(item *token, const char *text);
void enus_line_end_comma(item *token);
void enus_drop_prev_comma(item *token);

// -- Word lists inside the front end -----------------------------------------------

namespace enus_text {

using Words = std::vector<std::string>;

// Latin-1 signs that the readings of numbers, fractions and units share.
constexpr char kPlusMinus = '\xB1';
constexpr char kOneFourth = '\xBC';
constexpr char kOneHalf = '\xBD';
constexpr char kThreeFourths = '\xBE';

// The word list as fresh string values (null when empty).
val *to_value(const Words &words);

// The value form of an appending operation: the words Op(args..., words)
// appends, as fresh string values (null when none). The word-list readings
// above (enus_cardinal, enus_say_as, ...) are this adapter over their
// appending forms.
template <auto Op, typename... Args> val *words_of(Args... args) {
  Words out;
  Op(args..., out);
  return to_value(out);
}
// Appends the words of text split at blanks.
void add_split(Words &out, std::string_view text);
// Appends the text to the last word, or adds it as a word when there is none.
void append_to_last(Words &out, std::string_view text);

// Texts longer than this match no pattern (tokens are 100 bytes by default).
constexpr std::size_t kLongestMatchedText = 1024;
// 1 when the pattern matches the whole text.
bool match(const regex &pattern, std::string_view text);
bool all_digits(std::string_view text);
bool is_singular_amount(std::string_view text);

// Token features. "name" and "punc" are required (absent ends the process);
// the others read as empty when absent.
std::string name_of(const item *token);
std::string punc_of(const item *token);
std::string nsw_of(const item *token);
void set_punc(item *token, std::string_view punc);

// Appending forms of the operations above.
void say_characters(std::string_view text, Words &out);
void string_to_words(item *token, std::string_view text, Words &out);
bool is_dotted_abbrev(const item *token, std::string_view text);
void consume_period(item *token, std::string_view text);
std::string fold_to_ascii(std::string_view text);
std::string lowercase_copy(std::string_view text);

void say_digits(std::string_view text, Words &out);
void sign_word(char c, Words &out);
void cardinal(std::string_view digits, Words &out);
void number(std::string_view text, Words &out);
void number_pairs(std::string_view digits, Words &out);
void ordinal(std::string_view digits, Words &out);
void ordinal_plural(std::string_view digits, Words &out);
void decimal_number(std::string_view text, Words &out);
void say_time(std::string_view text, bool ampm, Words &out);
void say_minutes_seconds(std::string_view text, Words &out);
void say_date_parts(const std::string *month, const std::string *day, const std::string *year, Words &out);
void say_date(std::string_view text, std::string_view format, Words &out);
void say_money(const enus_money &amount, Words &out);
// amount null: the plural unit alone.
void currency_amount(const std::string *amount, std::string_view code, Words &out);

void say_unit_expr(std::string_view text, bool plural, Words &out);
void say_measure(item *token, std::string_view text, Words &out);
void say_fraction(item *token, std::string_view text, int *plural, Words &out);

void say_as(item *token, std::string_view text, Words &out);
void say_address(item *token, std::string_view text, Words &out);
void say_telephone(item *token, std::string_view text, Words &out);

} // namespace enus_text

// Units of measure (5km, 1.5kg/m2, 3½in) and fractions (3/4, 1-1/2, 5½) for
// the US English front end.
#include <cstring>
#include <optional>

#include "enus_text.h"
#include "enus_text_patterns.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/platform/text.h"

namespace enus_text {

namespace {

// Bits of a row's flags. The first three say which prefix kind a symbol accepts, and each is used
// as the search mask for that kind. kPowerBefore puts a power in front of the name. The meter's 11
// is 8|2|1: it takes small and large prefixes, and "km2" reads "square kilometer".
constexpr int kSmallPrefixes = 1;
constexpr int kLargePrefixes = 2;
constexpr int kBinaryPrefixes = 4;
constexpr int kPowerBefore = 8;

// Searched in this order; "B" is a byte when found directly and a bel only
// through a small prefix (dB).
const enus_unit kUnits[] = {
    {"m", "meter", "meters", 11},
    {"mi", "mile", "miles", 8},
    {"yd", "yard", "yards", 8},
    {"ft", "foot", "feet", 8},
    {"foot", "foot", "foot", 8},
    {"in", "inch", "inches", 8},
    {"nmi", "nautical mile", "nautical miles", 8},
    {"pc", "parsec", "parsecs", 10},
    {"ly", "light year", "light years", 10},
    {"AU", "astronomical unit", "astronomical units", 8},
    {"ha", "hectare", "hectares", 0},
    {"sqmi", "square mile", "square miles", 0},
    {"acre", "acre", "acres", 0},
    {"sqyd", "square yard", "square yards", 0},
    {"sqft", "square foot", "square feet", 0},
    {"sqfoot", "square foot", "square foot", 0},
    {"sqin", "square inch", "square inches", 0},
    {"cc", "cubic centimeter", "cubic centimeters", 0},
    {"l", "liter", "liters", 3},
    {"L", "liter", "liters", 3},
    {"cuyd", "cubic yard", "cubic yards", 0},
    {"cuft", "cubic foot", "cubic feet", 0},
    {"cufoot", "cubic foot", "cubic foot", 0},
    {"cuin", "cubic inch", "cubic inches", 0},
    {"bbl", "barrel", "barrels", 0},
    {"bsh", "bushel", "bushels", 0},
    {"gal", "gallon", "gallons", 0},
    {"qt", "quart", "quarts", 0},
    {"floz", "fluid ounce", "fluid ounces", 0},
    {"pt", "pint", "pints", 0},
    {"drygal", "dry gallon", "dry gallons", 0},
    {"dryqt", "dry quart", "dry quarts", 0},
    {"drypt", "dry pint", "dry pints", 0},
    {"tsp", "teaspoon", "teaspoons", 0},
    {"tbsp", "tablespoon", "tablespoons", 0},
    {"mph", "mile per hour", "miles per hour", 0},
    {"kn", "knot", "knots", 0},
    {"N", "newton", "newtons", 3},
    {"dyn", "dyne", "dynes", 3},
    {"tf", "tonne force", "tonne forces", 0},
    {"t-f", "tonne force", "tonne forces", 0},
    {"gf", "gram force", "gram forces", 3},
    {"g-f", "gram force", "gram forces", 3},
    {"Nm", "newton meter", "newton meters", 3},
    {"J", "joule", "joules", 3},
    {"erg", "erg", "ergs", 3},
    {"Wh", "watt hour", "watt hours", 3},
    {"W.h", "watt hour", "watt hours", 3},
    {"eV", "electronvolt", "electronvolts", 3},
    {"Cal", "calorie", "calories", 3},
    {"cal", "calorie", "calories", 3},
    {"hph", "horsepower hour", "horsepower hours", 0},
    {"BTU", "b t u", "b t u's", 0},
    {"Btu", "b t u", "b t u's", 0},
    {"tTNT", "tonne of t n t", "tonnes of t n t", 2},
    {"tonTNT", "tonne of t n t", "tonnes of t n t", 2},
    {"K", "kelvin", "kelvins", 3},
    {"\xB0"
     "C",
     "degree celsius", "degrees celsius", 3},
    {"\xB0"
     "R",
     "degree rankine", "degrees rankine", 3},
    {"\xB0"
     "F",
     "degree fahrenheit", "degrees fahrenheit", 3},
    {"g", "gram", "grams", 3},
    {"t", "tonne", "tonnes", 2},
    {"MT", "metric tonne", "metric tonnes", 0},
    {"LT", "long ton", "long tons", 0},
    {"ST", "short ton", "short tons", 0},
    {"st", "stone", "stone", 0},
    {"lb", "pound", "pounds", 0},
    {"oz", "ounce", "ounces", 0},
    {"gr", "grain", "grains", 0},
    {"ozt", "troy ounce", "troy ounces", 0},
    {"carat", "carat", "carats", 0},
    {"cwt", "hundredweight", "hundredweight", 0},
    {"dr", "dram", "drams", 0},
    {"Pa", "pascal", "pascals", 3},
    {"bar", "bar", "bars", 3},
    {"atm", "atmosphere", "atmospheres", 0},
    {"mmHg", "millimeter of mercury", "millimetres of mercury", 0},
    {"inHg", "inch of mercury", "inches of mercury", 0},
    {"psi", "pound per square inch", "pounds per square inch", 0},
    {"mpg", "mile per gallon", "miles per gallon", 0},
    {"W", "watt", "watts", 3},
    {"hp", "horsepower", "horsepower", 0},
    {"s", "second", "seconds", 1},
    {"min", "minute", "minutes", 0},
    {"h", "hour", "hours", 0},
    {"d", "day", "days", 0},
    {"y", "year", "years", 0},
    {"A", "ampere", "amperes", 3},
    {"C", "coulomb", "coulombs", 3},
    {"V", "volt", "volts", 3},
    {"F", "farad", "farads", 3},
    {"ohm", "ohm", "ohms", 3},
    {"S", "siemens", "siemenses", 3},
    {"Wb", "weber", "webers", 3},
    {"T", "tesla", "teslas", 3},
    {"H", "henry", "henries", 3},
    {"mol", "mole", "moles", 3},
    {"kat", "katal", "katals", 3},
    {"cd", "candela", "candelas", 3},
    {"lm", "lumen", "lumens", 3},
    {"lx", "lux", "luxes", 3},
    {"Bq", "becquerel", "becquerels", 3},
    {"Gy", "gray", "grays", 3},
    {"Sv", "sievert", "sieverts", 3},
    {"Hz", "hertz", "hertz", 3},
    {"rpm", "revolution per minute", "revolutions per minute", 0},
    {"rad", "radian", "radians", 1},
    {"sr", "steradian", "steradians", 1},
    {"\xB0", "degree", "degrees", 3},
    {"%", "percent", "percent", 0},
    {"ppm", "part per million", "parts per million", 0},
    {"ppb", "part per billion", "parts per billion", 0},
    {"ppt", "part per trillion", "parts per trillion", 0},
    {"/ha", "per hectare", "per hectare", 2},
    {"B", "byte", "bytes", 6},
    {"b", "bit", "bits", 6},
    {"o", "octet", "octets", 6},
    {"B", "bel", "bels", 1},
    {"bel", "bel", "bels", 3},
};

using platform::ascii_lower;
using platform::ascii_upper;

// The prefix word of a one-character small SI symbol, or null. With any_case the character is
// lowered first, so "M" also reads "milli". Both 'u' and '\xB5' read "micro".
const char *small_prefix(char c, bool any_case) {
  if (any_case)
    c = ascii_lower(c);
  switch (c) {
  case 'a':
    return "atto";
  case 'c':
    return "centi";
  case 'd':
    return "deci";
  case 'f':
    return "femto";
  case 'm':
    return "milli";
  case 'n':
    return "nano";
  case 'p':
    return "pico";
  case 'u':
  case '\xB5':
    return "micro";
  case 'y':
    return "yocto";
  case 'z':
    return "zepto";
  default:
    return nullptr;
  }
}

// With any_case, 'H' and 'K' are lowered and every other character is raised, because hecto and
// kilo have lower-case symbols. So "K" reads kilo and "m" reads mega.
const char *large_prefix(char c, bool any_case) {
  if (any_case)
    c = c == 'H' ? 'h' : c == 'K' ? 'k' : (c == 'h' || c == 'k') ? c : ascii_upper(c);
  switch (c) {
  case 'E':
    return "exa";
  case 'G':
    return "giga";
  case 'M':
    return "mega";
  case 'P':
    return "peta";
  case 'T':
    return "tera";
  case 'Y':
    return "yotta";
  case 'Z':
    return "zetta";
  case 'h':
    return "hecto";
  case 'k':
    return "kilo";
  default:
    return nullptr;
  }
}

// recognise calls this only when t has more than two characters, so t[1] is always there.
const char *deca_prefix(std::string_view t, bool any_case) {
  if (any_case)
    return ascii_lower(t[0]) == 'd' && ascii_lower(t[1]) == 'a' ? "deca" : nullptr;
  return t[0] == 'd' && t[1] == 'a' ? "deca" : nullptr;
}

// The second character must be 'i', or 'I' with any_case. So "Ki" is kibi in both passes, while
// "KI" and "ki" are kibi only with any_case.
const char *binary_prefix(std::string_view t, bool any_case) {
  char first = t[0], second = t[1];
  if (any_case) {
    first = ascii_upper(first);
    second = second == 'I' ? 'i' : second;
  }
  if (second != 'i')
    return nullptr;
  switch (first) {
  case 'E':
    return "exbi";
  case 'G':
    return "gibi";
  case 'K':
    return "kibi";
  case 'M':
    return "mebi";
  case 'P':
    return "pebi";
  case 'T':
    return "tibi";
  case 'Y':
    return "yobi";
  case 'Z':
    return "zebi";
  default:
    return nullptr;
  }
}

// The number of characters a prefix symbol takes, and the row flag bit a unit needs before it can
// take that prefix.
struct Recogniser {
  std::size_t length;
  int bit;
};

// The index is the r of recognise: 0 is a small one-character prefix, 1 a large one-character
// prefix, 2 "da" (which needs the large-prefix bit) and 3 a binary prefix.
constexpr Recogniser kRecognisers[] = {
    {1, kSmallPrefixes}, {1, kLargePrefixes}, {2, kLargePrefixes}, {2, kBinaryPrefixes}};

// The prefix word of recogniser r at the start of t, or null. A prefix needs
// at least one character after it.
const char *recognise(int r, std::string_view t, bool any_case) {
  // Requiring more characters than the prefix keeps the unit part non-empty. It also makes t[1]
  // readable for the two-character recognisers.
  if (t.size() <= kRecognisers[r].length)
    return nullptr;
  switch (r) {
  case 0:
    return small_prefix(t[0], any_case);
  case 1:
    return large_prefix(t[0], any_case);
  case 2:
    return deca_prefix(t, any_case);
  default:
    return binary_prefix(t, any_case);
  }
}

enum class Found { none, exact, any_case };

// Table search among the rows holding every bit of mask.
Found search(std::string_view s, int mask, const enus_unit *&row) {
  // A mask of 0 admits every row. An exact match returns at once, so of the two "B" rows the byte,
  // listed first, wins. A same-length case-insensitive match is only remembered, and a later one
  // replaces an earlier one.
  const enus_unit *any_case = nullptr;
  for (const enus_unit &u : kUnits) {
    if ((u.flags & mask) != mask)
      continue;
    std::string_view symbol(u.symbol);
    if (symbol == s) {
      row = &u;
      return Found::exact;
    }
    if (symbol.size() == s.size() &&
        text_nicmp(u.symbol, std::string(s).c_str(), static_cast<std::int64_t>(s.size())) == 0)
      any_case = &u;
  }
  row = any_case;
  return any_case != nullptr ? Found::any_case : Found::none;
}

struct UnitMatch {
  const enus_unit *row = nullptr;
  const char *prefix = "";
  bool plural = false;
};

// Keeps the first exact result, or else the first case-insensitive one.
struct UnitSearch {
  UnitMatch kept;
  bool done = false;

  // Once an exact result is kept, later offers do nothing. A case-insensitive result is kept only
  // while nothing is kept yet, and a later exact result still replaces it.
  void offer(std::string_view s, int mask, const char *prefix, bool plural) {
    if (done)
      return;
    const enus_unit *row = nullptr;
    Found found = search(s, mask, row);
    if (found == Found::none)
      return;
    if (found == Found::exact) {
      kept = {row, prefix, plural};
      done = true;
    } else if (kept.row == nullptr) {
      kept = {row, prefix, plural};
    }
  }

  // Each of the four recognisers is tried in index order. The rest after a prefix is searched only
  // among rows holding that recogniser's bit. For "dB", deci leaves "B", and only the bel row has
  // the small-prefix bit.
  void offer_prefixed(std::string_view s, bool any_case, bool plural) {
    for (int r = 0; r < 4; r++)
      if (const char *prefix = recognise(r, s, any_case))
        offer(s.substr(kRecognisers[r].length), kRecognisers[r].bit, prefix, plural);
  }
};

// Candidates in order of preference. First comes the whole text, then the whole text after an
// exactly cased prefix. For a trailing lower-case "s", the text without it is tried next, bare and
// prefixed, then the same bare text for a trailing "S". Last come the case-insensitive prefix
// readings. For "km" there is no row, but the large prefix 'k' leaves "m", an exact row with bit
// 2: kilo plus meter. For "mins", the singular "min" matches exactly and plural is set.
UnitMatch match_unit(std::string_view t) {
  UnitSearch s;
  // A lone "s" is never taken as a plural mark.
  bool has_plural = t.size() > 1 && (t.back() == 's' || t.back() == 'S');
  std::string_view singular = has_plural ? t.substr(0, t.size() - 1) : std::string_view();
  s.offer(t, 0, "", false);
  s.offer_prefixed(t, false, false);
  if (has_plural && t.back() == 's') {
    s.offer(singular, 0, "", true);
    s.offer_prefixed(singular, false, true);
  }
  // For a trailing 's' this repeats an offer already made, and the repeat changes nothing. For 'S'
  // it is the only bare singular attempt.
  if (has_plural)
    s.offer(singular, 0, "", true);
  s.offer_prefixed(t, true, false);
  if (has_plural)
    s.offer_prefixed(singular, true, true);
  return s.kept;
}

// A trailing 2, 3, 4 or superscript two or three is a power, but only when something comes before
// it. Rows with kPowerBefore read "m2" as "square meter", and other rows read "s2" as "second
// squared". A power of 4 always goes in front as "quartic", with nothing after the name.
std::optional<std::string> unit_name(std::string_view t, bool plural) {
  int power = 0;
  if (t.size() > 1) {
    char last = t.back();
    power = last == '2' || last == '\xB2' ? 2 : last == '3' || last == '\xB3' ? 3 : last == '4' ? 4 : 0;
    if (power != 0)
      t.remove_suffix(1);
  }
  UnitMatch m = match_unit(t);
  if (m.row == nullptr)
    return std::nullopt;
  // The plural name is used when the caller asks for it or when the match dropped a trailing "s".
  const char *name = m.plural || plural ? m.row->plural : m.row->singular;
  bool before = (m.row->flags & kPowerBefore) != 0;
  std::string text;
  if (power == 4 || (before && power != 0))
    text = power == 2 ? "square " : power == 3 ? "cubic " : "quartic ";
  text += m.prefix;
  text += name;
  if (!before && power == 2)
    text += " squared";
  else if (!before && power == 3)
    text += " cubed";
  return text;
}

bool is_fraction_char(char c) { return c == kOneFourth || c == kOneHalf || c == kThreeFourths; }

struct Fraction {
  char sign = 0;
  std::optional<std::string> whole;
  std::string numerator;
  std::string denominator;
};

// Two shapes are accepted: text with a slash, or text ending in one of the three fraction
// characters. In both shapes an optional leading sign comes first. A slash as the first or last
// character fails.
bool parse_fraction(std::string_view t, Fraction &f) {
  f = Fraction{};
  if (!t.empty() && (t[0] == '+' || t[0] == '-' || t[0] == kPlusMinus)) {
    f.sign = t[0];
    t.remove_prefix(1);
  }
  std::size_t slash = t.find('/');
  if (slash != std::string_view::npos) {
    if (slash == 0 || slash + 1 == t.size())
      return false;
    std::string_view before = t.substr(0, slash);
    // The first '+' or '-' before the slash splits the whole part from the numerator, so "2+1/3"
    // gives whole "2" and numerator "1". A '+' joint is accepted with no sign or after '+' or the
    // plus-minus sign. A '-' joint is accepted only after a leading '-'. A joint right before the
    // slash would leave the numerator empty, so it fails.
    std::size_t joint = before.find_first_of("+-");
    if (joint != std::string_view::npos) {
      if (!enus_sign_compatible(f.sign, before[joint]) || joint + 1 == slash)
        return false;
      if (joint > 0)
        f.whole = std::string(before.substr(0, joint));
      f.numerator = std::string(before.substr(joint + 1));
    } else {
      f.numerator = std::string(before);
    }
    // The denominator is everything after the first slash, unchecked. say_fraction decides how to
    // read it.
    f.denominator = std::string(t.substr(slash + 1));
    return true;
  }
  // "3½" gives whole "3" and 1/2. "¾" alone gives 3/4 with no whole part.
  if (t.empty() || !is_fraction_char(t.back()))
    return false;
  f.numerator = t.back() == kThreeFourths ? "3" : "1";
  f.denominator = t.back() == kOneHalf ? "2" : "4";
  std::string_view whole = t.substr(0, t.size() - 1);
  // A joining sign before the fraction character is dropped only when a whole number precedes it
  // and the sign is compatible. Otherwise it stays in the whole text.
  if (whole.size() > 1 && (whole.back() == '+' || whole.back() == '-') &&
      enus_sign_compatible(f.sign, whole.back()))
    whole.remove_suffix(1);
  if (!whole.empty())
    f.whole = std::string(whole);
  return true;
}

// The numeric characters of a measure.
bool is_measure_char(char c) {
  return std::string_view("0123456789-+\xB1/,.\xBC\xBD\xBE").find(c) != std::string_view::npos;
}

} // namespace

void say_unit_expr(std::string_view t, bool plural, Words &out) {
  // km/h: the part before the first "/", "per", then the rest in the
  // singular, read the same way; nothing when the last part has no unit.
  Words words;
  // Words are gathered locally and copied out only when the last part is a unit, so a failed
  // expression leaves out unchanged. A part before a slash that is not a unit is dropped, but its
  // "per" is kept. For "kg/m2", "kg/m" is no unit, so "kg" is read, then "per", then "m2" as
  // "square meter".
  for (;;) {
    if (std::optional<std::string> name = unit_name(t, plural)) {
      add_split(words, *name);
      out.insert(out.end(), words.begin(), words.end());
      return;
    }
    std::size_t slash = t.find('/');
    if (slash == std::string_view::npos)
      return;
    if (std::optional<std::string> name = unit_name(t.substr(0, slash), plural))
      add_split(words, *name);
    words.emplace_back("per");
    t.remove_prefix(slash + 1);
    // Only the part before the first slash follows the caller's plural, giving "kilometers per
    // hour".
    plural = false;
  }
}

// When parsing fails, nothing is added and plural_out is left untouched; say_measure relies on
// both.
void say_fraction(item *token, std::string_view t, int *plural_out, Words &out) {
  Fraction f;
  if (!parse_fraction(t, f))
    return;
  Words words;
  sign_word(f.sign, words);
  bool plural = false;
  if (f.whole) {
    if (match(enus_re_grouped_integer, *f.whole))
      number(*f.whole, words);
    else
      string_to_words(token, *f.whole, words);
    words.emplace_back("and");
    // A whole part sets plural from its own amount. Without a whole part, an integer fraction
    // leaves plural false.
    plural = !is_singular_amount(*f.whole);
  }
  const bool integers =
      match(enus_re_grouped_integer, f.numerator) && match(enus_re_grouped_integer, f.denominator);
  // The denominator counts as above one when it has a comma, has two or more characters, or is a
  // single digit above 1. "0" and "1" take the "over" reading.
  const bool above_one = f.denominator.find(',') != std::string::npos || f.denominator.size() > 1 ||
                         (f.denominator.size() == 1 && f.denominator[0] > '1');
  // "3/4" reads "three fourths", "1/2" reads "one half" and "5/2" reads "five halves". Non-integer
  // parts such as "x/y" are read as "x over y", which is always plural.
  if (integers && above_one) {
    bool one = is_singular_amount(f.numerator);
    number(f.numerator, words);
    if (f.denominator == "2")
      words.emplace_back(one ? "half" : "halves");
    else if (one)
      ordinal(f.denominator, words);
    else
      ordinal_plural(f.denominator, words);
  } else {
    string_to_words(token, f.numerator, words);
    words.emplace_back("over");
    string_to_words(token, f.denominator, words);
    plural = true;
  }
  if (plural_out != nullptr)
    *plural_out = plural ? 1 : 0;
  out.insert(out.end(), words.begin(), words.end());
}

// The number is the leading run of measure characters, with trailing signs and slashes trimmed
// off. "5km" reads "five kilometers". In "5-km" the hyphen joins the number to the unit, so the
// unit stays singular: "five kilometer".
void say_measure(item *token, std::string_view t, Words &out) {
  std::size_t n = 0;
  while (n < t.size() && is_measure_char(t[n]))
    n++;
  // Taken before trimming, because the trimmed number no longer shows the hyphen.
  const bool joined = n > 0 && t[n - 1] == '-';
  std::string_view number_text = t.substr(0, n);
  while (!number_text.empty() && (number_text.back() == '-' || number_text.back() == '+' ||
                                  number_text.back() == kPlusMinus || number_text.back() == '/'))
    number_text.remove_suffix(1);
  // The unit follows the number, or the hyphen that joins it.
  std::string_view unit_text = t.substr(joined ? n : number_text.size());

  Words words;
  bool plural = false;
  if (!number_text.empty()) {
    if (number_text.find('/') != std::string_view::npos || is_fraction_char(number_text.back())) {
      // The preset 1 and the size check cover a failed parse. say_fraction then adds nothing and
      // leaves fraction_plural alone, so the text is spelled out and taken as plural.
      int fraction_plural = 1;
      std::size_t before = words.size();
      say_fraction(token, number_text, &fraction_plural, words);
      if (words.size() == before) {
        string_to_words(token, number_text, words);
        fraction_plural = 1;
      }
      plural = fraction_plural != 0;
    } else if (match(enus_re_number, number_text)) {
      decimal_number(number_text, words);
      plural = !is_singular_amount(number_text);
    } else {
      string_to_words(token, number_text, words);
      plural = true;
    }
  }
  Words unit_words;
  say_unit_expr(unit_text, plural && !joined, unit_words);
  // With no unit, nothing is added, not even the number.
  if (unit_words.empty())
    return;
  out.insert(out.end(), words.begin(), words.end());
  out.insert(out.end(), unit_words.begin(), unit_words.end());
}

} // namespace enus_text

using namespace enus_text;

// prefix_word is "" for a bare unit and null when no row matched. plural is 1 when a trailing "s"
// was dropped.
const enus_unit *enus_match_unit(const char *text, const char **prefix_word, int *plural) {
  UnitMatch m = match_unit(text);
  if (prefix_word != nullptr)
    *prefix_word = m.row != nullptr ? m.prefix : nullptr;
  if (plural != nullptr)
    *plural = m.plural ? 1 : 0;
  return m.row;
}

// A text_dup copy of the name for the caller to release, or null when no unit matches.
char *enus_unit_name(const char *text, int plural) {
  std::optional<std::string> name = unit_name(text, plural != 0);
  return name ? text_dup(name->c_str()) : nullptr;
}

val *enus_say_unit_expr(const char *text, int plural) { return words_of<say_unit_expr>(text, plural != 0); }

val *enus_say_measure(item *token, const char *text) { return words_of<say_measure>(token, text); }

// On failure out is not written. On success every field holding text gets its own text_dup copy,
// to be released with enus_fraction_free.
int enus_parse_fraction(const char *text, enus_fraction *out) {
  Fraction f;
  if (!parse_fraction(text, f))
    return 0;
  out->sign = f.sign;
  out->whole = f.whole ? text_dup(f.whole->c_str()) : nullptr;
  out->numerator = text_dup(f.numerator.c_str());
  out->denominator = text_dup(f.denominator.c_str());
  return 1;
}

void enus_fraction_free(enus_fraction *fraction) {
  if (fraction == nullptr)
    return;
  heap_free(fraction->whole);
  heap_free(fraction->numerator);
  heap_free(fraction->denominator);
  // Clearing the fields keeps a freed structure from holding released pointers.
  fraction->whole = fraction->numerator = fraction->denominator = nullptr;
}

val *enus_say_fraction(item *token, const char *text, int *plural) {
  return words_of<say_fraction>(token, text, plural);
}

// A '+' fits no sign, '+' or the plus-minus sign. A '-' fits only '-'. Any other character fits
// nothing.
int enus_sign_compatible(char sign, char c) {
  if (c == '+')
    return sign == 0 || sign == '+' || sign == kPlusMinus ? 1 : 0;
  if (c == '-')
    return sign == '-' ? 1 : 0;
  return 0;
}

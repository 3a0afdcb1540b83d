// Say-as readings requested by document markup ("interpret-as"), with the
// address and telephone readings of the US English front end.
#include <cstring>

#include "enus_text.h"
#include "enus_text_patterns.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"

namespace enus_text {

namespace {

// One row of a reading table: the abbreviation as written (key) and the words said for it, several
// of them separated by spaces. lookup matches key without regard to case, so the lower-case keys
// below also match capitalised tokens.
struct AddressWord {
  const char *key;
  const char *words;
};

// Two-letter postal codes, read only by us_state, and only after it has checked the token's
// context.
const AddressWord kUsStates[] = {
    {"AL", "alabama"},
    {"AK", "alaska"},
    {"AS", "american samoa"},
    {"AZ", "arizona"},
    {"AR", "arkansas"},
    {"CA", "california"},
    {"CO", "colorado"},
    {"CT", "connecticut"},
    {"DE", "delaware"},
    {"DC", "d c"},
    {"FM", "federated states of micronesia"},
    {"FL", "florida"},
    {"GA", "georgia"},
    {"GU", "guam"},
    {"HI", "hawaii"},
    {"ID", "idaho"},
    {"IL", "illinois"},
    {"IN", "indiana"},
    {"IA", "iowa"},
    {"KS", "kansas"},
    {"KY", "kentucky"},
    {"LA", "louisiana"},
    {"ME", "maine"},
    {"MH", "marshall islands"},
    {"MD", "maryland"},
    {"MA", "massachusetts"},
    {"MI", "michigan"},
    {"MN", "minnesota"},
    {"MS", "mississippi"},
    {"MO", "missouri"},
    {"MT", "montana"},
    {"NE", "nebraska"},
    {"NV", "nevada"},
    {"NH", "new hampshire"},
    {"NJ", "new jersey"},
    {"NM", "new mexico"},
    {"NY", "new york"},
    {"NC", "north carolina"},
    {"ND", "north dakota"},
    {"MP", "northern mariana islands"},
    {"OH", "ohio"},
    {"OK", "oklahoma"},
    {"OR", "oregon"},
    {"PW", "palau"},
    {"PA", "pennsylvania"},
    {"PR", "puerto rico"},
    {"RI", "rhode island"},
    {"SC", "south carolina"},
    {"SD", "south dakota"},
    {"TN", "tennessee"},
    {"TX", "texas"},
    {"UT", "utah"},
    {"VT", "vermont"},
    {"VI", "virgin islands"},
    {"VA", "virginia"},
    {"WA", "washington"},
    {"WV", "west virginia"},
    {"WI", "wisconsin"},
    {"WY", "wyoming"},
};

const AddressWord kCanadianProvinces[] = {
    {"AB", "alberta"},
    {"BC", "british columbia"},
    {"MB", "manitoba"},
    {"NB", "new brunswick"},
    {"NL", "newfoundland and labrador"},
    {"NT", "northwest territories"},
    {"NS", "nova scotia"},
    {"NU", "nunavut"},
    {"ON", "ontario"},
    {"PE", "prince edward island"},
    {"QC", "quebec"},
    {"SK", "saskatchewan"},
    {"YT", "yukon"},
};

// Street-type abbreviations. street_word consults them only when the previous token carries no
// punctuation, so "Main St" reads "st" as "street" while a token after a comma does not use this
// table.
const AddressWord kStreetSuffixes[] = {
    {"ally", "alley"},        {"aly", "alley"},         {"anex", "annex"},       {"annx", "annex"},
    {"anx", "annex"},         {"arc", "arcade"},        {"av", "avenue"},        {"ave", "avenue"},
    {"aven", "avenue"},       {"avn", "avenue"},        {"avnue", "avenue"},     {"bch", "beach"},
    {"bg", "burg"},           {"bgs", "burgs"},         {"blf", "bluff"},        {"blfs", "bluffs"},
    {"bluf", "bluff"},        {"blvd", "boulevard"},    {"bnd", "bend"},         {"bottm", "bottom"},
    {"boulv", "boulevard"},   {"br", "branch"},         {"brdge", "bridge"},     {"brg", "bridge"},
    {"brk", "brook"},         {"brks", "brooks"},       {"brnch", "branch"},     {"btm", "bottom"},
    {"byp", "bypass"},        {"bypa", "bypass"},       {"byps", "bypass"},      {"byu", "bayoo"},
    {"canyn", "canyon"},      {"centr", "center"},      {"cir", "circle"},       {"circ", "circle"},
    {"circl", "circle"},      {"cirs", "circles"},      {"ck", "creek"},         {"clb", "club"},
    {"clf", "cliff"},         {"clfs", "cliffs"},       {"cmn", "common"},       {"cmp", "camp"},
    {"cnter", "center"},      {"cntr", "center"},       {"cnyn", "canyon"},      {"cor", "corner"},
    {"cors", "corners"},      {"cp", "camp"},           {"cpe", "cape"},         {"cr", "creek"},
    {"crcl", "circle"},       {"crcle", "circle"},      {"cres", "crescent"},    {"crk", "creek"},
    {"crscnt", "crescent"},   {"crse", "course"},       {"crsent", "crescent"},  {"crsnt", "crescent"},
    {"crssing", "crossing"},  {"crssng", "crossing"},   {"crst", "crest"},       {"crt", "court"},
    {"cswy", "causeway"},     {"ct", "court"},          {"ctr", "center"},       {"ctrs", "centers"},
    {"cts", "courts"},        {"curv", "curve"},        {"cv", "cove"},          {"cvs", "coves"},
    {"cyn", "canyon"},        {"div", "divide"},        {"dl", "dale"},          {"dm", "dam"},
    {"dr", "drive"},          {"driv", "drive"},        {"drs", "drives"},       {"drv", "drive"},
    {"dv", "divide"},         {"dvd", "divide"},        {"est", "estate"},       {"ests", "estates"},
    {"exp", "expressway"},    {"expr", "expressway"},   {"expw", "expressway"},  {"expwy", "expressway"},
    {"expy", "expressway"},   {"ext", "extension"},     {"extn", "extension"},   {"extnsn", "extension"},
    {"exts", "extensions"},   {"fld", "field"},         {"flds", "fields"},      {"fls", "falls"},
    {"flt", "flat"},          {"flts", "flats"},        {"forg", "forge"},       {"frd", "ford"},
    {"frds", "fords"},        {"freewy", "freeway"},    {"frg", "forge"},        {"frgs", "forges"},
    {"frk", "fork"},          {"frks", "forks"},        {"frry", "ferry"},       {"frst", "forest"},
    {"frt", "fort"},          {"frway", "freeway"},     {"frwy", "freeway"},     {"fry", "ferry"},
    {"ft", "fort"},           {"fwy", "freeway"},       {"gardn", "garden"},     {"gatewy", "gateway"},
    {"gatway", "gateway"},    {"gdn", "garden"},        {"gdns", "gardens"},     {"gln", "glen"},
    {"glns", "glens"},        {"grden", "garden"},      {"grdn", "garden"},      {"grdns", "gardens"},
    {"grn", "green"},         {"grns", "greens"},       {"grov", "grove"},       {"grv", "grove"},
    {"grvs", "groves"},       {"gtway", "gateway"},     {"gtwy", "gateway"},     {"harb", "harbor"},
    {"harbr", "harbor"},      {"havn", "haven"},        {"hbr", "harbor"},       {"hbrs", "harbors"},
    {"hgts", "heights"},      {"hgwy", "highway"},      {"highwy", "highway"},   {"hiwy", "highway"},
    {"hl", "hill"},           {"hllw", "hollow"},       {"hls", "hills"},        {"holw", "hollow"},
    {"holws", "hollows"},     {"hrbor", "harbor"},      {"ht", "heights"},       {"hts", "heights"},
    {"hvn", "haven"},         {"hway", "highway"},      {"hwy", "highway"},      {"inlt", "inlet"},
    {"is", "island"},         {"islnd", "island"},      {"islnds", "islands"},   {"iss", "islands"},
    {"jct", "junction"},      {"jction", "junction"},   {"jctn", "junction"},    {"jctns", "junctions"},
    {"jcts", "junctions"},    {"junctn", "junction"},   {"juncton", "junction"}, {"knl", "knoll"},
    {"knls", "knolls"},       {"knol", "knoll"},        {"ky", "key"},           {"kys", "keys"},
    {"la", "lane"},           {"lck", "lock"},          {"lcks", "locks"},       {"ldg", "lodge"},
    {"ldge", "lodge"},        {"lf", "loaf"},           {"lgt", "light"},        {"lgts", "lights"},
    {"lk", "lake"},           {"lks", "lakes"},         {"ln", "lane"},          {"lndg", "landing"},
    {"lndng", "landing"},     {"lodg", "lodge"},        {"mdw", "meadow"},       {"mdws", "meadows"},
    {"missn", "mission"},     {"ml", "mill"},           {"mls", "mills"},        {"mnr", "manor"},
    {"mnrs", "manors"},       {"mnt", "mount"},         {"mntain", "mountain"},  {"mntn", "mountain"},
    {"mntns", "mountains"},   {"msn", "mission"},       {"mssn", "mission"},     {"mt", "mount"},
    {"mtin", "mountain"},     {"mtn", "mountain"},      {"mtns", "mountains"},   {"mtwy", "motorway"},
    {"nck", "neck"},          {"opas", "overpass"},     {"orch", "orchard"},     {"orchrd", "orchard"},
    {"ovl", "oval"},          {"parkwy", "parkway"},    {"pk", "park"},          {"pkway", "parkway"},
    {"pkwy", "parkway"},      {"pkwys", "parkways"},    {"pky", "parkway"},      {"pl", "place"},
    {"pln", "plain"},         {"plns", "plains"},       {"plz", "plaza"},        {"plza", "plaza"},
    {"pne", "pine"},          {"pnes", "pines"},        {"pr", "prairie"},       {"prk", "park"},
    {"prr", "prairie"},       {"prt", "port"},          {"prts", "ports"},       {"psge", "passage"},
    {"pt", "point"},          {"pts", "points"},        {"radiel", "radial"},    {"radl", "radial"},
    {"rd", "road"},           {"rdg", "ridge"},         {"rdge", "ridge"},       {"rdgs", "ridges"},
    {"rds", "roads"},         {"riv", "river"},         {"rivr", "river"},       {"rnch", "ranch"},
    {"rnchs", "ranchs"},      {"rpd", "rapid"},         {"rpds", "rapids"},      {"rst", "rest"},
    {"rte", "route"},         {"rvr", "river"},         {"shl", "shoal"},        {"shls", "shoals"},
    {"shr", "shore"},         {"shrs", "shores"},       {"skwy", "skyway"},      {"smt", "summit"},
    {"spg", "spring"},        {"spgs", "springs"},      {"spng", "spring"},      {"spngs", "springs"},
    {"sprng", "spring"},      {"sprngs", "springs"},    {"sq", "square"},        {"sqr", "square"},
    {"sqre", "square"},       {"sqrs", "squares"},      {"sqs", "squares"},      {"squ", "square"},
    {"st", "street"},         {"sta", "station"},       {"statn", "station"},    {"stn", "station"},
    {"str", "street"},        {"stra", "stravenue"},    {"strav", "stravenue"},  {"strave", "stravenue"},
    {"straven", "stravenue"}, {"stravn", "stravenue"},  {"strm", "stream"},      {"strt", "street"},
    {"strvn", "stravenue"},   {"strvnue", "stravenue"}, {"sts", "streets"},      {"ter", "terrace"},
    {"terr", "terrace"},      {"terre", "terrace"},     {"tpk", "turnpike"},     {"tpke", "turnpike"},
    {"tr", "trail"},          {"trak", "track"},        {"trce", "trace"},       {"trfy", "trafficway"},
    {"trk", "track"},         {"trks", "tracks"},       {"trl", "trail"},        {"trls", "trail"},
    {"trnpk", "turnpike"},    {"trpk", "turnpike"},     {"trwy", "throughway"},  {"tunl", "tunnel"},
    {"tunls", "tunnels"},     {"tunnl", "tunnel"},      {"turnpk", "turnpike"},  {"un", "union"},
    {"uns", "unions"},        {"upas", "underpass"},    {"vdct", "viaduct"},     {"via", "viaduct"},
    {"viadct", "viaduct"},    {"villg", "village"},     {"vis", "vista"},        {"vl", "ville"},
    {"vlg", "village"},       {"vlgs", "villages"},     {"vlly", "valley"},      {"vly", "valley"},
    {"vlys", "valleys"},      {"vst", "vista"},         {"vsta", "vista"},       {"vw", "view"},
    {"vws", "views"},         {"wl", "well"},           {"wls", "wells"},        {"wy", "way"},
    {"xing", "crossing"},     {"xrd", "crossroad"},
};

// Forms read before a name. They are tried after the street suffixes, so "st" is "saint" only when
// the previous token ends in punctuation (e.g. "Ave., St. Louis"), or when there is no previous
// token.
const AddressWord kBeforeName[] = {
    {"mt", "mount"}, {"pob", "p o box"}, {"rm", "room"}, {"st", "saint"}, {"ste", "suite"},
};

// The last table street_word tries; it applies in any position, with or without a following token.
const AddressWord kAddressWords[] = {
    {"bldg", "building"}, {"flr", "floor"},     {"usa", "u s _a"},    {"n", "north"},
    {"s", "south"},       {"e", "east"},        {"w", "west"},        {"ne", "north east"},
    {"nw", "north west"}, {"se", "south east"}, {"sw", "south west"},
};

// Country spellings that confirm a preceding two-letter state. The list ends with a null entry
// because it is passed to text_in_list without a size.
const char *const kCountryNames[] = {"USA", "U-S-A", "U.S.A", nullptr};
// Longer prefixes come before their own shorter forms ("ext" before "ex" before "e", "xt" before
// "x"), so the whole prefix is removed: "ext5" loses "ext", not just "e".
const char *const kExtensionPrefixes[] = {"ext", "ex", "e", "xt", "x"};

// Linear scan in table order; the first key equal to the text without regard to case wins, and
// null means no reading. The key is copied to get the terminated string text_icmp needs.
template <std::size_t N> const char *lookup(const AddressWord (&table)[N], std::string_view key) {
  std::string k(key);
  for (const AddressWord &entry : table)
    if (text_icmp(entry.key, k.c_str()) == 0)
      return entry.words;
  return nullptr;
}

// Plain ASCII tests, so the result does not depend on the C locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An absent feature gives "", so callers can compare the result directly without a null check.
std::string feature_or_empty(const item *token, const char *name) {
  return feats_param_string(itm_features(token), name, "");
}

// Digits of a house or unit number: more than four spelled, else in pairs.
void house_digits(std::string_view digits, Words &out) {
  // More than four digits go to say_characters one by one; four or fewer go to number_pairs. For
  // example, "12345" is spelled, while "1234" and "7" go to number_pairs.
  if (digits.size() > 4)
    say_characters(digits, out);
  else
    number_pairs(digits, out);
}

// Adds nothing unless the token is exactly two characters and is a state; an empty out tells the
// caller to try the next reader.
void us_state(item *token, std::string_view text, Words &out) {
  if (text.size() != 2)
    return;
  // Without the "us-state" format from markup, the state must be confirmed by the next token being
  // a ZIP code or a country spelling. For example, "TX 78701" and "TX USA" qualify, but "TX" at
  // the end of the text does not.
  if (feature_or_empty(token, "interpret-as-format") != "us-state") {
    const item *next = itm_next(token);
    if (next == nullptr)
      return;
    std::string next_name = name_of(next);
    if (!match(enus_re_zip_code, next_name) && !text_in_list(next_name.c_str(), kCountryNames))
      return;
  }
  const char *words = lookup(kUsStates, text);
  if (words == nullptr)
    return;
  // The comma before the state is removed from the previous token's punctuation, e.g. "Austin,"
  // becomes "Austin".
  enus_drop_prev_comma(token);
  add_split(out, words);
}

// Reads an address word from three tables in order: street suffix, then a form before a name, then
// a general address word. The first table that has a reading wins.
void street_word(item *token, std::string_view text, Words &out) {
  const char *words = nullptr;
  const item *prev = itm_prev(token);
  if (prev != nullptr && punc_of(prev).empty())
    words = lookup(kStreetSuffixes, text);
  // A before-name reading needs a following token (the name) and punctuation on this token that is
  // either nothing or a single period.
  if (words == nullptr && itm_next(token) != nullptr) {
    std::string punc = punc_of(token);
    if (punc.empty() || punc == ".")
      words = lookup(kBeforeName, text);
  }
  if (words == nullptr)
    words = lookup(kAddressWords, text);
  if (words == nullptr)
    return;
  // Only once a reading has been found is the token's period passed to consume_period.
  consume_period(token, text);
  add_split(out, words);
}

// Reads a province code only when the next two tokens form a postcode or the next token is
// "canada" (in any case). The bare code is never enough.
void canadian_province(item *token, std::string_view text, Words &out) {
  if (text.size() != 2)
    return;
  const item *next = itm_next(token);
  if (next == nullptr)
    return;
  if (!enus_is_canadian_postcode(next) && text_icmp(name_of(next).c_str(), "canada") != 0)
    return;
  const char *words = lookup(kCanadianProvinces, text);
  if (words == nullptr)
    return;
  enus_drop_prev_comma(token);
  add_split(out, words);
}

// Reads the first five characters as digits. When the text is longer than six characters, it reads
// everything from index 6 on, which skips the character at index 5. For example, "12345-6789"
// gives the digits of "12345" and then "6789".
void zip_code(std::string_view text, Words &out) {
  if (!match(enus_re_zip_code, text))
    return;
  say_digits(text.substr(0, 5), out);
  if (text.size() > 6)
    say_digits(text.substr(6), out);
}

// "number" is emitted before the rest is examined, so "#" alone still yields "number". "#12" adds
// house_digits("12"). A rest that is not all digits, or that gives no words, goes to
// string_to_words instead.
void number_sign(item *token, std::string_view text, Words &out) {
  if (text.empty() || text[0] != '#')
    return;
  std::string_view rest = text.substr(1);
  out.emplace_back("number");
  std::size_t before = out.size();
  if (all_digits(rest))
    house_digits(rest, out);
  if (out.size() == before)
    string_to_words(token, rest, out);
}

void unit_number(item *token, std::string_view text, Words &out) {
  // The hyphen is searched from index 1, so a leading hyphen never counts as the separator. "B-12"
  // splits into "B" and "12".
  std::size_t hyphen = text.find('-', 1);
  if (text.empty() || hyphen == std::string_view::npos)
    return;
  std::string_view before = text.substr(0, hyphen), digits = text.substr(hyphen + 1);
  if (!all_digits(digits))
    return;
  // All-capital prefixes are spelled ("B" gives its letter). Any other prefix, such as "apt", is
  // read as words. Digits after the hyphen must all be digits, or nothing is added.
  if (match(enus_re_upper_letters, before))
    say_characters(before, out);
  else
    string_to_words(token, before, out);
  house_digits(digits, out);
}

} // namespace

// Tries each reader in turn on a local list; the first that produces words wins, so every reader
// starts from an empty list. Later readers see only text that no earlier one took: a ZIP code is
// taken before the all-digit house-number case.
void say_address(item *token, std::string_view text, Words &out) {
  Words words;
  us_state(token, text, words);
  if (words.empty())
    street_word(token, text, words);
  if (words.empty())
    canadian_province(token, text, words);
  if (words.empty())
    zip_code(text, words);
  // An all-digit token that is not a ZIP code is a house number. It returns early so that
  // number_sign and unit_number are not tried.
  if (words.empty() && all_digits(text)) {
    house_digits(text, words);
    if (!words.empty()) {
      // A house number ends its line: the line ends a phrase.
      enus_line_end_comma(token);
      enus_line_end_comma(itm_prev(token));
      out.insert(out.end(), words.begin(), words.end());
      return;
    }
  }
  if (words.empty())
    number_sign(token, text, words);
  if (words.empty())
    unit_number(token, text, words);
  // Line-end commas are applied whether or not any reader produced words. Passing the previous
  // token as well puts a comma before a token that starts a new line.
  enus_line_end_comma(token);
  enus_line_end_comma(itm_prev(token));
  out.insert(out.end(), words.begin(), words.end());
}

// An optional extension prefix comes first. The prefix matches without regard to case and must be
// followed by the end of the text or one of ".*#" or a digit; otherwise the next prefix is tried.
// After "extension" is emitted, the prefix and one period are removed. For example, "ext.123"
// reads "extension" and then continues with "123".
void say_telephone(item *token, std::string_view text, Words &out) {
  for (const char *prefix : kExtensionPrefixes) {
    std::size_t n = std::strlen(prefix);
    if (text.size() < n || text_nicmp(std::string(text).c_str(), prefix, static_cast<std::int64_t>(n)) != 0)
      continue;
    if (text.size() > n && std::string_view(".*#0123456789").find(text[n]) == std::string_view::npos)
      continue;
    out.emplace_back("extension");
    text.remove_prefix(n);
    if (!text.empty() && text[0] == '.')
      text.remove_prefix(1);
    // A bare prefix such as "x" leaves nothing to read, so only its period is handled and the
    // function returns.
    if (text.empty()) {
      consume_period(token, "");
      return;
    }
    break;
  }
  // Separators are skipped silently. Runs of other characters stop at a separator, "*", "#" or
  // "0", so every zero is said on its own as "zero".
  constexpr std::string_view kSeparators = "-.,/()";
  constexpr std::string_view kRunEnds = "-.,/()*#0";
  std::size_t i = 0;
  // A digit 1-9 followed by "00" reads as "<digit> hundred" when the "00" ends the text, is
  // followed by a non-digit, or is followed by at least three more digits. For example, "800-555"
  // gives 8 "hundred"; "8001234" also gives "hundred"; but "80012" falls through and reads 8,
  // zero, zero, 1 2.
  while (i < text.size()) {
    char c = text[i];
    if (kSeparators.find(c) != std::string_view::npos) {
      i++;
    } else if (c == '#') {
      out.emplace_back("pound");
      i++;
    } else if (c == '*') {
      out.emplace_back("star");
      i++;
    } else if (c == '0') {
      out.emplace_back("zero");
      i++;
    } else if (c >= '1' && c <= '9' && text.substr(i + 1, 2) == "00" &&
               (i + 3 >= text.size() || !is_digit(text[i + 3]) ||
                (i + 5 < text.size() && is_digit(text[i + 4]) && is_digit(text[i + 5])))) {
      // 800 is eight hundred; so is 800 before three or more further digits
      say_characters(text.substr(i, 1), out);
      out.emplace_back("hundred");
      i += 3;
    } else {
      // Any other run, letters included, is spelled character by character up to the next run end
      // or the end of the text.
      std::size_t end = text.find_first_of(kRunEnds, i);
      if (end == std::string_view::npos)
        end = text.size();
      say_characters(text.substr(i, end - i), out);
      i = end;
    }
  }
}

// Dispatches on the markup's "interpret-as" feature. An absent feature, or a kind or text shape
// that no branch accepts, leaves out unchanged. "characters" is handled before any conversion, so
// Roman numerals are spelled in that case.
void say_as(item *token, std::string_view whole, Words &out) {
  const char *kind_text = feats_param_string(itm_features(token), "interpret-as", nullptr);
  if (kind_text == nullptr)
    return;
  const std::string kind = kind_text;
  std::string text(whole);
  const bool numeric = kind == "number" || kind == "cardinal" || kind == "ordinal";
  if (kind == "characters") {
    say_characters(text, out);
    return;
  }
  // For the numeric kinds and "digits", a Roman numeral is first turned into decimal text. The
  // buffer it returns is copied into text and then freed with heap_free, so no pointer into it
  // remains.
  if ((numeric || kind == "digits") && match(enus_re_roman, text)) {
    char *decimal = roman_to_decimal_text(text.c_str());
    text = decimal;
    heap_free(decimal);
  }
  if (numeric && all_digits(text)) {
    if (kind == "ordinal")
      ordinal(text, out);
    else
      number(text, out);
  } else if (kind == "digits" && all_digits(text)) {
    say_digits(text, out);
  } else if (kind == "fraction") {
    say_fraction(token, text, nullptr, out);
  } else if (kind == "unit") {
    say_measure(token, text, out);
  } else if (kind == "time" && match(enus_re_minutes_seconds, text)) {
    say_minutes_seconds(text, out);
  } else if (kind == "date" && match(enus_re_date_shape, text) &&
             match(enus_re_date_format, feature_or_empty(token, "interpret-as-format"))) {
    say_date(text, feature_or_empty(token, "interpret-as-format"), out);
  } else if (kind == "date" && text.size() == 4 && all_digits(text)) {
    say_date(text, "y", out);
  } else if (kind == "telephone") {
    say_telephone(token, text, out);
  } else if (kind == "address") {
    say_address(token, text, out);
  }
}

} // namespace enus_text

using namespace enus_text;

// Each wrapper runs one reader through words_of, which turns its collected words into a value list
// for the caller.
val *enus_say_as(item *token, const char *text) { return words_of<say_as>(token, text); }

val *enus_say_address(item *token, const char *text) { return words_of<say_address>(token, text); }

val *enus_say_telephone(item *token, const char *text) { return words_of<say_telephone>(token, text); }

val *enus_us_state(item *token, const char *text) { return words_of<us_state>(token, text); }

val *enus_street_word(item *token, const char *text) { return words_of<street_word>(token, text); }

val *enus_canadian_province(item *token, const char *text) {
  return words_of<canadian_province>(token, text);
}

// True for the first half of a Canadian postcode: this token has no punctuation and is
// letter-digit-letter, and the next token is digit-letter-digit. For example, "K1A" followed by
// "0B1" gives 1. The next token's punctuation is not checked.
int enus_is_canadian_postcode(const item *token) {
  if (token == nullptr || !punc_of(token).empty())
    return 0;
  const item *next = itm_next(token);
  if (next == nullptr)
    return 0;
  std::string first = name_of(token), second = name_of(next);
  auto shaped = [](const std::string &s, bool letter_first) {
    if (s.size() != 3)
      return false;
    for (int i = 0; i < 3; i++) {
      // want_letter alternates by position: with letter_first set, positions 0 and 2 need letters
      // and position 1 a digit; with it clear, the pattern is reversed.
      bool want_letter = (i % 2 == 0) == letter_first;
      if (want_letter ? !is_ascii_letter(s[i]) : !is_digit(s[i]))
        return false;
    }
    return true;
  };
  return shaped(first, true) && shaped(second, false) ? 1 : 0;
}

val *enus_zip_code(const char *text) { return words_of<zip_code>(text); }

// Same house-number reading as say_address, but line-end commas are added only when digits
// produced words.
val *enus_house_number(item *token, const char *text) {
  Words out;
  if (all_digits(text))
    house_digits(text, out);
  if (!out.empty()) {
    enus_line_end_comma(token);
    enus_line_end_comma(itm_prev(token));
  }
  return to_value(out);
}

val *enus_unit_number(item *token, const char *text) { return words_of<unit_number>(token, text); }

val *enus_number_sign(item *token, const char *text) { return words_of<number_sign>(token, text); }

// Appends "," to a token's punctuation when the next token's whitespace contains a newline or
// carriage return. For example, "." becomes ".,". A null token, a last token, or punctuation
// already ending in a comma is left as it is, so repeated calls add only one comma.
void enus_line_end_comma(item *token) {
  if (token == nullptr)
    return;
  const item *next = itm_next(token);
  if (next == nullptr)
    return;
  std::string whitespace = feature_or_empty(next, "whitespace");
  if (whitespace.find_first_of("\n\r") == std::string::npos)
    return;
  std::string punc = punc_of(token);
  if (!punc.empty() && punc.back() == ',')
    return;
  set_punc(token, punc + ",");
}

// Removes one trailing comma from the previous token's punctuation, keeping anything before it:
// ".," becomes ".". A first token is left alone.
void enus_drop_prev_comma(item *token) {
  item *prev = itm_prev(token);
  if (prev == nullptr)
    return;
  std::string punc = punc_of(prev);
  if (!punc.empty() && punc.back() == ',')
    set_punc(prev, std::string_view(punc).substr(0, punc.size() - 1));
}

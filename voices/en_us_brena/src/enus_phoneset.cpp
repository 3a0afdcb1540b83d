// Constant language data: the phone set "x-tavro-us", the phone-to-X-SAMPA
// rules and the word classes behind "gpos".
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "enus.h"

namespace {

// -- Phone set -----------------------------------------------------------------------

constexpr const char *kFeatureNames[] = {"vc",   "cvox",  "vlng",   "vheight", "vfront",
                                         "vrnd", "ctype", "cplace", nullptr};
// Must equal the number of names before the nullptr that ends kFeatureNames, and the length of
// every row string in kPhones, since make_rows reads exactly this many characters of each row.
constexpr int kFeatureCount = 8;

// The distinct feature values; each is one character, so a phone's row is
// written below as eight characters.
constexpr char kValueChars[] = "+l3-0s12darpfnbvg";
// The size less one leaves out the string's closing NUL, giving 17 values; a value's position in
// this string is the index stored for it in the phone rows.
constexpr int kValueCount = sizeof kValueChars - 1;

// Builds a string val that points at kValueTexts[k]; the macro expands where it is used, after
// kValueTexts is declared, and the const_cast only matches the non-const pointer field, since the
// text is a string literal.
#define ENUS_VALUE(k)                                                                                        \
  {                                                                                                          \
    .atom = { VAL_STRING, -1, {.ptr = const_cast<char *>(kValueTexts[k])} }                                  \
  }
// Must stay in the same order as kValueChars, because text k is what index k stands for; each text
// is its character written as a string.
constexpr const char *kValueTexts[kValueCount] = {"+", "l", "3", "-", "0", "s", "1", "2", "d",
                                                  "a", "r", "p", "f", "n", "b", "v", "g"};
val g_values[kValueCount] = {ENUS_VALUE(0),  ENUS_VALUE(1),  ENUS_VALUE(2),  ENUS_VALUE(3),  ENUS_VALUE(4),
                             ENUS_VALUE(5),  ENUS_VALUE(6),  ENUS_VALUE(7),  ENUS_VALUE(8),  ENUS_VALUE(9),
                             ENUS_VALUE(10), ENUS_VALUE(11), ENUS_VALUE(12), ENUS_VALUE(13), ENUS_VALUE(14),
                             ENUS_VALUE(15), ENUS_VALUE(16)};
#undef ENUS_VALUE
// The phone set takes pointers rather than vals, and each index in a row selects one of these,
// e.g. index 1 gives the value "l".
val *const g_value_ptrs[kValueCount] = {
    &g_values[0],  &g_values[1],  &g_values[2],  &g_values[3],  &g_values[4],  &g_values[5],
    &g_values[6],  &g_values[7],  &g_values[8],  &g_values[9],  &g_values[10], &g_values[11],
    &g_values[12], &g_values[13], &g_values[14], &g_values[15], &g_values[16]};

struct PhoneRow {
  // Names are compared bytewise, so a new phone must go in sorted position.
  const char *name;
  const char *values; // vc cvox vlng vheight vfront vrnd ctype cplace
};

// In byte order of the names, so lookups bisect.
constexpr PhoneRow kPhones[] = {
    {"aa", "+0l33-00"},  {"ae", "+0s31-00"},  {"ah", "+0s22-00"}, {"ao", "+0l23+00"},  {"aw", "+0d31+00"},
    {"ax", "+0a22-00"},  {"ay", "+0d31-00"},  {"b", "-+0000pl"},  {"ch", "--0000aa"},  {"d", "-+0000pa"},
    {"dh", "-+0000fd"},  {"eax", "+0d21-00"}, {"eh", "+0s21-00"}, {"er", "+0a22-00"},  {"ey", "+0d21-00"},
    {"f", "--0000fb"},   {"g", "-+0000pv"},   {"hh", "--0000fg"}, {"iax", "+0d11-00"}, {"ih", "+0s11-00"},
    {"iy", "+0l11-00"},  {"j", "-+0000gp"},   {"jh", "-+0000aa"}, {"k", "--0000pv"},   {"l", "-+0000la"},
    {"ll", "-+0000la"},  {"lx", "-+0000la"},  {"m", "-+0000nl"},  {"mx", "-+0000nl"},  {"n", "-+0000na"},
    {"ng", "-+0000nv"},  {"nx", "-+0000na"},  {"ow", "+0d23+00"}, {"oy", "+0d23+00"},  {"p", "--0000pl"},
    {"pau", "00000000"}, {"r", "-+0000ga"},   {"s", "--0000fa"},  {"sh", "--0000fa"},  {"t", "--0000pa"},
    {"th", "--0000fd"},  {"uax", "+0d22+00"}, {"uh", "+0s13+00"}, {"uw", "+0l13+00"},  {"v", "-+0000fb"},
    {"w", "-+0000gl"},   {"z", "-+0000fa"},   {"zh", "-+0000fa"},
};
// Adding or removing a phone changes this count, so the assertion below, and the X-SAMPA rule
// count further down, must be updated to match.
constexpr int kPhoneCount = sizeof kPhones / sizeof kPhones[0];
static_assert(kPhoneCount == 48);

// Linear search over the 17 characters, e.g. 'l' gives 1 and '0' gives 4; a character outside the
// set gives -1, which rows_valid turns into a build error.
constexpr int value_index(char c) {
  for (int k = 0; k < kValueCount; k++) {
    if (kValueChars[k] == c)
      return k;
  }
  return -1;
}

// Converts each row string into feature indices at compile time, e.g. "aa" with "+0l33-00" becomes
// {0, 4, 1, 2, 2, 3, 4, 4}.
constexpr auto make_rows() {
  // Zero-initialised so that the array can be built in a constant expression before every cell is
  // written.
  std::array<std::array<std::int32_t, kFeatureCount>, kPhoneCount> rows{};
  for (int p = 0; p < kPhoneCount; p++) {
    for (int f = 0; f < kFeatureCount; f++)
      rows[p][f] = value_index(kPhones[p].values[f]);
  }
  return rows;
}
constexpr auto kRows = make_rows();

// Rejects any row character missing from kValueChars; without this a -1 would reach the phone set
// as an index.
constexpr bool rows_valid() {
  for (const auto &row : kRows) {
    for (std::int32_t v : row) {
      if (v < 0)
        return false;
    }
  }
  return true;
}
static_assert(rows_valid(), "every phone value is one of the set's values");

// Expands the index pack into one pointer per row, because the phone set takes a table of row
// pointers; kRows has static storage, so its data() addresses are constants.
template <std::size_t... I> constexpr auto row_pointers(std::index_sequence<I...>) {
  return std::array<const std::int32_t *, sizeof...(I)>{kRows[I].data()...};
}
constexpr auto kRowPointers = row_pointers(std::make_index_sequence<kPhoneCount>{});

// Names come out in the same order as the rows, so position p in both tables describes the same
// phone.
template <std::size_t... I> constexpr auto phone_names(std::index_sequence<I...>) {
  return std::array<const char *, sizeof...(I)>{kPhones[I].name...};
}
constexpr auto kPhoneNames = phone_names(std::make_index_sequence<kPhoneCount>{});

// Positional initialiser, so the order must match the phoneset fields: set name, features, values,
// phone names, the phone "pau", phone count, rows and a final 1.
const phoneset g_phoneset = {
    "x-tavro-us", kFeatureNames, g_value_ptrs, kPhoneNames.data(), "pau", kPhoneCount, kRowPointers.data(), 1,
};

// -- Phone-to-X-SAMPA rules --------------------------------------------------------

// Every rule rewrites one bracketed phone without context.
const NotationSet kNoContext[] = {nullptr};

// String literal joining wraps the phone in brackets, e.g. ENUS_RULE("ch", "tS") gives the pattern
// "[ch]" with no left or right context.
#define ENUS_RULE(phone, xsampa)                                                                             \
  { kNoContext, "[" phone "]", kNoContext, xsampa }
// Ends in an all-null entry that marks the end of the table; "r\\" is one backslash in the X-SAMPA
// text.
const NotationRule g_xsampa_rules[] = {
    ENUS_RULE("aa", "A"),    ENUS_RULE("ae", "{"),    ENUS_RULE("ah", "V"),
    ENUS_RULE("ao", "O"),    ENUS_RULE("aw", "aU"),   ENUS_RULE("ax", "@"),
    ENUS_RULE("ay", "aI"),   ENUS_RULE("b", "b"),     ENUS_RULE("ch", "tS"),
    ENUS_RULE("d", "d"),     ENUS_RULE("dh", "D"),    ENUS_RULE("eax", "E@`"),
    ENUS_RULE("eh", "E"),    ENUS_RULE("er", "3`"),   ENUS_RULE("ey", "eI"),
    ENUS_RULE("f", "f"),     ENUS_RULE("g", "g"),     ENUS_RULE("hh", "h"),
    ENUS_RULE("iax", "I@`"), ENUS_RULE("ih", "I"),    ENUS_RULE("iy", "i"),
    ENUS_RULE("j", "j"),     ENUS_RULE("jh", "dZ"),   ENUS_RULE("k", "k"),
    ENUS_RULE("l", "l"),     ENUS_RULE("ll", "5"),    ENUS_RULE("lx", "l="),
    ENUS_RULE("m", "m"),     ENUS_RULE("mx", "m="),   ENUS_RULE("n", "n"),
    ENUS_RULE("ng", "N"),    ENUS_RULE("nx", "n="),   ENUS_RULE("ow", "oU"),
    ENUS_RULE("oy", "OI"),   ENUS_RULE("p", "p"),     ENUS_RULE("r", "r\\"),
    ENUS_RULE("s", "s"),     ENUS_RULE("sh", "S"),    ENUS_RULE("t", "t"),
    ENUS_RULE("th", "T"),    ENUS_RULE("uax", "U@`"), ENUS_RULE("uh", "U"),
    ENUS_RULE("uw", "u"),    ENUS_RULE("v", "v"),     ENUS_RULE("w", "w"),
    ENUS_RULE("z", "z"),     ENUS_RULE("zh", "Z"),    {nullptr, nullptr, nullptr, nullptr},
};
#undef ENUS_RULE
// One rule for each phone except "pau", plus the closing entry, so 47 + 1 = 48.
static_assert(sizeof g_xsampa_rules / sizeof g_xsampa_rules[0] == 48, "47 rules and the end");

// -- Word classes ---------------------------------------------------------------------

const char *const kIn[] = {"about", "across", "afore",  "after",   "against", "among",   "amongst", "as",
                           "at",    "atop",   "before", "beside",  "besides", "between", "by",      "down",
                           "for",   "from",   "in",     "into",    "of",      "on",      "onto",    "over",
                           "per",   "than",   "that",   "through", "thru",    "under",   "until",   "unto",
                           "up",    "via",    "while",  "with",    "without", nullptr};
// Each list ends in nullptr, which is where class_words stops reading it.
const char *const kTo[] = {"to", nullptr};
const char *const kDet[] = {"a",      "all",   "an",    "another", "any",  "both", "each",
                            "either", "every", "many",  "neither", "no",   "some", "the",
                            "these",  "this",  "those", "yon",     nullptr};
const char *const kMd[] = {"'d",       "'ll",      "can",     "can't",    "cannot",    "could",   "couldn't",
                           "may",      "mayn't",   "might",   "mightn't", "must",      "mustn't", "ought",
                           "oughtn't", "shall",    "shan't",  "should",   "shouldn't", "will",    "won't",
                           "would",    "wouldn't", "wouldst", nullptr};
const char *const kCc[] = {"and", "because", "but", "if", "nor", "or", "plus", "yet", nullptr};
const char *const kWp[] = {"how",   "what",    "when", "whence", "where", "whereby", "wherein",
                           "which", "whither", "who",  "whom",   "whose", "why",     nullptr};
const char *const kPps[] = {"he",      "hers",      "herself", "him",      "himself",    "i",
                            "it",      "itself",    "me",      "mine",     "myself",     "oneself",
                            "ours",    "ourselves", "she",     "theirs",   "them",       "themselves",
                            "they",    "thine",     "thou",    "us",       "we",         "ye",
                            "yerself", "you",       "yours",   "yourself", "yourselves", nullptr};
const char *const kPpsPoss[] = {"her", "his", "its", "my", "our", "their", "thy", "your", nullptr};
const char *const kAux[] = {"'m",  "'re",  "'ve", "am",  "are",  "be",   "had",
                            "has", "have", "is",  "was", "were", nullptr};

struct WordClass {
  const char *name;
  const char *const *words;
};
// A class's position here is the number that enus_word_class returns and that enus_word_class_name
// maps back to this name, e.g. 2 is "det".
const WordClass kClasses[kEnusWordClasses] = {{"in", kIn},   {"to", kTo},        {"det", kDet},
                                              {"md", kMd},   {"cc", kCc},        {"wp", kWp},
                                              {"pps", kPps}, {"pps$", kPpsPoss}, {"aux", kAux}};

// Every class word with its class, in byte order of the words, for
// bisection; a word in several lists keeps its first class.
struct ClassWord {
  const char *word;
  // Index into kClasses.
  int k;
};

// Built on the first call as a function-local static, whose initialisation C++ guarantees happens
// once even across threads; later calls reuse it.
const std::vector<ClassWord> &class_words() {
  static const std::vector<ClassWord> words = [] {
    std::vector<ClassWord> all;
    // Classes are visited in ascending k, so for a repeated word the lowest class is pushed first.
    for (int k = 0; k < kEnusWordClasses; k++) {
      for (const char *const *w = kClasses[k].words; *w != nullptr; w++)
        all.push_back({*w, k});
    }
    // A stable sort keeps equal words in that push order; an unstable sort could keep a later
    // class for a word found in several lists.
    std::stable_sort(all.begin(), all.end(),
                     [](const ClassWord &a, const ClassWord &b) { return std::strcmp(a.word, b.word) < 0; });
    // std::unique keeps the first of each run of equal words, which is the lowest class, and erase
    // removes the leftover tail.
    all.erase(
        std::unique(all.begin(), all.end(),
                    [](const ClassWord &a, const ClassWord &b) { return std::strcmp(a.word, b.word) == 0; }),
        all.end());
    return all;
  }();
  return words;
}

} // namespace

// Points at static data that lives for the whole program.
const phoneset *enus_phoneset() { return &g_phoneset; }

const NotationRule *enus_xsampa_rules() { return g_xsampa_rules; }

// Matching is exact and case-sensitive, and every list is lower case, so "the" gives 2 while "The"
// gives -1.
int enus_word_class(const char *text) {
  if (text == nullptr)
    return -1;
  const std::vector<ClassWord> &words = class_words();
  // The comparator takes the element first and the text second, as lower_bound requires; bisection
  // relies on the byte order set up in class_words.
  auto at = std::lower_bound(words.begin(), words.end(), text,
                             [](const ClassWord &w, const char *t) { return std::strcmp(w.word, t) < 0; });
  // lower_bound only finds the first word not less than the text, so equality is checked again:
  // "th" lands on "than" and gives -1.
  return at != words.end() && std::strcmp(at->word, text) == 0 ? at->k : -1;
}

// Every k outside the class range, including the -1 that enus_word_class returns for an unlisted
// word, is named "content".
const char *enus_word_class_name(int k) {
  if (k < 0 || k >= kEnusWordClasses)
    return "content";
  return kClasses[k].name;
}

// IPA and NT-SAMPA to X-SAMPA, and the phoneme alphabets of documents and
// lexicons.
#include "tavro/sdk/phonetic_alphabet.h"

#include <cstring>

#include "tavro/core/darray.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/lang_tag.h"
#include "tavro/sdk/otext.h"

namespace {

// Rule sets, named by the first language that uses them.
const NtsampaRule kBaq[] = {
    {"d'", "J\\"},  {"jj", "j\\"},  {"rr", "r"},  {"t'", "c"}, {"tS", "tS"},
    {"tX", "ts_m"}, {"ts", "ts_a"}, {"*", "\""},  {"A", "a"},  {"M", "m"},
    {"X", "s_m"},   {"r", "4"},     {"s", "s_a"}, {"|", "."},  {nullptr, nullptr},
}; // 14
// Rules are tried in listed order at each position and the first whose NT-SAMPA text matches wins.
// So where two rules match at the same spot, the one listed first decides: "rr" before "r" turns
// "rr" into "r" rather than "44". Like every table here, this one maps "*" to "\"" and "|" to ".".
const NtsampaRule kCat[] = {
    {"dZ", "dZ"}, {"jj", "j\\"}, {"rr", "r"}, {"tS", "tS"}, {"*", "\""},
    {"2", "@"},   {"c", "k"},    {"r", "4"},  {"|", "."},   {nullptr, nullptr},
}; // 9
// "i:" must stay ahead of "i": listed the other way, "i:" would come out as "I:". The same holds
// for "e:" before "e" and "u:" before "u".
const NtsampaRule kCze[] = {
    {"a_u", "aw"}, {"d_Z", "dZ"}, {"d_z", "dz"},  {"e_u", "ew"},  {"o_u", "ow"},
    {"t_S", "tS"}, {"t_s", "ts"}, {"J\\", "J\\"}, {"P\\", "r_r"}, {"Q\\", "r_r_0"},
    {"a:", "a:"},  {"e:", "E:"},  {"h\\", "h\\"}, {"i:", "i:"},   {"l=", "l="},
    {"m=", "m="},  {"o:", "o:"},  {"r=", "r="},   {"u:", "u:"},   {"*", "\""},
    {"e", "E"},    {"i", "I"},    {"u", "U"},     {"|", "."},     {nullptr, nullptr},
}; // 24
// "Q:" and "Q" both give "V", so their order does not change output, but "a" becomes "{" while
// "A:" is a separate, case-sensitive rule.
const NtsampaRule kDan[] = {
    {"2:", "2:"}, {"9:", "9:"}, {"A:", "A:"}, {"E:", "E:"}, {"O:", "O:"}, {"Q:", "V:"},
    {"e:", "e:"}, {"i:", "i:"}, {"o:", "o:"}, {"u:", "u:"}, {"y:", "Y:"}, {"{:", "{:"},
    {"*", "\""},  {"C", "s\\"}, {"Q", "V"},   {"a", "{"},   {"|", "."},   {nullptr, nullptr},
}; // 17
// Dutch and Flemish rows both point at this table, so a change here alters both.
const NtsampaRule kDut[] = {
    {"9:", "9:"}, {"9y", "9y"}, {"@l", "l="}, {"@m", "m="}, {"@n", "n="}, {"Au", "Vu"},       {"A~", "A~"},
    {"E:", "E:"}, {"Ei", "Ei"}, {"E~", "E~"}, {"O:", "O:"}, {"Oj", "Oi"}, {"O~", "O~"},       {"Y~", "9~"},
    {"aj", "ai"}, {"ew", "eu"}, {"iw", "iw"}, {"nj", "J"},  {"oj", "oi"}, {"tj", "t'"},       {"ts", "ts"},
    {"uj", "ui"}, {"yw", "yw"}, {"*", "\""},  {"r", "R"},   {"|", "."},   {nullptr, nullptr},
}; // 26
// Traced: "tSe" gives "tS" then "e" becomes "eI", so the result is "tSeI".
const NtsampaRule kEng[] = {
    {"@r", "3`"}, {"OI", "OI"}, {"aI", "aI"}, {"aU", "aU"}, {"dZ", "dZ"}, {"tS", "tS"},
    {"*", "\""},  {"J", "dZ"},  {"e", "eI"},  {"r", "r\\"}, {"|", "."},   {nullptr, nullptr},
}; // 11
// "e@" must precede "e": the other way, "e@" would become "eI@".
const NtsampaRule kAue[] = {
    {"I@", "I@"}, {"OI", "OI"}, {"U@", "U@"}, {"aI", "aI"}, {"aU", "aU"},       {"dZ", "dZ"}, {"e@", "e@"},
    {"tS", "tS"}, {"*", "\""},  {"3", "3:"},  {"A", "A:"},  {"O", "O:"},        {"c", "Q"},   {"e", "eI"},
    {"i", "i:"},  {"o", "@U"},  {"u", "u:"},  {"|", "."},   {nullptr, nullptr},
}; // 18
// "rr" listed ahead of "r" keeps a trill as "r" instead of two "r_a".
const NtsampaRule kSae[] = {
    {"9y", "9y"}, {"@U", "@U"}, {"@i", "@i"}, {"A:", "A:"}, {"E:", "E:"},       {"I@", "I@"}, {"O:", "O:"},
    {"OI", "OI"}, {"U@", "U@"}, {"Yi", "9i"}, {"Yu", "9u"}, {"aI", "aI"},       {"aU", "aU"}, {"dZ", "dZ"},
    {"e@", "e@"}, {"eI", "eI"}, {"ew", "ew"}, {"i:", "i:"}, {"rr", "r"},        {"tS", "tS"}, {"u:", "u:"},
    {"*", "\""},  {"3", "3:"},  {"r", "r_a"}, {"|", "."},   {nullptr, nullptr},
}; // 25
// The Irish and UK English rows share this table.
const NtsampaRule kIre[] = {
    {"=l", "l="}, {"=m", "m="}, {"=n", "n="}, {"@U", "@U"}, {"I@", "I@"}, {"OI", "OI"},       {"U@", "U@"},
    {"aI", "aI"}, {"aU", "aU"}, {"dZ", "dZ"}, {"e@", "e@"}, {"eI", "eI"}, {"tS", "tS"},       {"*", "\""},
    {"3", "3:"},  {"A", "A:"},  {"O", "O:"},  {"i", "i:"},  {"|", "."},   {nullptr, nullptr},
}; // 19
// The "v" rule turns every unmatched "v" into "P", and "a" into "A" unless a longer "A" or "{"
// rule consumed it first.
const NtsampaRule kFin[] = {
    {"2:", "2:"}, {"2i", "2i"}, {"2y", "2y"}, {"A:", "A:"}, {"Ai", "Ai"},       {"Au", "Au"}, {"O:", "O:"},
    {"Oi", "Oi"}, {"Ou", "Ou"}, {"e:", "e:"}, {"ei", "ei"}, {"eu", "eu"},       {"ey", "ey"}, {"i:", "i:"},
    {"ie", "ie"}, {"iu", "iu"}, {"iy", "iy"}, {"u:", "u:"}, {"uO", "uO"},       {"ui", "ui"}, {"y2", "y2"},
    {"y:", "y:"}, {"yi", "yi"}, {"{:", "{:"}, {"{i", "{i"}, {"{y", "{y"},       {"*", "\""},  {"H", "h"},
    {"W", "w"},   {"a", "A"},   {"v", "P"},   {"|", "."},   {nullptr, nullptr},
}; // 32
// Five French rows (BFR, CFR, FRE, LFR, SFR) share this table.
const NtsampaRule kBfr[] = {
    {"9~", "9~"}, {"@U", "@U"}, {"Au", "aU"}, {"E:", "E:"}, {"I@", "I@"}, {"U@", "U@"},       {"a:", "a:"},
    {"aI", "aI"}, {"aU", "aU"}, {"a~", "A~"}, {"e:", "e:"}, {"e~", "E~"}, {"i:", "i:"},       {"o:", "o:"},
    {"o~", "O~"}, {"u:", "u:"}, {"*", "\""},  {"R", "R\\"}, {"|", "."},   {nullptr, nullptr},
}; // 19
// Five German rows share this table, and "r" maps to "R".
const NtsampaRule kBgr[] = {
    {"2:", "2:"}, {"6^", "6_^"}, {"=l", "l="}, {"=m", "m="}, {"=n", "n="},       {"@U", "@U"},
    {"E:", "E:"}, {"EI", "EI"},  {"EU", "EU"}, {"I@", "I@"}, {"OY", "OY"},       {"a:", "a:"},
    {"aI", "aI"}, {"aU", "aU"},  {"dZ", "dZ"}, {"e:", "e:"}, {"eI", "eI"},       {"i:", "i:"},
    {"o:", "o:"}, {"pf", "pf"},  {"tS", "tS"}, {"ts", "ts"}, {"u:", "u:"},       {"u@", "u@"},
    {"y:", "y:"}, {"*", "\""},   {"r", "R"},   {"|", "."},   {nullptr, nullptr},
}; // 28
// Apart from "*" and "|", every rule here maps its text to itself, so only stress and syllable
// marks change in output.
const NtsampaRule kIta[] = {
    {"ddZ", "ddZ"}, {"ttS", "ttS"},     {"tts", "tts"}, {"JJ", "JJ"}, {"LL", "LL"}, {"SS", "SS"},
    {"bb", "bb"},   {"dZ", "dZ"},       {"dd", "dd"},   {"dz", "dz"}, {"ff", "ff"}, {"gg", "gg"},
    {"kk", "kk"},   {"ll", "ll"},       {"mm", "mm"},   {"nn", "nn"}, {"pp", "pp"}, {"rr", "rr"},
    {"ss", "ss"},   {"tS", "tS"},       {"ts", "ts"},   {"tt", "tt"}, {"vv", "vv"}, {"*", "\""},
    {"|", "."},     {nullptr, nullptr},
}; // 25
// "e:" and "i:" precede "e" and "i", which would otherwise give "E:" and "I:".
const NtsampaRule kNor[] = {
    {"rl=", "l`="},     {"rn=", "n`="}, {"\"\"", "\""}, {"2:", "2:"}, {"2y", "2Y"}, {"A:", "A:"},
    {"Ai", "AI"},       {"A}", "{}"},   {"O:", "O:"},   {"Oy", "OY"}, {"e:", "e:"}, {"i:", "i:"},
    {"l=", "l="},       {"n=", "n="},   {"rd", "d`"},   {"rl", "l`"}, {"rn", "n`"}, {"rt", "t`"},
    {"u:", "u:"},       {"y:", "y:"},   {"{:", "{:"},   {"{i", "{I"}, {"}:", "}:"}, {"}i", "}I"},
    {"*", "\""},        {"e", "E"},     {"i", "I"},     {"r", "4"},   {"y", "Y"},   {"|", "."},
    {nullptr, nullptr},
}; // 30
// The shortest table: only "W", "*" and "|" change anything.
const NtsampaRule kPor[] = {
    {"*", "\""},
    {"W", "5"},
    {"|", "."},
    {nullptr, nullptr},
}; // 3
// "r" becomes "4"; "dZ" and "tS" pass through unchanged.
const NtsampaRule kBra[] = {
    {"dZ", "dZ"}, {"tS", "tS"}, {"*", "\""}, {"r", "4"}, {"|", "."}, {nullptr, nullptr},
}; // 5
// "rr" must precede "r", else "rr" would give "44".
const NtsampaRule kSpa[] = {
    {"jj", "j\\"}, {"rr", "r"}, {"tS", "tS"}, {"*", "\""}, {"r", "4"}, {"|", "."}, {nullptr, nullptr},
}; // 6
// "r=", "rr" and "sr" all sit ahead of "r", which alone gives "4".
const NtsampaRule kAsp[] = {
    {"dZ", "J\\j\\"}, {"jj", "j\\"}, {"r=", "3"},  {"rr", "r"}, {"sr", "s"}, {"tS", "tS"}, {"*", "\""},
    {"G", "M\\"},     {"R", "r"},    {"W", "w_r"}, {"X", "C"},  {"r", "4"},  {"|", "."},   {nullptr, nullptr},
}; // 13
// "u:" precedes "u", which becomes "8"; reversed, "u:" would give "8:".
const NtsampaRule kSwe[] = {
    {"rt_h", "t`_h"}, {"e:u", "e:u"}, {"k_h", "k_h"},     {"p_h", "p_h"}, {"t_h", "t_h"}, {"\"\"", "\""},
    {"2:", "2:"},     {"9:", "9:"},   {"A:", "A:"},       {"E:", "E:"},   {"au", "au"},   {"e:", "e:"},
    {"i:", "i:"},     {"o:", "o:"},   {"rd", "d`"},       {"rl", "l`"},   {"rn", "n`"},   {"rs", "s`"},
    {"rt", "t`"},     {"u:", "u:"},   {"y:", "y:"},       {"{:", "{:"},   {"}:", "}:"},   {"*", "\""},
    {"u", "8"},       {"|", "."},     {nullptr, nullptr},
}; // 26
// "a:" and "a}" precede "a", so "a}" stays "a}" rather than becoming "A}".
const NtsampaRule kFsw[] = {
    {"e:}", "e:}"}, {"2:", "2:"}, {"9:", "9:"}, {"a:", "A:"}, {"a}", "a}"},       {"e:", "e:"},
    {"i:", "i:"},   {"o:", "o:"}, {"tS", "tS"}, {"u:", "u:"}, {"y:", "y:"},       {"{:", "{:"},
    {"}:", "}:"},   {"*", "\""},  {"a", "A"},   {"|", "."},   {nullptr, nullptr},
}; // 16

} // namespace

// A row's position is the number packed into NT-SAMPA alphabet codes and stored for later
// conversion, and row 0 is the fallback in both ntsampa_pick_language and ntsampa_to_xsampa.
// Reordering rows therefore changes existing codes and the fallback. Example: GER is row 18.
const NtsampaLanguage kNtsampaLanguages[kNtsampaLanguageCount] = {
    {"BAQ", "eu", kBaq},    {"CAT", "ca", kCat},    {"CZE", "cs", kCze},    {"DAN", "da", kDan},
    {"DUT", "nl-NL", kDut}, {"FLM", "nl-BE", kDut}, {"ENG", "en-US", kEng}, {"AUE", "en-AU", kAue},
    {"SAE", "en-ZA", kSae}, {"IRE", "en-IE", kIre}, {"UKE", "en-UK", kIre}, {"FIN", "fi", kFin},
    {"BFR", "fr-BE", kBfr}, {"CFR", "fr-CA", kBfr}, {"FRE", "fr", kBfr},    {"LFR", "fr-LU", kBfr},
    {"SFR", "fr-CH", kBfr}, {"BGR", "de-BE", kBgr}, {"GER", "de", kBgr},    {"LGR", "de-LU", kBgr},
    {"LIE", "de-LI", kBgr}, {"SGR", "de-CH", kBgr}, {"ITA", "it", kIta},    {"SIT", "it-CH", kIta},
    {"NOR", "no", kNor},    {"POR", "pt", kPor},    {"BRA", "pt-BR", kBra}, {"SPA", "es", kSpa},
    {"ASP", "es-US", kAsp}, {"SWE", "sv", kSwe},    {"FSW", "sv-FI", kFsw},
};

// Searched from the start: the first entry of a code point wins.
const IpaEntry kIpaTable[] = {
    {0x0027, "\""},     {0x02C7, "_/"},    {0x0301, "_H"},   {0x0306, "_X"},   {0x032A, "_d"},
    {0x030C, "_R"},     {0x032C, "_v"},    {0x0302, "_F"},   {0x0308, "_\""},  {0x0324, "_t"},
    {0x030B, "_T"},     {0x030F, "_B"},    {0x031E, "_o"},   {0x0300, "_L"},   {0x1DC8, "_R_F"},
    {0x1DC5, "_B_L"},   {0x032F, "_^"},    {0x033A, "_a"},   {0x031A, "_}"},   {0x031C, "_c"},
    {0x0318, "_A"},     {0x0304, "_M"},    {0x1DC4, "_H_T"}, {0x0320, "_-"},   {0x031F, "_+"},
    {0x0322, "`"},      {0x0339, "_O"},    {0x0319, "_q"},   {0x0325, "_0"},   {0x033C, "_N"},
    {0x033B, "_m"},     {0x0303, "~"},     {0x0330, "_k"},   {0x0334, "_e"},   {0x031D, "_r"},
    {0x0329, "="},      {0x033D, "_x"},    {0x2016, "||"},   {0x2193, "!"},    {0x002E, "."},
    {0x03B2, "B"},      {0x03C7, "X"},     {0x03B4, "D"},    {0x03B5, "E"},    {0x03B8, "T"},
    {0x01C2, "=\\"},    {0x0298, "O\\"},   {0x01C0, "|\\"},  {0x0294, "?"},    {0x02A1, ">\\"},
    {0x01C1, "|\\|\\"}, {0x0295, "?\\"},   {0x01C3, "!\\"},  {0x02A2, "<\\"},  {0x0299, "B\\"},
    {0x0262, "G\\"},    {0x029B, "G\\_<"}, {0x029C, "H\\"},  {0x026A, "I"},    {0x0281, "R"},
    {0x029F, "L\\"},    {0x0274, "N\\"},   {0x0276, "&"},    {0x0280, "R\\"},  {0x028F, "Y"},
    {0x1D7B, "I\\"},    {0x0061, "a"},     {0x00E6, "{"},    {0x0251, "A"},    {0x0062, "b"},
    {0x0275, "8"},      {0x0253, "b_<"},   {0x0063, "c"},    {0x025E, "3\\"},  {0x00E7, "C"},
    {0x0255, "s\\"},    {0x0064, "d"},     {0x02A4, "dZ"},   {0x025F, "J\\"},  {0x0284, "J\\_<"},
    {0x0257, "d_<"},    {0x0256, "d`"},    {0x02A3, "dz"},   {0x02A5, "dz\\"}, {0x0065, "e"},
    {0x014B, "N"},      {0x0283, "S"},     {0x00F0, "D"},    {0x0292, "Z"},    {0x0066, "f"},
    {0x0067, "g"},      {0x0263, "G"},     {0x0260, "g_<"},  {0x0068, "h"},    {0x0267, "x\\"},
    {0x0266, "h\\"},    {0x0127, "X\\"},   {0x0069, "i"},    {0x0268, "1"},    {0x006A, "j"},
    {0x029D, "j\\"},    {0x006B, "k"},     {0x006C, "l"},    {0x026E, "K\\"},  {0x026C, "K"},
    {0x026B, "5"},      {0x026D, "l`"},    {0x006D, "m"},    {0x0271, "F"},    {0x006E, "n"},
    {0x0272, "J"},      {0x0273, "n`"},    {0x006F, "o"},    {0x025B, "E"},    {0x0254, "O"},
    {0x00F8, "2"},      {0x0070, "p"},     {0x0278, "p\\"},  {0x0071, "q"},    {0x0072, "r"},
    {0x0264, "7"},      {0x0258, "@\\"},   {0x025C, "3"},    {0x025D, "3`"},   {0x027E, "4"},
    {0x027D, "r`"},     {0x0073, "s"},     {0x0259, "@"},    {0x025A, "@`"},   {0x0261, "g"},
    {0x0282, "s`"},     {0x0074, "t"},     {0x02A8, "ts\\"}, {0x02A7, "tS"},   {0x02A6, "ts"},
    {0x0250, "6"},      {0x0252, "Q"},     {0x0265, "H"},    {0x026F, "M"},    {0x0270, "M\\"},
    {0x0279, "r\\"},    {0x027B, "r\\`"},  {0x027A, "l\\"},  {0x028C, "V"},    {0x028D, "W"},
    {0x028E, "L"},      {0x0288, "t`"},    {0x0075, "u"},    {0x0289, "}"},    {0x028A, "U"},
    {0x1D7F, "U\\"},    {0x0076, "v"},     {0x028B, "P"},    {0x028B, "v\\"},  {0x2C71, "v"},
    {0x0077, "w"},      {0x0078, "x"},     {0x0079, "y"},    {0x007A, "z"},    {0x0291, "z\\"},
    {0x0290, "z`"},     {0x0153, "9"},     {0x02BC, "_>"},   {0x02C6, "_\\"},  {0x02D1, ":\\"},
    {0x02CC, "%"},      {0x02DE, "`"},     {0x02E0, "_G"},   {0x02B0, "_h"},   {0x02B2, "'"},
    {0x02E1, "_l"},     {0x02E4, "_?\\"},  {0x02B7, "_w"},   {0x02D0, ":"},    {0x02C8, "\""},
    {0x2197, "<R>"},    {0x003F, "?"},     {0x2019, "\""},   {0x2198, "<F>"},  {0x207F, "_n"},
    {0x203F, "-\\"},    {0x2191, "^"},     {0x007C, "|"},    {0, nullptr},
};

// Picks an NT-SAMPA row for a language tag using lang_tag_match's grade. The first row graded 4
// returns at once; otherwise the first row graded 1 is kept. When neither occurs, row 0 is used,
// so the result is always a valid row index.
int ntsampa_pick_language(const char *tag) {
  int same_language = -1;
  for (int i = 0; i < kNtsampaLanguageCount; ++i) {
    int grade = lang_tag_match(kNtsampaLanguages[i].tag, tag);
    if (grade == 4)
      return i;
    // Only the earliest grade-1 row is kept: a tag graded 1 against both DUT and FLM gets DUT.
    if (grade == 1 && same_language < 0)
      same_language = i;
  }
  return same_language >= 0 ? same_language : 0;
}

// Looks up the three-letter code case-insensitively, so "ger" finds row 18. It gives -1 for a null
// or unknown code, which the caller turns into an unsupported alphabet.
int ntsampa_find_language(const char *code) {
  if (code == nullptr)
    return -1;
  for (int i = 0; i < kNtsampaLanguageCount; ++i)
    if (text_icmp(kNtsampaLanguages[i].code, code) == 0)
      return i;
  return -1;
}

namespace {

// A builder that never received bytes still has null data. This returns a fresh empty heap text in
// that case, so every converter hands back text the caller can free with heap_free.
char *builder_text(StringBuilder *b) {
  if (b->data == nullptr)
    return text_dup("");
  return b->data;
}

} // namespace

// An out-of-range row falls back to row 0's rules, and null text converts as empty.
char *ntsampa_to_xsampa(int row, const char *text) {
  StringBuilder out;
  sbuf_init(&out);
  const NtsampaRule *rules =
      row >= 0 && row < kNtsampaLanguageCount ? kNtsampaLanguages[row].rules : kNtsampaLanguages[0].rules;
  const char *p = text != nullptr ? text : "";
  while (*p != 0) {
    // Scans the row's rules in order for the first whose NT-SAMPA text is a prefix at p; see the
    // rule tables for why order matters.
    const NtsampaRule *rule = rules;
    for (; rule->ntsampa != nullptr; ++rule)
      if (text_has_prefix(p, rule->ntsampa))
        break;
    // Nothing matched, so a single byte is copied. Multibyte UTF-8 sequences thus pass through
    // unchanged, byte by byte.
    if (rule->ntsampa == nullptr) {
      sbuf_append_bytes(&out, p, 1);
      ++p;
      continue;
    }
    sbuf_append_str(&out, rule->xsampa);
    // Advances by the matched rule's length, so a matched unit such as "rr" is never re-read as
    // two "r".
    p += std::strlen(rule->ntsampa);
  }
  return builder_text(&out);
}

// Linear scan up to the zero sentinel, so a code point of 0 always gives null. When a code point
// is listed twice, the earlier entry is returned.
const char *ipa_lookup_xsampa(std::uint32_t code_point) {
  for (const IpaEntry *e = kIpaTable; e->code_point != 0; ++e)
    if (static_cast<std::uint32_t>(e->code_point) == code_point)
      return e->xsampa;
  return nullptr;
}

namespace {

// Stops that, followed by a fricative without a tie, get a separating "-".
const char *const kStops[] = {"t", "t_", "t`", "t`_", "t_-", "t_-_", "d", "d_", "d`", "d`_", "d_-", "d_-_"};

// An empty builder never ends with a stop. Otherwise the output so far is checked against every
// listed stop spelling, including ones ending in "_" or "_-_".
bool ends_with_stop(const StringBuilder *b) {
  if (b->length == 0)
    return false;
  for (const char *stop : kStops)
    if (text_has_suffix(b->data, stop))
      return true;
  return false;
}

// Only the first character is tested, so "s\\" and "Z" count while "tS" does not.
bool starts_fricative(const char *xsampa) {
  return xsampa[0] == 's' || xsampa[0] == 'z' || xsampa[0] == 'S' || xsampa[0] == 'Z';
}

} // namespace

// Decodes the text one UTF-8 code point at a time. Each mapped code point appends its X-SAMPA. An
// unmapped ASCII byte is copied as is and an unmapped code point of 128 or more is dropped. The
// loop ends when the decoder returns 0.
char *ipa_to_xsampa(const char *text) {
  StringBuilder out;
  sbuf_init(&out);
  std::uint32_t previous = 0;
  const char *p = text != nullptr ? text : "";
  for (;;) {
    int n = 0;
    std::uint32_t c = utf8_next_codepoint(p, &n);
    if (c == 0)
      break;
    p += n;
    const char *x = ipa_lookup_xsampa(c);
    if (x != nullptr) {
      // previous is the code point just before, even one that produced no output. Traced: "t",
      // 0x361, "s" gives "ts", while "t" then "s" gives "t-s".
      bool tied = previous == 0x361 || previous == 0x2040;
      if (starts_fricative(x) && !tied && ends_with_stop(&out))
        sbuf_append_str(&out, "-");
      sbuf_append_str(&out, x);
    } else if (c < 128) {
      char b = static_cast<char>(c);
      sbuf_append_bytes(&out, &b, 1);
    }
    // Updated for every code point, mapped or not, so the tie check above sees code points that
    // were dropped.
    previous = c;
  }
  return builder_text(&out);
}

// All names are compared case-insensitively. A null or empty name means IPA. For NT-SAMPA, the row
// index is packed above the low 16 bits: "nt-sampa-ger" gives PHONEME_ALPHABET_NTSAMPA + 65536 *
// 18.
int phoneme_alphabet_code(const char *alphabet, const char *language) {
  if (alphabet == nullptr || alphabet[0] == 0 || text_icmp(alphabet, "ipa") == 0)
    return PHONEME_ALPHABET_IPA;
  if (text_icmp(alphabet, "x-tavro") == 0 || text_icmp(alphabet, "x-tav") == 0 ||
      text_has_prefix_nocase(alphabet, "x-tavro-") || text_has_prefix_nocase(alphabet, "x-tav-"))
    return PHONEME_ALPHABET_VOICE;
  if (text_icmp(alphabet, "x-sampa") == 0 || text_has_prefix_nocase(alphabet, "x-sampa-"))
    return PHONEME_ALPHABET_XSAMPA;
  // Bare "nt-sampa" or "navteq" names no language, so the row comes from the language tag and is
  // always valid.
  if (text_icmp(alphabet, "nt-sampa") == 0 || text_icmp(alphabet, "navteq") == 0)
    return PHONEME_ALPHABET_NTSAMPA + 65536 * ntsampa_pick_language(language);
  constexpr char kNtsampaPrefix[] = "nt-sampa-";
  if (text_has_prefix_nocase(alphabet, kNtsampaPrefix)) {
    // sizeof counts the terminating zero, so subtracting 1 skips exactly the nine prefix
    // characters.
    int row = ntsampa_find_language(alphabet + sizeof kNtsampaPrefix - 1);
    return row >= 0 ? PHONEME_ALPHABET_NTSAMPA + 65536 * row : PHONEME_ALPHABET_UNSUPPORTED;
  }
  return PHONEME_ALPHABET_UNSUPPORTED;
}

// Unpacks a code made by phoneme_alphabet_code. The low 16 bits pick the converter and code /
// 65536 is the NT-SAMPA row. Any other alphabet, including X-SAMPA, voice and unsupported codes,
// is copied unchanged.
StringList *phonemes_to_xsampa_words(int code, const char *ph) {
  const char *text = ph != nullptr ? ph : "";
  char *xsampa = nullptr;
  switch (code & 0xFFFF) {
  case PHONEME_ALPHABET_IPA:
    xsampa = ipa_to_xsampa(text);
    break;
  case PHONEME_ALPHABET_NTSAMPA:
    xsampa = ntsampa_to_xsampa(code / 65536, text);
    break;
  default:
    xsampa = text_dup(text);
    break;
  }
  // After conversion, every "#" becomes a space and every "$" a "." before strlist_new builds the
  // list.
  text_replace_char(xsampa, '#', ' ');
  text_replace_char(xsampa, '$', '.');
  StringList *words = strlist_new(xsampa);
  // The list is built from xsampa before it is freed, and every branch above returns heap text, so
  // this free is always valid.
  heap_free(xsampa);
  return words;
}

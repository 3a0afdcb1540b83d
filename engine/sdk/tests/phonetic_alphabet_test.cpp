// IPA and NT-SAMPA to X-SAMPA, and the language-tag grades they use.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tavro/core/heap.h"
#include "tavro/sdk/lang_tag.h"
#include "tavro/sdk/phonetic_alphabet.h"

namespace {

// The conversions return heap-allocated text owned by the caller; take copies it and frees it with
// heap_free.
std::string take(char *text) {
  std::string s = text;
  heap_free(text);
  return s;
}

std::string ntsampa(const char *code, const char *text) {
  return take(ntsampa_to_xsampa(ntsampa_find_language(code), text));
}

std::string ipa(const char *text) { return take(ipa_to_xsampa(text)); }

} // namespace

// Grade 4 means the tags match in any case, allowing ':' for '-', en-UK for en-GB, and a null or
// empty request; 2 means language and region match but later subtags differ; 1 means only the
// language matches; 0 means no match.
TEST(LangTag, Grades) {
  struct Case {
    const char *voice, *requested;
    int grade;
  } cases[] = {
      {"en-US", nullptr, 4}, {"en-US", "", 4},          {"en-US", "EN-us", 4}, {"en-UK", "en-GB", 4},
      {"en-GB", "en-uk", 4}, {"en-UK-x", "en-GB-y", 2}, {"en-US", "en", 1},    {"en", "en-US", 1},
      {"en-US", "en-CA", 1}, {"de", "en", 0},           {"en:US", "en-US", 4}, {"fr-CA", "fr-CA-x", 2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lang_tag_match(c.voice, c.requested), c.grade)
        << c.voice << " / " << (c.requested ? c.requested : "null");
}

TEST(NtSampa, TableCounts) {
  std::map<std::string, int> counts;
  // Each row's rule list ends with a rule whose ntsampa is null; the count excludes that end rule.
  for (const NtsampaLanguage &row : kNtsampaLanguages) {
    int n = 0;
    for (const NtsampaRule *r = row.rules; r->ntsampa != nullptr; ++r)
      ++n;
    counts[row.code] = n;
  }
  std::map<std::string, int> want = {
      {"BAQ", 14}, {"CAT", 9},  {"CZE", 24}, {"DAN", 17}, {"DUT", 26}, {"FLM", 26}, {"ENG", 11}, {"AUE", 18},
      {"SAE", 25}, {"IRE", 19}, {"UKE", 19}, {"FIN", 32}, {"BFR", 19}, {"CFR", 19}, {"FRE", 19}, {"LFR", 19},
      {"SFR", 19}, {"BGR", 28}, {"GER", 28}, {"LGR", 28}, {"LIE", 28}, {"SGR", 28}, {"ITA", 25}, {"SIT", 25},
      {"NOR", 30}, {"POR", 3},  {"BRA", 5},  {"SPA", 6},  {"ASP", 13}, {"SWE", 26}, {"FSW", 16},
  };
  EXPECT_EQ(counts, want);
  EXPECT_EQ(kNtsampaLanguages[5].rules, kNtsampaLanguages[4].rules);  // FLM shares DUT's rules
  // Rule lists are compared as pointers, so these rows share one array rather than holding equal
  // copies.
  EXPECT_EQ(kNtsampaLanguages[10].rules, kNtsampaLanguages[9].rules); // UKE shares IRE's rules
}

TEST(NtSampa, LanguageChoice) {
  struct Case {
    const char *tag;
    int row;
  } cases[] = {
      {"en-US", 6},  {"en-GB", 10}, {"en-CA", 6}, {"", 0},       {nullptr, 0}, {"de", 18},
      {"de-AT", 17}, {"sv-FI", 30}, {"xx", 0},    {"pt-BR", 26}, {"PT", 25},
  };
  // An empty, null or unknown tag falls back to row 0; a bare language such as de picks its own
  // row.
  for (const Case &c : cases)
    EXPECT_EQ(ntsampa_pick_language(c.tag), c.row) << (c.tag ? c.tag : "null");
  // Codes are found in any case; an unknown code gives -1.
  EXPECT_EQ(ntsampa_find_language("eng"), 6);
  EXPECT_EQ(ntsampa_find_language("FSW"), 30);
  EXPECT_EQ(ntsampa_find_language("xyz"), -1);
}

TEST(NtSampa, Conversion) {
  struct Case {
    const char *code, *text, *xsampa;
    const char *why;
  } cases[] = {
      {"ENG", "@r", "3`", "a two-character rule"},
      {"ENG", "h@'lo|", "h@'lo.", "uncovered characters are copied"},
      {"ENG", "*tSer", "\"tSeIr\\", "rules in order, longer first"},
      {"NOR", "\"\"rl=", "\"l`=", "a doubled quote"},
      {"SWE", "rt_h", "t`_h", "a four-character rule"},
      {"ITA", "ttSa", "ttSa", "a three-character rule"},
      {"FIN", "a:", "A:", "a is A in Finnish"},
      {"ASP", "dZ", "J\\j\\", "a replacement longer than its sequence"},
      {"ENG", "", "", "empty text"},
  };
  // Rules are tried in table order with longer sequences first, and characters that no rule covers
  // are copied unchanged.
  for (const Case &c : cases)
    EXPECT_EQ(ntsampa(c.code, c.text), c.xsampa) << c.why;
}

TEST(Ipa, TableCounts) {
  int n = 0;
  for (const IpaEntry *e = kIpaTable; e->code_point != 0; ++e)
    ++n;
  EXPECT_EQ(n, 183);
  // U+028B has two entries, and the lookup returns the first.
  EXPECT_STREQ(ipa_lookup_xsampa(0x28B), "P"); // the first of its two entries
  EXPECT_STREQ(ipa_lookup_xsampa(0x27), "\"");
  // The tie bar U+0361 has no entry of its own; the conversion consumes it to join the two sounds
  // around it.
  EXPECT_EQ(ipa_lookup_xsampa(0x361), nullptr);
}

TEST(Ipa, Conversion) {
  struct Case {
    const char *text, *xsampa;
    const char *why;
  } cases[] = {
      {"\xCA\x83", "S", "U+0283"},
      {"t\xCA\x83", "t-S", "stop then fricative are kept apart"},
      {"t\xCD\xA1\xCA\x83", "tS", "a tie bar joins them and is dropped"},
      {"t\xE2\x81\x80\xCA\x83", "tS", "the character tie joins them too"},
      {"d\xCA\x92", "d-Z", "voiced pair"},
      {"\xCA\x88s", "t`-s", "retroflex stop"},
      {"ts", "t-s", "ASCII letters too"},
      {"st", "st", "fricative before a stop"},
      {"\xC9\x99\xCB\x88"
       "a",
       "@\"a", "schwa and stress mark"},
      {"\xE4\xB8\x80x", "x", "characters above U+007F outside the table are dropped"},
      {"a1", "a1", "an ASCII digit is copied"},
      {"\xFF"
       "a",
       "a", "an invalid byte is dropped"},
      {"", "", "empty text"},
  };
  // A '-' goes between a stop and the fricative after it unless a tie joins them; bytes that are
  // not valid UTF-8 and characters above U+007F with no table entry are dropped.
  for (const Case &c : cases)
    EXPECT_EQ(ipa(c.text), c.xsampa) << c.why;
}

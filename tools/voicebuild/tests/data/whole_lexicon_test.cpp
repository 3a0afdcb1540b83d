// The voice build's real outputs: every compiled entry found again with its
// phones, boundaries and stress, the part-of-speech cases, the letter-to-sound
// rules and the language lexicon container.
//
// The generated sources are compiled here against the voice's own data
// header, and the lookups are the voice's own enus_lex_lookup over them
// (the voice's code is linked in; its fixture tables are not, since these
// sources define the symbols the lookups need). Without
// TAVRO_HAVE_ENUS_LEX_LOOKUP the same steps run over a core lexicon record.
#include <gtest/gtest.h>

#include <algorithm>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "brena_data.h"
#include "cache.h"
#include "cmudict.h"
#include "combilex.h"
#include "langpack.h"
#include "readings.h"
#include "syllables.h"
#include "tavro/core/lexicon.h"
#include "tavro/core/val.h"
#include "tavro/platform/numbers.h"
#include "tavro/sdk/langlex.h"
#include "tavro/sdk/userlex.h"
#include "tavro/testsupport/val_text.h"
#include "tavro/testsupport/words.h"
#include "tavro/tools/files.h"

#ifdef TAVRO_HAVE_ENUS_LEX_LOOKUP
#include "tavro/brena/lexicon.h"
#endif

namespace {

using testsupport::join;
using testsupport::split;

#ifndef TAVRO_HAVE_ENUS_LEX_LOOKUP
// The "combilex" record over the generated tables.
const lexicon *combilex() {
  static lexicon lex = [] {
    lexicon l{};
    l.name = "combilex";
    l.data = brena_combilex_blob;
    l.num_bytes = brena_combilex_blob_size;
    l.phone_table = brena_combilex_phones;
    l.addenda = brena_combilex_addenda;
    l.phone_groups = brena_combilex_groups;
    l.key_fragments = brena_combilex_fragments;
    return l;
  }();
  return &lex;
}
#endif

std::string lookup(const std::string &word, char pos) {
#ifdef TAVRO_HAVE_ENUS_LEX_LOOKUP
  enus_init_lexicon_records();
  char pos_text[2] = {pos, '\0'};
  val *list = enus_lex_lookup(word.c_str(), pos_text);
  return list != nullptr ? testsupport::take_list_text(list) : "(none)";
#else
  auto got = voicebuild::combilex_lookup(combilex(), word, pos);
  return got ? join(*got) : "(none)";
#endif
}

// The entries as the build derives them from the dictionary now; a stale
// build output (or cache entry) differs from them.
const voicebuild::CombilexEntries &expected_entries() {
  static voicebuild::CombilexEntries entries = [] {
    auto dict = voicebuild::parse_dictionary(tools::read_file(TAVRO_CMUDICT), TAVRO_CMUDICT);
    auto table = voicebuild::parse_homograph_table(tools::read_file(TAVRO_HOMOGRAPHS), TAVRO_HOMOGRAPHS);
    return voicebuild::combilex_entries(voicebuild::choose_readings(dict, table, nullptr), dict);
  }();
  return entries;
}

// The number of a "12.34%" text at the position, or -1.
double percent_at(const std::string &text, std::size_t at) {
  std::size_t end = text.find('%', at);
  double value = -1;
  if (end == std::string::npos || !platform::parse_double(std::string_view(text).substr(at, end - at), value))
    return -1;
  return value;
}

} // namespace

TEST(WholeLexicon, EveryCompiledEntryIsFoundWithItsPhones) {
  const auto &entries = expected_entries();
  ASSERT_EQ(brena_combilex_entry_count, static_cast<int>(entries.blob.size()));
  ASSERT_GT(entries.blob.size(), 100000u);
  int wrong = 0;
  for (const auto &e : entries.blob) {
    std::string got = lookup(e.key.substr(1), e.key[0]);
    std::string want = join(e.phones);
    if (got != want && ++wrong <= 20)
      ADD_FAILURE() << e.key << ": got \"" << got << "\", expected \"" << want << "\"";
#ifdef TAVRO_HAVE_ENUS_LEX_LOOKUP
    if (enus_lex_has_word(e.key.c_str() + 1, nullptr) != 1 && ++wrong <= 20)
      ADD_FAILURE() << e.key << ": not known to enus_lex_has_word";
#endif
  }
  EXPECT_EQ(wrong, 0);
}

TEST(WholeLexicon, EntriesCarryBoundariesAndStress) {
  // Each stored entry is its own syllabification's fixed point; stress
  // digits 1 and 2 stand only on vowels, and unstressed vowels carry none.
  const auto &entries = expected_entries();
  int with_boundary = 0;
  int with_primary = 0;
  for (const auto &e : entries.blob) {
    std::vector<std::string> list = split(lookup(e.key.substr(1), e.key[0]));
    EXPECT_EQ(voicebuild::syllabify(list), list) << e.key;
    bool primary = false;
    for (const std::string &p : list) {
      char last = p.back();
      if (last < '0' || last > '9')
        continue;
      EXPECT_TRUE((last == '1' || last == '2') && std::string("aeiou").find(p[0]) != std::string::npos)
          << e.key << ": " << p;
      primary = primary || last == '1';
    }
    with_boundary += std::find(list.begin(), list.end(), "-") != list.end();
    with_primary += primary;
  }
  EXPECT_GT(with_boundary, static_cast<int>(entries.blob.size()) / 2);
  EXPECT_GT(with_primary, static_cast<int>(entries.blob.size()) * 99 / 100);
}

TEST(WholeLexicon, AddendaAreFoundAsListed) {
  ASSERT_FALSE(expected_entries().addenda.empty());
  for (const auto &e : expected_entries().addenda)
    EXPECT_EQ(lookup(e.key.substr(1), e.key[0]), join(e.phones)) << e.key;
  const char *const *first = brena_combilex_addenda[0];
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first[0], "0_a");
  EXPECT_STREQ(first[1], "ey1");
  EXPECT_EQ(first[2], nullptr);
}

TEST(WholeLexicon, PartOfSpeechCases) {
  struct Case {
    const char *word;
    char pos;
    const char *expected;
  };
  const Case cases[] = {
      {"accent", 'v', "ax k - s eh1 n t"},  // the verb reading
      {"accent", 'n', "ae1 k - s eh2 n t"}, // the noun reading: earlier primary stress
      {"accent", '0', "ae1 k - s eh2 n t"}, // no "0" entry: the word's first, the noun
      {"record", 'n', "r eh1 - k er d"},
      {"record", 'v', "r ax - k ao1 r d"},
      {"read", '0', "r iy1 d"},
      {"read", '1', "r eh1 d"},
      {"read", 'v', "r iy1 d"}, // falls back to the first reading
      {"bass", '1', "b ey1 s"},
      {"lead", '1', "l eh1 d"},
      {"live", 'n', "l ay1 v"},
      {"live", 'v', "l ih1 v"},
      {"use", 'v', "j uw1 z"},
      {"wind", 'v', "w ay1 n d"},
      {"wind", 'n', "w ih1 n d"},
      {"to", '1', "t uw1"},
      {"a", 'n', "ey1"},    // the spelled letter
      {"a", '0', "ax"},     // the word
      {"'s", '1', "ax z"},  // clitic allomorphs
      {"n't", '1', "nx t"}, //
      {"table", '0', "t ey1 - b lx"},
      {"help", '0', "hh eh1 ll p"},
      {"there", '0', "dh eax1"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lookup(c.word, c.pos), c.expected) << c.word << " " << c.pos;
  EXPECT_EQ(lookup("tavrobrena", '0'), "(none)");
}

TEST(WholeLexicon, LetterToSoundRules) {
  const LtsRuleSet &r = brena_combilex_lts;
  EXPECT_STREQ(r.name, "combilex");
  EXPECT_EQ(r.context_width, 4);
  EXPECT_EQ(r.feature_length, 1);
  EXPECT_EQ(r.letter_table, nullptr);
  int phones = 0;
  while (r.phone_table[phones] != nullptr)
    phones++;
  EXPECT_STREQ(r.phone_table[0], "epsilon");
  EXPECT_LE(phones, 256);
  // Every tree stays inside the rules and the phone table: walk them all.
  int max_rule = 0;
  std::vector<int> stack;
  for (int c = 0; c < 26; c++)
    stack.push_back(r.letter_index[c]);
  std::vector<bool> seen(65536, false);
  while (!stack.empty()) {
    int k = stack.back();
    stack.pop_back();
    if (seen[static_cast<std::size_t>(k)])
      continue;
    seen[static_cast<std::size_t>(k)] = true;
    max_rule = std::max(max_rule, k);
    const unsigned char *rec = r.rules + 6 * k;
    if (rec[0] == kLtsLeaf) {
      EXPECT_LT(rec[1], phones) << "rule " << k;
      continue;
    }
    EXPECT_LT(rec[0], 8) << "rule " << k;
    stack.push_back(rec[2] | rec[3] << 8);
    stack.push_back(rec[4] | rec[5] << 8);
  }
  EXPECT_LT(max_rule, 65536);
  // A word the lexicon lacks gets phones with a stressed vowel.
  std::vector<std::string> got = testsupport::take_list_strings(lts_apply_rules("tavrobrena", "", &r));
  ASSERT_FALSE(got.empty());
  bool stressed = false;
  for (const std::string &p : got)
    stressed = stressed || p.back() == '1';
  EXPECT_TRUE(stressed) << join(got);
#ifdef TAVRO_HAVE_ENUS_LEX_LOOKUP
  // The voice's own fallback: these rules, then its syllable boundaries.
  std::string word_phones = testsupport::take_list_text(enus_word_phones("tavrobrena", nullptr));
  EXPECT_NE(word_phones.find(" - "), std::string::npos) << word_phones;
  std::string without_boundaries = word_phones;
  for (std::size_t at; (at = without_boundaries.find(" -")) != std::string::npos;)
    without_boundaries.erase(at, 2);
  EXPECT_EQ(without_boundaries, join(got));
#endif
}

TEST(WholeLexicon, ReportStatesTheHeldOutAccuracy) {
  std::string report = tools::read_file(std::string(TAVRO_VOICE_DATA_DIR) + "/voicebuild_report.txt");
  std::size_t at = report.find("held-out words: ");
  ASSERT_NE(at, std::string::npos) << report;
  // Regression floors well under the measured figures.
  std::size_t w = report.find("words right ", at);
  std::size_t p = report.find("phones right ", at);
  ASSERT_NE(w, std::string::npos);
  ASSERT_NE(p, std::string::npos);
  EXPECT_GE(percent_at(report, w + 12), 45.0) << report;
  EXPECT_GE(percent_at(report, p + 13), 85.0) << report;
}

TEST(WholeLexicon, LanguageLexiconContainerLoads) {
  std::string path = std::string(TAVRO_VOICE_DATA_DIR) + "/lang_en_us.dat";
  UserLexiconEntry **entries = lex_load_container(path.c_str());
  ASSERT_NE(entries, nullptr);
  // As many rules as the build's own check counts in the rules file.
  ASSERT_EQ(userlex_entries_count(entries),
            voicebuild::check_language_rules(tools::read_file(TAVRO_LANG_RULES), TAVRO_LANG_RULES));
  // The rule turns a typographic apostrophe inside a word into the plain one.
  const char *text = "don\xE2\x80\x99t";
  pcre2_match_data *md = pcre2_match_data_create_from_pattern(entries[0]->code, nullptr);
  int rc = pcre2_match(entries[0]->code, reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED, 0, 0, md,
                       nullptr);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(pcre2_get_ovector_pointer(md)[0], 3u);
  EXPECT_STREQ(entries[0]->replacement, "'");
  pcre2_match_data_free(md);
  userlex_entries_free(entries);
}

// The US English set-up: phone set, X-SAMPA rules, word classes, the
// "combilex" records and lookups, and the features the set-up stores.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brena_test_util.h"
#include "enus.h"
#include "tavro/core/featpath.h"
#include "tavro/core/utterance.h"

using brena_test::list_text;
using brena_test::ScopedVoice;
using brena_test::take_list_text;

namespace {

// The loop below requires strictly ascending strcmp order, so a duplicate phone name fails the
// test just as an out-of-order one does.
TEST(EnusPhoneset, HasTheSortedPhonesAndValues) {
  const phoneset *ps = enus_phoneset();
  EXPECT_STREQ(ps->name, "x-tavro-us");
  EXPECT_STREQ(ps->silence, "pau");
  ASSERT_EQ(ps->num_phones, 48);
  EXPECT_EQ(ps->sorted, 1);
  for (int i = 1; i < ps->num_phones; i++)
    EXPECT_LT(std::strcmp(ps->phone_names[i - 1], ps->phone_names[i]), 0) << ps->phone_names[i];
  // The 17 values are compared position by position, so the order of the table matters as well as
  // its contents.
  const char *values[] = {"+", "l", "3", "-", "0", "s", "1", "2", "d",
                          "a", "r", "p", "f", "n", "b", "v", "g"};
  for (int k = 0; k < 17; k++)
    EXPECT_STREQ(tval_as_string(ps->feature_values[k]), values[k]);
  // These indexes match the column order of the eight-character strings in the next test, where vc
  // is the first column and cplace the eighth.
  EXPECT_EQ(phoneset_feature_index(ps, "cplace"), 7);
  EXPECT_EQ(phoneset_feature_index(ps, "vc"), 0);
}

TEST(EnusPhoneset, PhoneFeaturesFollowTheTable) {
  struct Case {
    const char *phone;
    const char *values; // vc cvox vlng vheight vfront vrnd ctype cplace
  } cases[] = {
      {"aa", "+0l33-00"}, {"aw", "+0d31+00"}, {"ch", "--0000aa"}, {"dh", "-+0000fd"}, {"eax", "+0d21-00"},
      {"hh", "--0000fg"}, {"j", "-+0000gp"},  {"ll", "-+0000la"}, {"mx", "-+0000nl"}, {"pau", "00000000"},
      {"r", "-+0000ga"},  {"uh", "+0s13+00"}, {"zh", "-+0000fa"},
  };
  const char *names[] = {"vc", "cvox", "vlng", "vheight", "vfront", "vrnd", "ctype", "cplace"};
  for (const Case &c : cases) {
    // Each expected value is a single character wrapped in std::string, so EXPECT_EQ compares text
    // rather than pointers.
    for (int f = 0; f < 8; f++)
      EXPECT_EQ(phoneset_feature_string(enus_phoneset(), c.phone, names[f]), std::string(1, c.values[f]))
          << c.phone << " " << names[f];
  }
  // An unknown phone reads "0" for vc, the same value every feature of "pau" has.
  EXPECT_STREQ(phoneset_feature_string(enus_phoneset(), "xx", "vc"), "0");
}

TEST(EnusXsampaRules, OneContextFreeRulePerPhoneButThePause) {
  const NotationRule *rules = enus_xsampa_rules();
  const phoneset *ps = enus_phoneset();
  std::set<std::string> targets;
  int n = 0;
  // The rule array ends at an entry whose left is nullptr, and n counts the rules before that
  // entry.
  for (; rules[n].left != nullptr; n++) {
    // Empty left and right context lists mean each rule rewrites its phone regardless of
    // neighbours.
    EXPECT_EQ(rules[n].left[0], nullptr);
    EXPECT_EQ(rules[n].right[0], nullptr);
    targets.insert(rules[n].target);
  }
  // With 48 phones this expects 47 rules.
  ASSERT_EQ(n, ps->num_phones - 1) << "every phone but the pause";
  for (int i = 0; i < ps->num_phones; i++) {
    std::string phone = ps->phone_names[i];
    // Each target is the phone name in brackets, such as "[aa]". Because n equals the number of
    // non-silence phones and each of those phones is found once in the set, no two rules can share
    // a target.
    EXPECT_EQ(targets.count("[" + phone + "]"), phone == ps->silence ? 0u : 1u) << phone;
  }
  struct Case {
    const char *target;
    const char *output;
  } cases[] = {{"[aa]", "A"},  {"[ae]", "{"},  {"[eax]", "E@`"}, {"[er]", "3`"}, {"[ll]", "5"},
               {"[nx]", "n="}, {"[r]", "r\\"}, {"[uax]", "U@`"}, {"[zh]", "Z"}};
  for (const Case &c : cases) {
    bool found = false;
    // Every rule is scanned rather than stopping at the first match, so any second rule for a
    // target must also have the expected output.
    for (int k = 0; k < n; k++) {
      if (std::strcmp(rules[k].target, c.target) == 0) {
        EXPECT_STREQ(rules[k].output, c.output) << c.target;
        found = true;
      }
    }
    EXPECT_TRUE(found) << c.target;
  }
}

// "gpos" evaluated on a word item through a feature path.
std::string gpos_of(const char *word) {
  // A fresh utterance with only gpos registered keeps other feature functions out of the result.
  // The text is copied into out before utt_destroy frees the utterance.
  utterance *u = utt_create();
  feats_set_ffunc(u->ffuncs, "gpos", ffunc_gpos);
  item *w = rel_append(utt_relation_add(u, "Word"), nullptr);
  itm_put_string(w, "name", word);
  std::string out = path_string(w, "gpos");
  utt_destroy(u);
  return out;
}

// The cases show that lookup is case-sensitive, since "i" is pps but "I" is content. Unlisted
// words and the empty string fall back to content.
TEST(EnusWordClasses, GposOfWords) {
  struct Case {
    const char *word;
    const char *gpos;
  } cases[] = {
      {"we'll", "md"},   {"i'm", "aux"},  {"i", "pps"},           {"I", "content"}, {"table", "content"},
      {"to", "to"},      {"the", "det"},  {"without", "in"},      {"yet", "cc"},    {"whom", "wp"},
      {"their", "pps$"}, {"were", "aux"}, {"o'clock", "content"}, {"can't", "md"},  {"", "content"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(gpos_of(c.word), c.gpos) << c.word;
}

TEST(EnusWordClasses, ClassIndexAndName) {
  // An unknown class string gives -1, and name(-1) gives "content", so the two functions
  // round-trip for the default class.
  EXPECT_EQ(enus_word_class("in"), 0);
  EXPECT_EQ(enus_word_class("aux"), -1);
  EXPECT_EQ(enus_word_class("'ll"), 3);
  EXPECT_STREQ(enus_word_class_name(7), "pps$");
  EXPECT_STREQ(enus_word_class_name(-1), "content");
}

TEST(EnusWordClasses, NumDigitsIsTheNameLengthUpTo19) {
  utterance *u = utt_create();
  feats_set_ffunc(u->ffuncs, "num_digits", ffunc_num_digits);
  item *t = rel_append(utt_relation_add(u, "Token"), nullptr);
  itm_put_string(t, "name", "12345");
  // A five-digit name gives 5, while the 25-character name below is capped at 19.
  EXPECT_EQ(path_int(t, "num_digits"), 5);
  itm_put_string(t, "name", "1234567890123456789012345");
  EXPECT_EQ(path_value(t, "num_digits"), tval_small_int(19));
  utt_destroy(u);
}

TEST(EnusCombilex, RecordsHoldTheVoiceTables) {
  // The record's first data byte, its first phone-table entry and its first addendum pin down how
  // the tables are laid out.
  const enus_lexicon *lex = enus_combilex();
  EXPECT_STREQ(lex->name, "combilex");
  EXPECT_GT(lex->num_entries, 0);
  EXPECT_EQ(lex->data[0], 0);
  EXPECT_STREQ(lex->phone_table[0], "_epsilon_");
  ASSERT_NE(lex->addenda[0], nullptr);
  EXPECT_STREQ(lex->addenda[0][0], "0_a");
  EXPECT_NE(lex->phone_groups, nullptr);
  EXPECT_NE(lex->key_fragments, nullptr);
  const LtsRuleSet *lts = enus_combilex_lts();
  EXPECT_STREQ(lts->name, "combilex");
  EXPECT_EQ(lts->context_width, 4);
  EXPECT_EQ(lts->feature_length, 1);
  // A null letter_table means the rules use the letters as they are, without a separate letter
  // mapping.
  EXPECT_EQ(lts->letter_table, nullptr);
}

TEST(EnusCombilex, LookupTakesAddendaThenTheBlob) {
  BRENA_FIXTURE_ONLY();
  struct Case {
    const char *word;
    const char *pos;
    const char *phones;
  } cases[] = {
      {"accent", "v", "ax k - s eh1 n t"}, // the "v" addendum
      {"accent", "n", "ae1 k - s eh n t"}, // no "n" addendum: the "0" one
      {"accent", nullptr, "ae1 k - s eh n t"},
      {"'s", "1", "ax z"}, // clitic allomorphs
      {"'s", "2", "s"},
      {"'ll", "1", "lx"},
      {"_a", nullptr, "ey1"},
      {"hello", nullptr, "hh ax - l ow1"}, // blob: boundaries and stress as stored
      {"read", "1", "r eh1 d"},
      {"read", "0", "r iy1 d"},
      {"read", "v", "r iy1 d"}, // no "v" entry: the "0" one
      {"record", "v", "r ih - k ao1 r d"},
      {"record", "n", "r eh1 - k er d"},
      {"record", nullptr, "r eh1 - k er d"}, // no "0" entry: the word's first
      {"b", "n", "b iy1"},
      {"zebra", nullptr, "(null)"}, // never letter-to-sound
  };
  for (const Case &c : cases)
    EXPECT_EQ(take_list_text(enus_lex_lookup(c.word, c.pos)), c.phones)
        << c.word << " " << (c.pos ? c.pos : "");
}

TEST(EnusCombilex, HasWordUnderAnyPartOfSpeech) {
  BRENA_FIXTURE_ONLY();
  struct Case {
    const char *word;
    const char *pos;
    int has;
  } cases[] = {{"record", nullptr, 1}, {"record", "1", 1}, {"live", "0", 1},      {"hello", "v", 1},
               {"accent", "n", 1},     {"'re", "1", 1},    {"zebra", nullptr, 0}, {"", nullptr, 0}};
  // The part of speech does not restrict the search, so "hello" is found under "v". The empty word
  // is never found.
  for (const Case &c : cases)
    EXPECT_EQ(enus_lex_has_word(c.word, c.pos), c.has) << c.word;
}

TEST(EnusCombilex, WordPhonesFallBackToLetterToSoundWithBoundaries) {
  BRENA_FIXTURE_ONLY();
  // A word in the lexicon comes back exactly as stored, boundaries included.
  EXPECT_EQ(take_list_text(enus_word_phones("hello", nullptr)), "hh ax - l ow1");
  val *lts = lts_apply_rules("basket", "", enus_combilex_lts());
  std::string letters = take_list_text(lts);
  EXPECT_EQ(letters, "b ae1 s k eh1 t");
  // For a word missing from the lexicon, letter-to-sound output has "-" syllable boundaries added.
  // For "basket" that gives two syllables, and stripping the boundaries must give back the raw
  // rule output.
  val *phones = enus_word_phones("basket", nullptr);
  ASSERT_NE(phones, nullptr);
  EXPECT_EQ(phlist_count_syllables(phones), 2);
  std::string without_boundaries;
  // The loop walks the list by tail, skips "-" items and joins the rest with single spaces to
  // match the list_text format.
  for (val *p = phones; p != nullptr; p = tval_tail(p)) {
    if (std::strcmp(tval_as_string(tval_head(p)), "-") == 0)
      continue;
    without_boundaries += (without_boundaries.empty() ? "" : " ") + std::string(tval_as_string(tval_head(p)));
  }
  EXPECT_EQ(without_boundaries, letters);
  tval_release(phones);
}

TEST(EnusSetup, StoresTheLanguageFeaturesAndHooks) {
  // The features are read from a voice wrapper, and hooks are checked by function address, so each
  // must point at the exact enus function.
  ScopedVoice sv;
  enus_set_language_features(&sv.v);
  features *f = sv.v.feats;
  EXPECT_STREQ(feats_get_string(f, "encoding"), "ISO-8859-1");
  EXPECT_EQ(tval_as_phoneset(feats_get(f, "phoneset")), enus_phoneset());
  EXPECT_STREQ(feats_get_string(f, "silence"), "pau");
  // The whole whitespace set is compared as one string, including its two bytes above ASCII.
  EXPECT_EQ(std::string(feats_get_string(f, "text_whitespace")), std::string(" \t\n\v\f\r\x85\xA0"));
  EXPECT_STREQ(feats_get_string(f, "text_postpunctuation"), ".,:;!?");
  EXPECT_STREQ(feats_get_string(f, "text_prepunctuation"), "");
  EXPECT_STREQ(feats_get_string(f, "text_singlecharsymbols"), "");
  EXPECT_EQ(tval_as_itemfunc(feats_get(f, "sentence_boundary_func")), &enus_sentence_boundary);
  EXPECT_EQ(tval_as_itemfunc(feats_get(f, "tokentowords_func")), &enus_token_to_words);
  EXPECT_EQ(tval_as_itemfunc(feats_get(f, "wordtosegments_func")), &enus_word_to_segments);
  EXPECT_EQ(tval_as_phonefunc(feats_get(f, "syl_boundaries_func")), &enus_syl_boundaries);
  EXPECT_EQ(tval_as_uttfunc(feats_get(f, "postlex_func")), &enus_postlex);
  EXPECT_EQ(tval_as_xsampafunc(feats_get(f, "xsampa_to_xtavro_func")), &enus_xsampa_to_xtavro);
  EXPECT_EQ(tval_as_userdata(feats_get(f, "xtavro_to_xsampa_rules")), enus_xsampa_rules());
  EXPECT_EQ(tval_as_uttfunc(feats_get(f, "intonation_func")), &enus_intonation);
  // Exactly 15 entries are expected, so storing any extra feature fails here.
  EXPECT_EQ(feats_count(f), 15);
  // Feature functions: gpos and num_digits after the voice's own.
  EXPECT_EQ(tval_as_ffunc(feats_get(sv.v.ffuncs, "gpos")), &ffunc_gpos);
  // The head of the feature-function list must be the num_digits entry, placing it after the
  // voice's own functions.
  EXPECT_EQ(sv.v.ffuncs->head->value, feats_get(sv.v.ffuncs, "num_digits"));
  // This releases the language state that the registration set up.
  enus_language_cleanup();
}

TEST(EnusSetup, RegistrationsOnSeveralThreadsShareOneFilling) {
  // A shallow copy of the lexicon record is memcmp'd after the threads finish, to show concurrent
  // registration leaves its fields unchanged.
  const enus_lexicon before = *enus_combilex();
  std::vector<std::thread> threads;
  // The vector is sized before any thread starts, so it never reallocates and the references
  // captured by the lambdas stay valid.
  std::vector<ScopedVoice> voices(4);
  for (ScopedVoice &sv : voices)
    threads.emplace_back([&sv] { enus_set_language_features(&sv.v); });
  // Every thread is joined before the record is read back, so no registration is still running
  // during the checks.
  for (std::thread &t : threads)
    t.join();
  const enus_lexicon *after = enus_combilex();
  EXPECT_EQ(std::memcmp(&before, after, sizeof before), 0);
  // All four voices must hold the same phoneset pointer.
  for (ScopedVoice &sv : voices)
    EXPECT_EQ(tval_as_phoneset(feats_get(sv.v.feats, "phoneset")), enus_phoneset());
}

} // namespace

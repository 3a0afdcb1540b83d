// Word pronunciation from the fixture "combilex": lexicon words, clitics,
// apostrophe forms, compounds, spelling, letter-to-sound rules, and the
// part of speech a word item's context or token role picks.
#include <gtest/gtest.h>

#include <string>

#include "brena_test_util.h"
#include "enus_pron.h"
#include "enus_pron_test_util.h"

using brena_test::take_list_text;
using enus_pron_test::Sentence;

namespace {

struct Case {
  const char *word;
  const char *pos; // null: none
  const char *phones;
};

void expect_pronunciations(const Case *cases, std::size_t n) {
  for (std::size_t k = 0; k < n; k++) {
    const Case &c = cases[k];
    EXPECT_EQ(take_list_text(enus_word_pronunciation(c.word, c.pos)), c.phones)
        << c.word << " / " << (c.pos != nullptr ? c.pos : "(none)");
  }
}

TEST(EnusWordPronunciation, LexiconWordsByPartOfSpeech) {
  BRENA_FIXTURE_ONLY();
  const Case cases[] = {
      {"hello", nullptr, "hh ax - l ow1"},
      {"read", "1", "r eh1 d"},
      {"read", "0", "r iy1 d"},
      {"record", "v", "r ih - k ao1 r d"},
      {"record", "n", "r eh1 - k er d"},
      {"accent", "v", "ax k - s eh1 n t"}, // addenda entry of that part of speech
      {"accent", "n", "ae1 k - s eh n t"}, // addenda: the "0" entry stands in
  };
  expect_pronunciations(cases, std::size(cases));
}

TEST(EnusWordPronunciation, Clitics) {
  BRENA_FIXTURE_ONLY();
  const Case cases[] = {
      {"hat's", nullptr, "hh ae1 t s"},        // voiceless: s
      {"moss's", nullptr, "m ao1 s - ax z"},   // sibilant: a syllable of its own
      {"nudge's", nullptr, "n ah1 jh - ax z"}, // affricate: the same
      {"cloth's", nullptr, "k l ao1 th s"},    // th is no sibilant
      {"scuff's", nullptr, "s k ah1 f s"},     // nor is f
      {"real's", nullptr, "r iy1 ll z"},       // l turns dark
      {"bad's", nullptr, "b ae1 d z"},         // voiced: z
      {"tea's", nullptr, "t iy1 z"},           // vowel: z
      {"hat'd", nullptr, "hh ae1 t - ax d"},   // after t
      {"book'd", nullptr, "b uh1 k t"},        // voiceless
      {"tea'd", nullptr, "t iy1 d"},
      {"mustn't", nullptr, "m ah1 s t - nx t"}, // consonant: syllabic n
      {"aren't", nullptr, "aa1 r n t"},         // after r
      {"don't", nullptr, "d uw1 n t"},          // after a vowel
      {"hat'll", nullptr, "hh ae1 t - lx"},
      {"we'll", nullptr, "w iy1 l"},
      {"hat've", nullptr, "hh ae1 t - ax v"},
      {"you've", nullptr, "j uw1 v"},
      {"hat'tve", nullptr, "hh ae1 t - ax v"}, // said as 've
      {"you're", nullptr, "j uw1 - ax r"},
  };
  expect_pronunciations(cases, std::size(cases));
}

TEST(EnusWordPronunciation, ApostropheForms) {
  BRENA_FIXTURE_ONLY();
  const Case cases[] = {
      {"james'", nullptr, "jh ey1 m z"},      // a final apostrophe is silent
      {"rock'em", nullptr, "r aa1 k - ax m"}, // the lexicon knows 'em
      {"o'neil", nullptr, "ow - n iy1 l"},
      {"y'all", nullptr, "j ax - ao1 l"},
      {"c'mon", nullptr, "k ax - m aa1 n"}, // letter-to-sound rest
      {"d'all", nullptr, "d ao1 l"},        // d' takes no boundary
      {"'tis", nullptr, "t ih1 s"},
      {"b'c", nullptr, "b iy1 - s iy1"}, // no vowel: the tail is spelled
  };
  expect_pronunciations(cases, std::size(cases));
}

TEST(EnusWordPronunciation, Compounds) {
  BRENA_FIXTURE_ONLY();
  const Case cases[] = {
      {"rock'n'roll", nullptr, "r aa1 k - ax n - r ow1 l"},
      {"springvale", nullptr, "s p r ih1 ng - v ey2 l"}, // place ending: stress lowered
      {"oakvale", nullptr, "ow1 k - v ey2 l"},
      {"pinoak", nullptr, "p ih1 n - ow1 k"}, // oak keeps its stress
  };
  expect_pronunciations(cases, std::size(cases));
}

TEST(EnusWordPronunciation, ShortOrVowellessFirstPartIsOneWord) {
  BRENA_FIXTURE_ONLY();
  for (const char *word : {"tvale", "brvale", "xoak"})
    EXPECT_EQ(take_list_text(enus_word_pronunciation(word, nullptr)),
              take_list_text(enus_word_phones(word, nullptr)))
        << word;
}

TEST(EnusWordPronunciation, SpellingAndLetterToSound) {
  BRENA_FIXTURE_ONLY();
  const Case cases[] = {
      {"hmm", nullptr, "ey1 ch - eh1 m - eh1 m"}, // no vowel: spelled
      {"zot", nullptr, "z aa1 t"},                // letter-to-sound rules
      {"zota", nullptr, "z aa1 t - ae1"},         // with syllable boundaries
  };
  expect_pronunciations(cases, std::size(cases));
  EXPECT_EQ(enus_word_pronunciation("", nullptr), nullptr);
  EXPECT_EQ(enus_word_pronunciation(nullptr, nullptr), nullptr);
}

TEST(EnusWordPronunciation, LongChainsOfPartsStayBounded) {
  BRENA_FIXTURE_ONLY();
  // Each apostrophe or clitic would otherwise nest the rules once more.
  std::string apostrophes = "a" + std::string(20000, '\'');
  EXPECT_EQ(take_list_text(enus_word_pronunciation(apostrophes.c_str(), nullptr)), "ae1");
  std::string clitics = "tea";
  for (int k = 0; k < 5000; k++)
    clitics += "'s";
  // The outer clitics keep their rule; the rest goes to letter-to-sound rules.
  val *phones = enus_word_pronunciation(clitics.c_str(), nullptr);
  EXPECT_GT(tval_list_length(phones), 32);
  EXPECT_EQ(take_list_text(phones).substr(0, 6), "t eh1 ");
}

TEST(EnusSpellWord, LettersWithBoundariesBetween) {
  BRENA_FIXTURE_ONLY();
  EXPECT_EQ(take_list_text(enus_spell_word("abc")), "ey1 - b iy1 - s iy1");
  EXPECT_EQ(take_list_text(enus_spell_word("w")), "d ah1 - b lx - j uw");
  EXPECT_EQ(take_list_text(enus_spell_word("a?b")), "ey1 - b iy1"); // no phones for ?
  EXPECT_EQ(enus_spell_word(""), nullptr);
}

TEST(EnusAddClitic, WithoutAStemTheCliticStandsAlone) {
  BRENA_FIXTURE_ONLY();
  EXPECT_EQ(take_list_text(enus_add_clitic(nullptr, "'s")), "z");
  EXPECT_EQ(take_list_text(enus_add_clitic(nullptr, "'tve")), "v");
}

TEST(EnusSylMarkAndDestress, ChangeOnlyWhatTheySay) {
  EXPECT_EQ(take_list_text(enus_syl_mark(phones_split_list("ax n"))), "- ax n");
  EXPECT_EQ(take_list_text(enus_syl_mark(phones_split_list("n t"))), "n t");
  EXPECT_EQ(take_list_text(enus_syl_mark(phones_split_list("nx t"))), "- nx t");
  EXPECT_EQ(enus_syl_mark(nullptr), nullptr);
  EXPECT_EQ(take_list_text(enus_destress(phones_split_list("v ey1 - l ow2 - k ae1 t"))),
            "v ey2 - l ow2 - k ae2 t");
}

TEST(EnusWordToSegments, ContextAndRolePickTheReading) {
  BRENA_FIXTURE_ONLY();
  struct SentenceCase {
    const char *sentence; // "*" marks the word; "/ROLE" sets its token's role
    const char *phones;
  } cases[] = {
      {"i have *read", "r eh1 d"},
      {"to *read", "r iy1 d"},
      {"*read/VBD", "r eh1 d"},
      {"to *read/SENSE_1", "r eh1 d"}, // the role wins over the context
      {"i have *read/JJ", "r iy1 d"},  // any other role is the default
      {"*record/NN", "r eh1 - k er d"},
      {"to *record/VB", "r ih - k ao1 r d"},
      {"the *record/VB", "r ih - k ao1 r d"},
      {"*lead poisoning", "l eh1 d"},
      {"*lead the way", "l iy1 d"},
      {"a *bass guitar", "b ey1 s"},
      {"the *use", "j uw1 s"},
      {"to *use", "j uw1 z"},
      {"*wind up", "w ay1 n d"},
      {"the *wind", "w ih1 n d"}, // no noun entry: the first entry
      {"they *live in", "l ih1 v"},
      {"*live music", "l ay1 v"},
      {"the *moss's", "m ao1 s - ax z"},
  };
  for (const auto &c : cases) {
    Sentence s(c.sentence);
    ASSERT_NE(s.target(), nullptr) << c.sentence;
    EXPECT_EQ(take_list_text(enus_word_to_segments(s.target())), c.phones) << c.sentence;
  }
}

} // namespace

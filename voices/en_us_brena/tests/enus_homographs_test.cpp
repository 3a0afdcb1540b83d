// Part-of-speech choice for homographs, on words of real phrases.
#include <gtest/gtest.h>

#include "enus_pron.h"
#include "enus_pron_test_util.h"

using enus_pron_test::Sentence;

namespace {

struct Case {
  const char *sentence; // "*" marks the word, "|" ends a phrase
  const char *pos;
};

void expect_cases(const Case *cases, std::size_t n) {
  for (std::size_t k = 0; k < n; k++) {
    Sentence s(cases[k].sentence);
    ASSERT_NE(s.target(), nullptr) << cases[k].sentence;
    EXPECT_STREQ(enus_homograph_pos(s.target()), cases[k].pos) << cases[k].sentence;
  }
}

TEST(EnusHomographPos, ReadFollowsTenseCues) {
  const Case cases[] = {
      {"i have *read", "1"},
      {"to *read", "0"},
      {"does she *read", "0"},
      {"did not he *read", "0"}, // do, not and a pronoun before
      {"he *read", "1"},
      {"*read", "0"},
      {"i've *read", "1"},              // contracted have
      {"it's *read", "1"},              // contracted be
      {"she has already *read", "1"},   // adverb after have
      {"they have not yet *read", "1"}, // two adverbs after have
      {"have you *read", "1"},          // pronoun after have
      {"have you ever *read", "1"},     // adverb after a pronoun after have
      {"we just *read", "1"},
      {"she quickly *read", "1"},
      {"somebody *read", "1"},
      {"have somebody *read", "0"},
      {"everyone already *read", "1"},
      {"being very well *read", "1"},
      {"he *misread", "1"},
      {"i have | *read", "0"}, // the phrase starts at the word
  };
  expect_cases(cases, std::size(cases));
}

TEST(EnusHomographPos, WordsWithRulesOfTheirOwn) {
  const Case cases[] = {
      {"a *bass guitar", "1"},
      {"jazz *bass", "1"},
      {"drum and *bass", "1"},
      {"a *bass", "0"},
      {"*celtic park", "1"},
      {"glasgow *celtic", "1"},
      {"*celtic music", "0"},
      {"she is *content", "v"},
      {"the *content", "0"}, // the rule for content decides alone
      {"*lead poisoning", "1"},
      {"of *lead", "1"},
      {"*lead the way", "0"},
      {"a *row broke out", "1"},
      {"the *row spilled out", "1"},
      {"they have a *row", "1"},
      {"a *row of", "0"}, // the rule for row decides alone
      {"*sake bomb", "1"},
      {"drink *sake", "1"},
      {"for god's *sake", "0"},
      {"i want *to", "1"}, // last word of its phrase
      {"*to be", "0"},
      {"want *to | be", "1"},
  };
  expect_cases(cases, std::size(cases));
}

TEST(EnusHomographPos, NounReadings) {
  const Case cases[] = {
      {"the *teacher's", "n"}, // a possessive is a noun
      {"his *record", "n"},    {"the *use", "n"},          {"per *use", "n"},     {"this *record is", "n"},
      {"of *use", "n"},        {"of only *use", "n"},      {"of no *use", "n"},   {"they were *live", "n"},
      {"*record of", "n"},     {"listen to *record", "n"}, {"in *use", "n"},      {"for daily *use", "n"},
      {"*live music", "n"},    {"keep *live", "n"},        {"good *resume", "n"}, {"the *wind", "n"},
  };
  expect_cases(cases, std::size(cases));
}

TEST(EnusHomographPos, VerbReadings) {
  const Case cases[] = {
      {"to *use", "v"},
      {"we *use", "v"},
      {"they *live in", "v"},
      {"will *record", "v"},
      {"will not *record", "v"},
      {"who *record", "v"},
      {"did *use", "v"},
      {"did not *record", "v"},
      {"*record them", "v"},
      {"*record a song", "v"},
      {"her *record the song", "v"}, // a possessive before, an article after
      {"*record every song", "v"},
      {"will quickly *record", "v"},
      {"*lives in", "v"},
      {"the cat *lives", "v"},
      {"*elaborate on", "v"},
      {"*dove into", "v"},
      {"*conflicts with", "v"},
      {"*wind up", "v"},
      {"*wound down", "v"},
  };
  expect_cases(cases, std::size(cases));
}

TEST(EnusHomographPos, NoCueGivesTheDefaultReading) {
  const Case cases[] = {
      {"*wind", "0"},
      {"*record", "0"},
      {"to | *record", "0"}, // no neighbours across a phrase break
      {"*resume now", "0"},
  };
  expect_cases(cases, std::size(cases));
}

TEST(EnusHomographPos, WordOutsideEveryPhraseSeesNoNeighbours) {
  utterance *u = utt_create();
  enus_register_pos_ffunctions(u->ffuncs);
  relation *words = utt_relation_add(u, "Word");
  itm_put_string(rel_append(words, nullptr), "name", "to");
  item *w = rel_append(words, nullptr);
  itm_put_string(w, "name", "record");
  EXPECT_STREQ(enus_homograph_pos(w), "0");
  utt_destroy(u);
}

} // namespace

// The voice's feature functions, evaluated through feature paths on a small
// utterance of two phrases.
#include <gtest/gtest.h>

#include <string>

#include "enus.h"
#include "tavro/core/featpath.h"
#include "utt_builder.h"

using brena_test::UttBuilder;

namespace {

// The value of a path as text ("i:" before an int, "f:" before a float);
// a value made for the call is disposed of.
std::string feat(const item *i, const char *path) {
  // path_value yields the value of the path read from item i, and the switch below turns it into
  // text by its type.
  val *v = path_value(i, path);
  std::string out;
  // Strings come back bare while ints and floats carry a prefix, so a case value "3" tells a
  // string apart from "i:3", an int.
  switch (tval_type(v)) {
  case VAL_STRING:
    out = tval_as_string(v);
    break;
  case VAL_INT:
    out = "i:" + std::to_string(tval_as_int(v));
    break;
  case VAL_FLOAT: {
    char buf[32];
    // Three decimals keep float rounding out of the text: 0.25f - 0.1f prints as "f:0.150".
    std::snprintf(buf, sizeof buf, "f:%.3f", static_cast<double>(tval_as_float(v)));
    out = buf;
    break;
  }
  default:
    // Any other type reads "?", so the failing case shows a plain marker.
    out = "?";
  }
  tval_release(tval_ref(v));
  return out;
}

// Phrase "B": strengths a banana,  Phrase "BB": play-it now.
//   syllables S0 strengths(1) S1 a(0) S2 ba(0) S3 na(1, accent H*) S4 na(0)
//             S5 play(2, accent NONE) S6 it(0) S7 now(1, endtone L)
class EnusFfuncs : public testing::Test {
protected:
  // Items are numbered in the order of these calls: segments 0..5 are strengths, 6 is a, 7..12 are
  // banana, 13..15 play, 16..17 it, 18..19 now, and the pause is segment 20.
  void SetUp() override {
    b.phrase("B");
    b.word("strengths", {{1, {"s", "t", "r", "eh", "ng", "th"}}});
    b.word("a", {{0, {"ax"}}});
    // The token carries the punctuation, so word 2 ("banana") reads word_punc ",".
    b.token("banana", ",");
    b.word("banana", {{0, {"b", "ax"}}, {1, {"n", "ae"}}, {0, {"n", "ax"}}});
    b.phrase("BB");
    b.token("play-it", "!");
    item *play = b.word("play", {{2, {"p", "l", "ey"}}});
    // "it" joins the token that "play" opened, so the "!" reaches only word 4 ("it") and word 3
    // reads "".
    b.same_token(play);
    b.word("it", {{0, {"ih", "t"}}});
    b.token("now", ".");
    b.word("now", {{1, {"n", "aw"}}});
    b.pause();
    // Accents and end tones go on after the build, once the syllables exist; "NONE" on S5 reads as
    // not accented, while an end tone alone makes S7 accented.
    itm_put_string(syl(3), "accent", "H*");
    itm_put_string(syl(5), "accent", "NONE");
    itm_put_string(syl(7), "endtone", "L");
  }
  // n counts from 0 over the whole utterance in the relation's order, not within a phrase.
  item *syl(int n) { return b.nth("Syllable", n); }
  item *word(int n) { return b.nth("Word", n); }
  item *seg(int n) { return b.nth("Segment", n); }
  item *phrase(int n) { return b.nth("Phrase", n); }
  // Syllable n as "SylStructure" holds it (as a segment's path reaches it).
  item *ssyl(int n) { return itm_in_relation(syl(n), "SylStructure"); }

  UttBuilder b;
};

TEST_F(EnusFfuncs, PhoneFeatures) {
  struct Case {
    int segment;
    const char *path;
    const char *value;
  } cases[] = {
      {0, "ph_vc", "-"},    {3, "ph_vc", "+"},     {20, "ph_vc", "0"},     {0, "ph_cvox", "-"},
      {2, "ph_ctype", "g"}, {3, "ph_vlng", "s"},   {3, "ph_vheight", "2"}, {3, "ph_vfront", "1"},
      {3, "ph_vrnd", "-"},  {4, "ph_cplace", "v"}, {20, "ph_ctype", "0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(feat(seg(c.segment), c.path), c.value) << c.segment << " " << c.path;
  // After the segment is renamed to a phone outside the phone set, ph_vc reads "0" like the pause.
  // So the feature follows the segment's current name.
  itm_put_string(seg(0), "name", "xx");
  EXPECT_EQ(feat(seg(0), "ph_vc"), "0");
}

// The onset and coda answers describe the segment's syllable. Segment 0 is an onset "s", yet
// seg_coda_fric is "1" from the coda "ng th". The vowel itself counts as "coda".
TEST_F(EnusFfuncs, SegmentsWithinTheirSyllable) {
  // Segments 0..5: s t r eh ng th; 13..15: p l ey; 16..17: ih t; 18..19: n aw.
  struct Case {
    int segment;
    const char *path;
    const char *value;
  } cases[] = {
      {0, "seg_coda_fric", "1"},     {0, "seg_onset_fric", "1"},   {5, "seg_coda_nasal", "1"},
      {0, "seg_onset_nasal", "0"},   {0, "seg_coda_stop", "0"},    {0, "seg_onset_stop", "0"},
      {0, "seg_onset_glide", "0"},   {14, "seg_onset_glide", "1"}, {14, "seg_coda_glide", "0"},
      {0, "seg_onsetcoda", "onset"}, {3, "seg_onsetcoda", "coda"}, {5, "seg_onsetcoda", "coda"},
      {2, "pos_in_syl", "2"},        {0, "syl_final", "0"},        {5, "syl_final", "1"},
      {17, "seg_onsetcoda", "coda"}, {18, "seg_coda_fric", "0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(feat(seg(c.segment), c.path), c.value) << c.segment << " " << c.path;
}

// Only segments 0 and 1 get end times. Duration is the end less the previous segment's end, or 0
// before the first segment: 0.1 - 0 and 0.25 - 0.1. Segment 2 has no end and reads "0".
TEST_F(EnusFfuncs, SegmentDurationFromEndTimes) {
  itm_put_float(seg(0), "end", 0.1f);
  itm_put_float(seg(1), "end", 0.25f);
  EXPECT_EQ(feat(seg(0), "segment_duration"), "f:0.100");
  EXPECT_EQ(feat(seg(1), "segment_duration"), "f:0.150");
  EXPECT_EQ(feat(seg(2), "segment_duration"), "0");
  EXPECT_EQ(feat(syl(0), "segment_duration"), "0"); // not in "Segment"
}

// Each case is checked from both the Syllable and the SylStructure item, so the features must give
// the same answer in either relation. S0 has onset s t r (3), coda ng th (2), 6 phones; S6 "it"
// has no onset and coda t.
TEST_F(EnusFfuncs, SyllableShape) {
  struct Case {
    int syllable;
    const char *path;
    const char *value;
  } cases[] = {
      {0, "syl_onsetsize", "3"},
      {0, "syl_codasize", "2"},
      {0, "syl_vowel", "eh"},
      {0, "syl_num_phones", "i:6"},
      {6, "syl_onsetsize", "0"},
      {6, "syl_codasize", "1"},
      {2, "position_type", "initial"},
      {3, "position_type", "mid"},
      {4, "position_type", "final"},
      {0, "position_type", "single"},
      {4, "pos_in_word", "2"},
      {2, "syl_break", "0"},
      {4, "syl_break", "3"},
      {0, "syl_break", "1"},
      {7, "syl_break", "4"},
      {3, "accented", "1"},
      {5, "accented", "0"},
      {7, "accented", "1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(feat(syl(c.syllable), c.path), c.value) << c.syllable << " " << c.path;
    EXPECT_EQ(feat(ssyl(c.syllable), c.path), c.value) << c.syllable << " " << c.path << " (SylStructure)";
  }
  // A segment reaches its syllable through its SylStructure parent.
  EXPECT_EQ(feat(seg(0), "R:SylStructure.parent.syl_vowel"), "eh");
}

// ssyl counts syllables with stress of 1 or more (S0, S3, S5, S7): before S4 in phrase "B" lie S0
// and S3, so ssyl_in is 2. syl counts restart at each phrase, so S5 reads 0.
TEST_F(EnusFfuncs, SyllableCountsInThePhraseAndUtterance) {
  struct Case {
    int syllable;
    const char *path;
    const char *value;
  } cases[] = {
      {0, "syl_in", "0"},      {1, "syl_in", "1"},      {4, "syl_in", "4"},      {5, "syl_in", "0"},
      {7, "syl_in", "2"},      {0, "syl_out", "4"},     {4, "syl_out", "0"},     {5, "syl_out", "2"},
      {0, "ssyl_in", "0"},     {1, "ssyl_in", "1"},     {4, "ssyl_in", "2"},     {5, "ssyl_in", "0"},
      {7, "ssyl_in", "1"},     {0, "ssyl_out", "1"},    {4, "ssyl_out", "0"},    {5, "ssyl_out", "1"},
      {4, "asyl_in", "1"},     {0, "asyl_out", "1"},    {5, "asyl_out", "1"},    {7, "asyl_in", "0"},
      {4, "last_accent", "0"}, {3, "last_accent", "3"}, {7, "last_accent", "3"}, {0, "next_accent", "2"},
      {7, "next_accent", "0"}, {1, "ssyl_from", "1"},   {0, "ssyl_from", "0"},   {5, "ssyl_from", "2"},
      {0, "ssyl_to", "3"},     {6, "ssyl_to", "1"},     {7, "ssyl_to", "0"},     {0, "sub_phrases", "0"},
      {7, "sub_phrases", "1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(feat(syl(c.syllable), c.path), c.value) << c.syllable << " " << c.path;
    EXPECT_EQ(feat(ssyl(c.syllable), c.path), c.value) << c.syllable << " " << c.path << " (SylStructure)";
  }
}

TEST_F(EnusFfuncs, WordsAndPhrases) {
  struct Case {
    item *i;
    const char *path;
    const char *value;
  } cases[] = {
      {word(2), "word_num_syls", "i:3"},    {word(0), "word_punc", ""},
      {word(2), "word_punc", ","},          {word(3), "word_punc", ""},
      {word(4), "word_punc", "!"},          {word(0), "word_break", "1"},
      {word(2), "word_break", "3"},         {word(4), "word_break", "1"},
      {word(5), "word_break", "4"},         {word(2), "pos_in_phrase", "2"},
      {word(5), "pos_in_phrase", "2"},      {word(5), "pos_in_utt", "2"},
      {phrase(0), "phrase_num_words", "3"}, {phrase(1), "phrase_num_syls", "3"},
      {phrase(0), "phrase_num_syls", "5"},  {phrase(1), "num_phrases", "2"},
      {word(0), "language_code", "0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(feat(c.i, c.path), c.value) << c.path;
  // language_code reads "0" until the utterance's features hold one, and then any item reports it.
  feats_put_string(b.utt()->feats, "language_code", "en-US");
  EXPECT_EQ(feat(seg(0), "language_code"), "en-US");
  // A segment's second parent is its word; segment 0 lies in the one-syllable "strengths".
  EXPECT_EQ(feat(seg(0), "R:SylStructure.parent.parent.word_num_syls"), "i:1");
}

// A phrase of 30 stressed one-syllable words without accents, then 24
// one-word phrases: counts past 19 read "19", smaller ones stay exact.
TEST(EnusFfuncsCounts, LargeCountsStopAt19) {
  // Phrase 0 holds syllables and words 0..29; phrase k+1 then holds syllable 30 + k. So syllable
  // 25's syl_out is 29 - 25 = 4, and syllable 32 has three phrases before it.
  UttBuilder b;
  b.phrase("BB");
  for (int k = 0; k < 30; k++)
    b.word("la", {{1, {"l", "aa"}}});
  for (int k = 0; k < 24; k++) {
    b.phrase("B");
    b.word("la", {{1, {"l", "aa"}}});
  }
  struct Case {
    const char *relation;
    int n;
    const char *path;
    const char *value;
  } cases[] = {
      {"Syllable", 25, "syl_in", "19"},       {"Syllable", 18, "syl_in", "18"},
      {"Syllable", 2, "syl_out", "19"},       {"Syllable", 25, "syl_out", "4"},
      {"Syllable", 25, "ssyl_in", "19"},      {"Syllable", 0, "ssyl_out", "19"},
      {"Syllable", 25, "asyl_in", "0"},       {"Syllable", 25, "last_accent", "19"},
      {"Syllable", 0, "next_accent", "19"},   {"Syllable", 40, "next_accent", "13"},
      {"Syllable", 25, "ssyl_from", "1"},     {"Syllable", 53, "sub_phrases", "19"},
      {"Syllable", 32, "sub_phrases", "3"},   {"Word", 25, "pos_in_phrase", "19"},
      {"Word", 3, "pos_in_phrase", "3"},      {"Phrase", 0, "phrase_num_words", "19"},
      {"Phrase", 0, "phrase_num_syls", "19"}, {"Phrase", 1, "phrase_num_syls", "1"},
      {"Phrase", 0, "num_phrases", "19"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(feat(b.nth(c.relation, c.n), c.path), c.value) << c.relation << " " << c.n << " " << c.path;
}

TEST(EnusFfuncsCounts, RegistersAllFunctionsInOrder) {
  features *f = feats_create();
  // Each feature function is registered into f; the count checks that all 48 arrived.
  enus_register_ffunctions(f);
  EXPECT_EQ(feats_count(f), 48);
  // The newest entry is the last registered.
  EXPECT_STREQ(f->head->name, "language_code");
  // f is created here and freed here after the checks.
  feats_free(f);
}

} // namespace

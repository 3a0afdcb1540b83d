// Full-context target records filled from a hand-built utterance, and their
// label lines.
#include <gtest/gtest.h>

#include <string>

#include "core_test_util.h"
#include "tavro/core/target.h"
#include "tavro/core/utterance.h"

namespace {

// One phrase "BB" holding the word "hello" (syllables hh ax / l ow1) between
// two pauses: pau hh ax l ow pau. The counts the voice's feature functions
// would compute are stored on the items instead, so the expectations below
// can be checked by hand.
struct Hello {
  // The utterance is created in the member initializer, before the constructor body adds its
  // relations. seg holds the six segment items in order.
  utterance *u = utt_create();
  item *seg[6]{};

  // Builds five relations. The word is made a daughter of the phrase. A SylStructure item for the
  // word takes the two syllables as daughters, and each syllable takes its segments as daughters.
  Hello() {
    relation *words = utt_relation_add(u, "Word");
    relation *phrases = utt_relation_add(u, "Phrase");
    relation *sylstructure = utt_relation_add(u, "SylStructure");
    relation *syllables = utt_relation_add(u, "Syllable");
    relation *segments = utt_relation_add(u, "Segment");

    item *word = rel_append(words, nullptr);
    itm_put_string(word, "name", "hello");
    itm_put_string(word, "gpos", "content");
    itm_put_int(word, "word_num_syls", 2);
    item *phrase = rel_append(phrases, nullptr);
    itm_put_string(phrase, "name", "BB");
    itm_put_int(phrase, "phrase_num_syls", 2);
    itm_put_int(phrase, "phrase_num_words", 1);
    itm_put_int(phrase, "pos_in_utt", 0);
    itm_put_int(phrase, "num_phrases", 1);
    itm_append_daughter(phrase, word);
    item *w = rel_append(sylstructure, word);

    const char *names[] = {"pau", "hh", "ax", "l", "ow", "pau"};
    // Each segment lasts 0.125 except "ow" and the final pause, which last 0.25 each.
    const float ends[] = {0.125f, 0.25f, 0.375f, 0.5f, 0.75f, 1.0f};
    for (int k = 0; k < 6; ++k) {
      seg[k] = rel_append(segments, nullptr);
      itm_put_string(seg[k], "name", names[k]);
      itm_put_float(seg[k], "end", ends[k]);
    }
    // Syllable 0 is unstressed, and syllable 1 is stressed and carries endtone "L". syl_in and
    // syl_out count the syllables before and after it in the word.
    for (int s = 0; s < 2; ++s) {
      item *syl = itm_append_daughter(w, nullptr);
      rel_append(syllables, syl);
      itm_put_int(syl, "stress", s);
      itm_put_int(syl, "syl_num_phones", 2);
      itm_put_int(syl, "pos_in_word", s);
      itm_put_int(syl, "syl_in", s);
      itm_put_int(syl, "syl_out", 1 - s);
      itm_put_int(syl, "ssyl_in", 0);
      itm_put_int(syl, "ssyl_out", 0);
      itm_put_int(syl, "ssyl_from", 0);
      itm_put_int(syl, "ssyl_to", s == 0 ? 1 : 0);
      itm_put_string(syl, "syl_vowel", s == 0 ? "ax" : "ow");
      if (s == 1)
        itm_put_string(syl, "endtone", "L");
      for (int p = 0; p < 2; ++p) {
        // 1 + 2s + p maps syllable 0 to seg[1] and seg[2], and syllable 1 to seg[3] and seg[4].
        // The pauses seg[0] and seg[5] belong to no syllable.
        item *in_syl = itm_append_daughter(syl, seg[1 + 2 * s + p]);
        itm_put_int(in_syl, "pos_in_syl", p);
      }
    }
    // Only "hh" carries phone-class features; every other segment is printed with 0 for them.
    itm_put_string(seg[1], "ph_vc", "-");
    itm_put_string(seg[1], "ph_cvox", "-");
    itm_put_string(seg[1], "ph_ctype", "f");
  }
  ~Hello() { utt_destroy(u); }

  // Fills a descriptor for segment k and returns the label line that descriptor_print_label
  // writes.
  std::string label(int k) {
    UnitDescriptor d;
    descriptor_fill(seg[k], &d);
    return capture_output([&](file_ref out) { descriptor_print_label(out, &d); });
  }
};

// Each line begins with the segment's duration. Case 5 prints 0.250000 because the final pause
// runs from 0.75 to 1.0.
TEST(Target, LabelLines) {
  Hello h;
  struct Case {
    int segment;
    const char *why;
    const char *line;
  } cases[] = {
      {0, "an utterance-initial pause describes the syllable and word after it",
       "0.125000  0^0-pau+hh=ax@0_0/A:0_0_0/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|0/C:0+0+2/D:0_0/"
       "E:0+0@0+0&0+0#0+0/F:content_2/G:0_0/H:0=0@0=0|0/I:2_1/J:0+0-0/\n"},
      {1, "word-initial phone of an unstressed syllable",
       "0.125000  0^pau-hh+ax=l@1_2/A:0_0_0/B:0-0-2@1-2&1-2#0-0$0-0!0-1;0-0|ax/C:1+0+2/D:0_0/"
       "E:content+2@1+1&0+0#0+0/F:0_0/G:0_0/H:2=1@1=1|L/I:0_0/J:0+0-0/\n"},
      {3, "first phone of the stressed, word-final syllable",
       "0.125000  hh^ax-l+ow=pau@1_2/A:0_0_2/B:1-0-2@2-1&2-1#0-0$0-0!0-0;0-0|ow/C:0+0+0/D:0_0/"
       "E:content+2@1+1&0+0#0+0/F:0_0/G:0_0/H:2=1@1=1|L/I:0_0/J:0+0-0/\n"},
      {5, "a final pause describes the syllable, word and phrase before it",
       "0.250000  l^ow-pau+0=0@0_0/A:1_0_2/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|0/C:0+0+0/D:content_2/"
       "E:0+0@0+0&0+0#0+0/F:0_0/G:2_1/H:0=0@0=0|0/I:0_0/J:0+0-0/\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(h.label(c.segment), c.line) << c.why;
}

TEST(Target, RecordFields) {
  Hello h;
  UnitDescriptor d;
  descriptor_fill(h.seg[1], &d);
  EXPECT_STREQ(d.ph_vc, "-");
  EXPECT_STREQ(d.ph_cvox, "-");
  EXPECT_STREQ(d.ph_ctype, "f");
  EXPECT_FLOAT_EQ(d.duration, 0.125f);

  // Counts are 8 bits wide and wrap.
  item *phrase = rel_head(utt_relation_get(h.u, "Phrase"));
  // The count is stored in 8 bits: 258 wraps to 258 - 256 = 2.
  itm_put_int(phrase, "phrase_num_syls", 258);
  descriptor_fill(h.seg[1], &d);
  EXPECT_EQ(d.phrase_num_syls, 2);

  // Without "end" the duration is 0.
  itm_remove_feat(h.seg[2], "end");
  descriptor_fill(h.seg[2], &d);
  EXPECT_EQ(d.duration, 0.0f);
}

// The word positions in the phrase are walked, not read from features: they
// stop at 255 instead of wrapping (word 257 would read as the first).
TEST(Target, WordPositionsInLongPhrasesStopAt255) {
  // Each added word falls after "hello". back is 1 + words_after, capped at 255: 253 gives 254,
  // and 254, 255 and 300 all give 255.
  struct Case {
    int words_after;
    int back;
  } cases[] = {{0, 1}, {253, 254}, {254, 255}, {255, 255}, {300, 255}};
  for (const Case &c : cases) {
    Hello h;
    item *phrase = rel_head(utt_relation_get(h.u, "Phrase"));
    for (int k = 0; k < c.words_after; ++k)
      itm_append_daughter(phrase, rel_append(utt_relation_get(h.u, "Word"), nullptr));
    UnitDescriptor d;
    descriptor_fill(h.seg[1], &d);
    EXPECT_EQ(d.word_pos_in_phrase, 1) << c.words_after;
    EXPECT_EQ(d.word_pos_in_phrase_back, c.back) << c.words_after;
  }
}

// A leading "#" appears when pos_in_syl and syl_pos_in_word are both 1, and a trailing "#" when
// both back positions are 1. Stress 1 or 2 is written as a digit, 0 adds nothing, and any other
// value becomes "?".
TEST(Target, ShortLabels) {
  UnitDescriptor d{};
  d.phone = "ow";
  d.syl_vowel = "ow";
  struct Case {
    int pos, back, syl_pos, syl_back, stress;
    const char *label;
    const char *why;
  } cases[] = {
      {1, 1, 1, 1, 1, "#ow1#", "a one-phone word with a stressed vowel"},
      {2, 1, 1, 2, 2, "ow2", "inside the word, secondary stress"},
      {1, 2, 2, 1, 3, "ow?", "other stress values"},
      {2, 1, 2, 1, 0, "ow#", "unstressed, word-final"},
  };
  char buf[32];
  for (const Case &c : cases) {
    d.pos_in_syl = static_cast<std::uint8_t>(c.pos);
    d.pos_in_syl_back = static_cast<std::uint8_t>(c.back);
    d.syl_pos_in_word = static_cast<std::uint8_t>(c.syl_pos);
    d.syl_pos_in_word_back = static_cast<std::uint8_t>(c.syl_back);
    d.syl_stress = static_cast<std::uint8_t>(c.stress);
    EXPECT_STREQ(descriptor_short_label(buf, sizeof buf, &d), c.label) << c.why;
  }
  d.syl_vowel = "ax";
  // The fields keep the last case's values, so only the word-final "#" remains once the phone is
  // no longer the vowel.
  EXPECT_STREQ(descriptor_short_label(buf, sizeof buf, &d), "ow#") << "not the vowel: no stress";
  // A null descriptor yields "0".
  EXPECT_STREQ(descriptor_short_label(buf, sizeof buf, nullptr), "0");
  char tiny[3];
  d.syl_vowel = "ow";
  // A 3-byte buffer keeps two characters and the terminator, so "ow#" is cut to "ow".
  EXPECT_STREQ(descriptor_short_label(tiny, sizeof tiny, &d), "ow") << "cut to the buffer";
}

} // namespace

// The default synthesis modules, on their own and through the pipeline with
// the test voice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_util.h"
#include "tavro/core/cart.h"
#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/modules.h"
#include "tavro/core/pipeline.h"
#include "tavro/testvoice/test_voice.h"

namespace {

// Owns a test voice for one scope.
struct TestVoice {
  voice *v = test_voice_create();
  ~TestVoice() { test_voice_free(v); }
};

// An utterance made by the pipeline, destroyed with the holder.
struct Utt {
  // Not copyable, so each utterance is destroyed exactly once.
  utterance *u;
  explicit Utt(utterance *made) : u(made) {}
  ~Utt() { utt_destroy(u); }
  Utt(const Utt &) = delete;
  Utt &operator=(const Utt &) = delete;
};

std::string text_of(const item *i, const char *name) {
  val *v = itm_feat(i, name);
  return v != nullptr ? tval_to_string(v) : "<none>";
}

std::vector<std::string> names(const utterance *u, const char *relation) {
  std::vector<std::string> out;
  for (const item *i = rel_head(utt_relation_get(u, relation)); i != nullptr; i = itm_next(i))
    out.push_back(text_of(i, "name"));
  return out;
}

// Each syllable as its stress followed by its segments: "1:l ow".
std::vector<std::string> syllables(const utterance *u) {
  std::vector<std::string> out;
  for (const item *w = rel_head(utt_relation_get(u, "SylStructure")); w != nullptr; w = itm_next(w)) {
    for (const item *s = itm_first_child(w); s != nullptr; s = itm_next(s)) {
      std::string text = std::to_string(itm_feat_int(s, "stress")) + ":";
      for (const item *p = itm_first_child(s); p != nullptr; p = itm_next(p))
        text += (p == itm_first_child(s) ? "" : " ") + text_of(p, "name");
      out.push_back(text);
    }
  }
  return out;
}

// Phrase names with their words: "B(hello)".
std::vector<std::string> phrases(const utterance *u) {
  std::vector<std::string> out;
  for (const item *p = rel_head(utt_relation_get(u, "Phrase")); p != nullptr; p = itm_next(p)) {
    std::string text = text_of(p, "name") + "(";
    for (const item *w = itm_first_child(p); w != nullptr; w = itm_next(w))
      text += (w == itm_first_child(p) ? "" : " ") + text_of(w, "name");
    out.push_back(text + ")");
  }
  return out;
}

using Names = std::vector<std::string>;

// -- Tokenizer ---------------------------------------------------------------------

TEST(Tokenizer, TokensWithPunctuation) {
  utterance *u = utt_create();
  utt_set_input_text(u, "Hello, \"big\"\nworld.");
  ASSERT_EQ(mod_tokenizer(u), u);
  // file_pos is where the token starts, including its prepunctuation: the quote before big is at
  // 7, and world follows the newline at 12.
  struct Expected {
    const char *name, *whitespace, *prepunctuation, *punc;
    int file_pos;
  } expected[] = {
      {"Hello", "", "", ",", 0},
      {"big", " ", "\"", "\"", 7},
      {"world", "\n", "", ".", 13},
  };
  const item *t = rel_head(utt_relation_get(u, "Token"));
  for (const Expected &e : expected) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(text_of(t, "name"), e.name);
    EXPECT_EQ(text_of(t, "whitespace"), e.whitespace) << e.name;
    EXPECT_EQ(text_of(t, "prepunctuation"), e.prepunctuation) << e.name;
    EXPECT_EQ(text_of(t, "punc"), e.punc) << e.name;
    EXPECT_EQ(itm_feat_int(t, "file_pos"), e.file_pos) << e.name;
    t = itm_next(t);
  }
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(itm_feat_int(rel_head(utt_relation_get(u, "Token")), "line_number"), 0);
  EXPECT_EQ(itm_feat_int(rel_tail(utt_relation_get(u, "Token")), "line_number"), 1);

  // Classes from the utterance's features.
  feats_put_string(u->feats, "text_postpunctuation", "");
  feats_put_string(u->feats, "text_prepunctuation", "");
  mod_tokenizer(u);
  EXPECT_EQ(names(u, "Token"), (Names{"Hello,", "\"big\"", "world."}));
  utt_set_input_text(u, "  \n ");
  mod_tokenizer(u);
  EXPECT_EQ(rel_head(utt_relation_get(u, "Token")), nullptr) << "white space only: no tokens";
  utt_destroy(u);
}

// -- Text analysis -------------------------------------------------------------------

int g_to_words_calls = 0;

// "twenty-one" style: a plain word, a (name, features) pair, a pair without
// a name.
val *to_words_with_features(item *) {
  ++g_to_words_calls;
  features *fs = feats_create();
  feats_put_string(fs, "pos", "num");
  val *named = tval_pair(tval_from_string("one"), tval_from_features(fs));
  val *nameless = tval_pair(nullptr, nullptr);
  return tval_pair(tval_from_string("twenty"), tval_pair(named, tval_pair(nameless, nullptr)));
}

// Tokens as the document reader would make them: plain names, end-tone
// markers, phones, X-SAMPA without a name, punctuation only.
struct Tokens {
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  item *question, *marker_only, *low;

  Tokens() {
    // The "?^" suffix should give endtone H and "?_" give L. A two-character token made only of a
    // marker keeps it.
    token("Hello");
    question = token("why?^");
    marker_only = token("?^");
    low = token("ok?_");
    // A token with phones, a nameless one with X-SAMPA, and a nameless one with only punctuation.
    itm_put_string(token("tomato"), "phones", "t|ax|m|ey|t|ow");
    itm_put_string(token(nullptr), "xsampa", "h@");
    itm_put_string(token(nullptr), "punc", ".");
  }
  ~Tokens() { utt_destroy(u); }
  item *token(const char *name) {
    item *t = rel_append(tokens, nullptr);
    if (name != nullptr)
      itm_put_string(t, "name", name);
    return t;
  }
};

TEST(TextAnalysis, WordsFromTokens) {
  Tokens t;
  ASSERT_EQ(mod_text_analysis(t.u), t.u);
  // Seven tokens give six words. The punctuation-only token adds none, and the X-SAMPA token adds
  // one with an empty name.
  EXPECT_EQ(names(t.u, "Word"), (Names{"Hello", "why", "?^", "ok", "tomato", ""}));
  EXPECT_EQ(text_of(t.question, "endtone"), "H");
  EXPECT_EQ(text_of(t.question, "punc"), "?");
  EXPECT_EQ(text_of(t.low, "endtone"), "L");
  EXPECT_FALSE(itm_has_feature(t.marker_only, "endtone")) << "a 2-character token keeps its marker";
  EXPECT_EQ(text_of(itm_first_child(t.question), "name"), "why") << "words are daughters of their token";
  // The path from the first word to its token's parent reaches "Hello".
  EXPECT_EQ(text_of(path_item(rel_head(utt_relation_get(t.u, "Word")), "R:Token.parent"), "name"), "Hello");
}

TEST(TextAnalysis, WordsFromTheVoicesFunction) {
  Tokens t;
  feats_put(t.u->feats, "tokentowords_func", tval_from_itemfunc(to_words_with_features));
  // Reset before the run, because the counter is global.
  g_to_words_calls = 0;
  mod_text_analysis(t.u);
  // Hello, why?^, ?^ and ok?_ each yield "twenty" and "one": 8 words, plus tomato and the empty
  // one.
  EXPECT_EQ(g_to_words_calls, 4) << "not called for tokens with phones or X-SAMPA";
  EXPECT_EQ(names(t.u, "Word"),
            (Names{"twenty", "one", "twenty", "one", "twenty", "one", "twenty", "one", "tomato", ""}));
  const item *one = itm_next(rel_head(utt_relation_get(t.u, "Word")));
  EXPECT_EQ(text_of(one, "pos"), "num") << "a pair's features are copied to its word";
  int daughters = 0;
  // Counts the daughters of the first token ("Hello").
  for (const item *w = itm_first_child(rel_head(t.tokens)); w != nullptr; w = itm_next(w))
    ++daughters;
  EXPECT_EQ(daughters, 2) << "the word without a name is dropped";
}

TEST(TextAnalysis, PhoneInput) {
  TestVoice tv;
  // "|" separates phones, a space separates words, "-" marks a syllable boundary, and a digit
  // gives stress. The words built from phones have empty names.
  Utt t(utt_from_phones("b|ih1|g hh|ax|-|l|ow1", tv.v));
  ASSERT_NE(t.u, nullptr);
  EXPECT_EQ(names(t.u, "Word"), (Names{"", ""}));
  val *phones = itm_feat(rel_head(utt_relation_get(t.u, "Token")), "phones");
  // The first token's phone list is b, ih1, g.
  ASSERT_EQ(tval_list_length(phones), 3);
  EXPECT_STREQ(tval_to_string(tval_head(phones)), "b");
  EXPECT_EQ(syllables(t.u), (Names{"1:b ih g", "0:hh ax", "1:l ow"}));
}

// -- Phrasing --------------------------------------------------------------------------

TEST(Phrasing, BreaksFromPunctuationAndLines) {
  // Comma, semicolon and colon should give B; full stop, "!", "?", a blank line and the end of
  // text give BB. A single newline gives no break, and words are lower-cased.
  TestVoice tv;
  struct Case {
    const char *text;
    Names phrases;
  } cases[] = {
      {"Hello, big world.", {"B(hello)", "BB(big world)"}},
      {"big cat", {"BB(big cat)"}},
      {"big; cat: mat! on? kiwi", {"B(big)", "B(cat)", "BB(mat)", "BB(on)", "BB(kiwi)"}},
      {"big\n\ncat", {"BB(big)", "BB(cat)"}},
      {"big\ncat", {"BB(big cat)"}},
  };
  for (const Case &c : cases) {
    Utt t(utt_from_text(c.text, tv.v));
    ASSERT_NE(t.u, nullptr) << c.text;
    EXPECT_EQ(phrases(t.u), c.phrases) << c.text;
  }
}

TEST(Phrasing, SilenceTokenClosesThePhrase) {
  TestVoice tv;
  // Only a nameless token with a "silence" feature closes the phrase; without the feature it adds
  // nothing.
  for (bool silence : {true, false}) {
    utterance *u = utt_create();
    relation *tokens = utt_relation_add(u, "Token");
    itm_put_string(rel_append(tokens, nullptr), "name", "big");
    item *pause = rel_append(tokens, nullptr);
    if (silence)
      itm_put_float(pause, "silence", 0.5f);
    itm_put_string(rel_append(tokens, nullptr), "name", "cat");
    ASSERT_EQ(utt_from_tokens(u, tv.v), u);
    EXPECT_EQ(phrases(u), (silence ? Names{"BB(big)", "BB(cat)"} : Names{"BB(big cat)"}));
    utt_destroy(u);
  }
}

// -- Letter to sound -----------------------------------------------------------------------

TEST(LetterToSound, SyllablesWithStress) {
  TestVoice tv;
  struct Case {
    const char *phones;
    Names syllables;
    const char *why;
  } cases[] = {
      {"hh|ax|-|l|ow1", {"0:hh ax", "1:l ow"}, "two phones, a boundary, two more ending in 1"},
      {"-|b|ih1", {"0:", "1:b ih"}, "a leading boundary makes an empty syllable"},
      {"b|-|-|ih1", {"0:b", "0:", "1:ih"}, "two boundaries in a row"},
      {"b1|ih2|g", {"2:b ih g"}, "the last stress digit of a syllable wins"},
      {"k|iy1|w|iy2", {"1:k iy w", "2:iy"}, "without boundaries the phone set's syllabification adds them"},
      {"b|ih3", {"3:b ih"}, "stress 3"},
  };
  for (const Case &c : cases) {
    Utt t(utt_from_phones(c.phones, tv.v));
    ASSERT_NE(t.u, nullptr) << c.why;
    EXPECT_EQ(syllables(t.u), c.syllables) << c.why;
  }
}

// Gives "z ih1" for any word the lexicon lacks.
val *segments_z_ih(item *) {
  return tval_pair(tval_from_string("z"), tval_pair(tval_from_string("ih1"), nullptr));
}

TEST(LetterToSound, PhoneSources) {
  TestVoice tv;
  {
    Utt t(utt_from_text("Kiwi zzz", tv.v));
    // "zzz" gets no segments, yet its word stays in SylStructure.
    EXPECT_EQ(syllables(t.u), (Names{"1:k iy", "2:w iy"})) << "the compiled lexicon; zzz has no phones";
    EXPECT_EQ(names(t.u, "SylStructure"), (Names{"kiwi", "zzz"})) << "a word without phones keeps its item";
  }
  // Set on the shared voice, so it also applies to the utterance built next.
  feats_put(tv.v->feats, "wordtosegments_func", tval_from_itemfunc(segments_z_ih));
  {
    Utt t(utt_from_text("big zzz", tv.v));
    EXPECT_EQ(syllables(t.u), (Names{"1:b ih g", "1:z ih"})) << "the voice's function after the lexicon";
  }

  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  item *hello = rel_append(tokens, nullptr);
  itm_put_string(hello, "name", "hello");
  itm_put_string(hello, "xsampa", "h@.\"loU");
  item *world = rel_append(tokens, nullptr);
  itm_put_string(world, "name", "world");
  itm_put_string(world, "phones", "b|ih1|g");
  item *listed = rel_append(tokens, nullptr);
  itm_put_string(listed, "name", "big");
  // The phones are given as a list value rather than a string.
  itm_put_feat(listed, "phones",
               tval_pair(tval_from_string("k"), tval_pair(tval_from_string("ae1"), nullptr)));
  ASSERT_EQ(utt_from_tokens(u, tv.v), u);
  EXPECT_EQ(syllables(u), (Names{"0:hh ax", "1:l ow", "1:b ih g", "1:k ae"}))
      << "X-SAMPA through the voice's converter, phone strings and lists before the lexicon";
  // The token still holds both list elements after the run.
  EXPECT_EQ(tval_list_length(itm_feat(listed, "phones")), 2) << "the token's list is copied, not used up";
  utt_destroy(u);
}

// -- Pause insertion and intonation ---------------------------------------------------------

TEST(PauseInsertion, PausesAtTheEdges) {
  TestVoice tv;
  struct Case {
    const char *text;
    Names segments;
  } cases[] = {
      {"Hello, big world.",
       {"pau", "hh", "ax", "l", "ow", "pau", "b", "ih", "g", "w", "er", "l", "d", "pau"}},
      {"zzz, big", {"pau", "b", "ih", "g", "pau"}},
      {"big zzz", {"pau", "b", "ih", "g", "pau"}},
      {"", {"pau"}},
  };
  // A phrase whose only word has no phones adds no pause of its own, and empty text still yields
  // one "pau".
  for (const Case &c : cases) {
    Utt t(utt_from_text(c.text, tv.v));
    ASSERT_NE(t.u, nullptr) << c.text;
    EXPECT_EQ(names(t.u, "Segment"), c.segments) << c.text;
  }
}

// Built once, with ref_count -1, and returned by pointer on every call.
val g_rising = [] {
  val v{};
  v.atom.type = VAL_STRING;
  v.atom.ref_count = -1;
  v.atom.v.ptr = const_cast<char *>("H-H%");
  return v;
}();
val *tone_rising(item *) { return &g_rising; }
val *tone_none(item *) { return nullptr; }

TEST(Intonation, EndTones) {
  TestVoice tv;
  struct Case {
    const char *text;
    itemfunc phrase_tone;
    Names tones; // of every syllable, "-" for none
  } cases[] = {
      {"Hello, big world.", nullptr, {"-", "L", "-", "L"}},
      {"big?^ cat?_", nullptr, {"H", "L"}},
      {"big cat", tone_rising, {"-", "H-H%"}},
      {"big?_ cat", tone_rising, {"L", "H-H%"}},
      {"big cat", tone_none, {"-", "L"}},
  };
  // The voice is shared across cases, so each case sets or removes the function.
  for (const Case &c : cases) {
    if (c.phrase_tone != nullptr)
      feats_put(tv.v->feats, "phrasesylendtone_func", tval_from_itemfunc(c.phrase_tone));
    else
      feats_remove(tv.v->feats, "phrasesylendtone_func");
    // An explicit "?_" or "?^" tone wins over the function, and a function that returns null falls
    // back to "L".
    Utt t(utt_from_text(c.text, tv.v));
    Names tones;
    for (const item *s = rel_head(utt_relation_get(t.u, "Syllable")); s != nullptr; s = itm_next(s))
      tones.push_back(itm_has_feature(s, "endtone") ? text_of(s, "endtone") : "-");
    EXPECT_EQ(tones, c.tones) << c.text;
  }
}

// -- Durations ------------------------------------------------------------------------------

std::vector<float> ends(const utterance *u) {
  std::vector<float> out;
  for (const item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s))
    out.push_back(itm_feat_float(s, "end"));
  return out;
}

// ASSERT_EQ returns only from this helper, so the calling test goes on to its next case.
void expect_ends(const std::vector<float> &got, const std::vector<float> &want, const char *why) {
  ASSERT_EQ(got.size(), want.size()) << why;
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-5) << why << ", segment " << k;
}

TEST(Durations, FromTreeStatisticsAndPauses) {
  struct Case {
    const char *text;
    // For example, -2 means not set, while -1 is passed to the voice.
    float pause_base_len; // < -1: not set
    std::vector<float> ends;
    const char *why;
  } cases[] = {
      {"Hello, big world.",
       -2,
       {0.05f, 0.09f, 0.15f, 0.2f, 0.31f, 0.51f, 0.56f, 0.64f, 0.69f, 0.74f, 0.85f, 0.9f, 0.94f, 1.34f},
       "initial pause 0.05, after a B phrase 0.2, final pause 0.35 + 0.05"},
      {"big. cat",
       0.1f,
       {0.05f, 0.1f, 0.18f, 0.23f, 0.48f, 0.54f, 0.65f, 0.7f, 0.85f},
       "a pause after a BB phrase with speech after it: pause_base_len + 0.15"},
      {"big", 0.0f, {0.05f, 0.1f, 0.18f, 0.23f, 0.28f}, "the engine's reset value 0 leaves 0.05"},
      {"big", -1.0f, {0.05f, 0.1f, 0.18f, 0.23f, 0.24f}, "a negative length still takes the minimum"},
  };
  for (const Case &c : cases) {
    // A fresh voice for each case, so a pause_base_len set in one case does not leak into the
    // next.
    TestVoice tv;
    if (c.pause_base_len >= -1)
      feats_put_float(tv.v->feats, "pause_base_len", c.pause_base_len);
    Utt t(utt_from_text(c.text, tv.v));
    // Worked gaps: the first case's comma pause is 0.51 - 0.31 = 0.2. In "big. cat" the pause is
    // 0.48 - 0.23 = 0.25 = 0.1 + 0.15. With -1, the final pause shrinks to 0.24 - 0.23 = 0.01.
    expect_ends(ends(t.u), c.ends, c.why);
  }
}

val g_very_short = [] {
  val v{};
  v.atom.type = VAL_FLOAT;
  v.atom.ref_count = -1;
  v.atom.v.float_value = -100.0f;
  return v;
}();
// A single leaf, so the tree predicts -100 for every segment.
const cart_node kShortNodes[] = {{0, CART_LEAF, 0, &g_very_short}};
cart g_short_cart = {kShortNodes, nullptr};

TEST(Durations, NeverBelowTheMinimum) {
  TestVoice tv;
  feats_put(tv.v->feats, "dur_cart", tval_from_cart(&g_short_cart));
  Utt t(utt_from_text("Hello, big world.", tv.v));
  std::vector<float> e = ends(t.u);
  ASSERT_EQ(e.size(), 14u);
  // The second segment's predicted -100 is raised to exactly the minimum.
  EXPECT_NEAR(e[1] - e[0], kMinSegmentDuration, 1e-6) << "a predicted negative duration";
  for (std::size_t k = 1; k < e.size(); ++k)
    EXPECT_GT(e[k], e[k - 1]) << "segment " << k;
}

// -- The whole pipeline ---------------------------------------------------------------------

std::string report(voice *v, const char *text) {
  Utt t(utt_from_text(text, v));
  // Captures everything pipeline_report writes into a string.
  return capture_output([&](file_ref out) { pipeline_report(out, t.u); });
}

TEST(PipelineReport, LabelsOfASentence) {
  TestVoice tv;
  std::string all = report(tv.v, "Hello, big world.");
  // 13 is the length of "*** SEGMENTS\n", so the comparison starts at the first segment line.
  std::string segments = all.substr(all.find("*** SEGMENTS\n") + 13);
  // Hand-checked: every field follows from the test voice's lexicon, tree,
  // statistics and feature functions.
  const char *expected =
      "pau [] 0.050000  0^0-pau+hh=ax@0_0/A:0_0_0/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|0/C:0+0+2/D:0_0/"
      "E:0+0@0+0&0+0#0+0/F:content_2/G:0_0/H:0=0@0=0|0/I:2_1/J:0+0-0/\n"
      "hh [ h] 0.040000  0^pau-hh+ax=l@1_2/A:0_0_0/B:0-0-2@1-2&1-2#0-1$0-0!0-1;0-0|ax/C:1+0+2/D:0_0/"
      "E:content+2@1+1&0+0#0+0/F:content_1/G:0_0/H:2=1@1=2|L/I:2_2/J:0+0-0/\n"
      "ax [@] 0.060000  pau^hh-ax+l=ow@2_1/A:0_0_0/B:0-0-2@1-2&1-2#0-1$0-0!0-1;0-0|ax/C:1+0+2/D:0_0/"
      "E:content+2@1+1&0+0#0+0/F:content_1/G:0_0/H:2=1@1=2|L/I:2_2/J:0+0-0/\n"
      "l [\"l] 0.050000  hh^ax-l+ow=pau@1_2/A:0_0_2/B:1-0-2@2-1&2-1#0-0$0-0!0-1;0-0|ow/C:0+0+0/D:0_0/"
      "E:content+2@1+1&0+0#0+0/F:content_1/G:0_0/H:2=1@1=2|L/I:2_2/J:0+0-0/\n"
      "ow [oU] 0.110000  ax^l-ow+pau=b@2_1/A:0_0_2/B:1-0-2@2-1&2-1#0-0$0-0!0-1;0-0|ow/C:0+0+0/D:0_0/"
      "E:content+2@1+1&0+0#0+0/F:content_1/G:0_0/H:2=1@1=2|L/I:2_2/J:0+0-0/\n"
      "pau [] 0.200000  l^ow-pau+b=ih@0_0/A:1_0_2/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|0/C:1+0+3/D:content_2/"
      "E:0+0@0+0&0+0#0+0/F:content_1/G:2_1/H:0=0@0=0|0/I:2_2/J:0+0-0/\n"
      "b [ \"b] 0.050000  ow^pau-b+ih=g@1_3/A:0_0_0/B:1-0-3@1-1&1-2#0-1$0-0!1-1;0-0|ih/C:0+0+0/D:content_2/"
      "E:content+1@1+2&0+0#0+0/F:content_1/G:2_1/H:2=2@2=1|L/I:0_0/J:0+0-0/\n"
      "ih [I] 0.080000  pau^b-ih+g=w@2_2/A:0_0_0/B:1-0-3@1-1&1-2#0-1$0-0!1-1;0-0|ih/C:0+0+0/D:content_2/"
      "E:content+1@1+2&0+0#0+0/F:content_1/G:2_1/H:2=2@2=1|L/I:0_0/J:0+0-0/\n"
      "g [g] 0.050000  b^ih-g+w=er@3_1/A:0_0_0/B:1-0-3@1-1&1-2#0-1$0-0!1-1;0-0|ih/C:0+0+0/D:content_2/"
      "E:content+1@1+2&0+0#0+0/F:content_1/G:2_1/H:2=2@2=1|L/I:0_0/J:0+0-0/\n"
      "w [ \"w] 0.050000  ih^g-w+er=l@1_4/A:0_0_0/B:1-0-4@1-1&2-1#1-0$0-0!1-0;0-0|er/C:0+0+0/D:content_1/"
      "E:content+1@2+1&0+0#0+0/F:0_0/G:2_1/H:2=2@2=1|L/I:0_0/J:0+0-0/\n"
      "er [3`] 0.110000  g^w-er+l=d@2_3/A:0_0_0/B:1-0-4@1-1&2-1#1-0$0-0!1-0;0-0|er/C:0+0+0/D:content_1/"
      "E:content+1@2+1&0+0#0+0/F:0_0/G:2_1/H:2=2@2=1|L/I:0_0/J:0+0-0/\n"
      "l [5] 0.050000  w^er-l+d=pau@3_2/A:0_0_0/B:1-0-4@1-1&2-1#1-0$0-0!1-0;0-0|er/C:0+0+0/D:content_1/"
      "E:content+1@2+1&0+0#0+0/F:0_0/G:2_1/H:2=2@2=1|L/I:0_0/J:0+0-0/\n"
      "d [d] 0.040000  er^l-d+pau=0@4_1/A:0_0_0/B:1-0-4@1-1&2-1#1-0$0-0!1-0;0-0|er/C:0+0+0/D:content_1/"
      "E:content+1@2+1&0+0#0+0/F:0_0/G:2_1/H:2=2@2=1|L/I:0_0/J:0+0-0/\n"
      "pau [] 0.400000  l^d-pau+0=0@0_0/A:1_0_4/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|0/C:0+0+0/D:content_1/"
      "E:0+0@0+0&0+0#0+0/F:0_0/G:2_2/H:0=0@0=0|0/I:0_0/J:0+0-0/\n";
  EXPECT_EQ(segments, expected);
}

TEST(PipelineReport, TwoRunsGiveIdenticalOutput) {
  TestVoice tv;
  // Two reports on the same voice must match byte for byte. The text includes a blank line, a "?^"
  // marker and several sentences.
  feats_put_int(tv.v->feats, "deterministic_path", 1);
  const char *text = "Hello, big world. A cat sat on a mat?^\n\nKiwi!";
  std::string first = report(tv.v, text);
  // Checks that the report includes the Token relation, so the comparison covers more than
  // segments.
  EXPECT_NE(first.find("*** RELATION: Token\n"), std::string::npos);
  EXPECT_EQ(report(tv.v, text), first);
}

} // namespace

// Module tables and their drivers, utterance preparation and the entry
// points that build utterances.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/core/featpath.h"
#include "tavro/core/features.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/wave.h"
#include "tavro/testsupport/files.h"
#include "tavro/testvoice/test_voice.h"

namespace {

using ::testing::ExitedWithCode;

// Frees its voice on scope exit. put stores a module function as a voice feature under the given
// name.
struct TestVoice {
  voice *v = test_voice_create();
  ~TestVoice() { test_voice_free(v); }
  void put(const char *name, uttfunc f) { feats_put(v->feats, name, tval_from_uttfunc(f)); }
};

// Modules that note that they ran.
std::vector<std::string> g_ran;
// Each module records its name and returns the utterance unchanged, which lets the pipeline go on.
utterance *pos_tagger(utterance *u) {
  g_ran.push_back("pos_tagger");
  return u;
}
utterance *postlex(utterance *u) {
  g_ran.push_back("postlex");
  return u;
}
utterance *other_postlex(utterance *u) {
  g_ran.push_back("other_postlex");
  return u;
}
utterance *own_phrasing(utterance *u) {
  g_ran.push_back("own_phrasing");
  return u;
}
// Returning null is how a module reports failure.
utterance *fails(utterance *) {
  g_ran.push_back("fails");
  return nullptr;
}

std::vector<std::string> segment_names(const utterance *u) {
  std::vector<std::string> names;
  for (const item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s))
    names.push_back(itm_feat_string(s, "name"));
  return names;
}

// The same three modules are offered to both entry points. Only text input runs the tagger and the
// post-lexical rules.
TEST(Pipeline, ModuleTableInputs) {
  struct Case {
    bool phones;
    const char *input;
    std::vector<std::string> ran;
    const char *why;
  } cases[] = {
      {false,
       "big",
       {"pos_tagger", "own_phrasing", "postlex"},
       "text input runs every module the voice supplies"},
      {true,
       "b|ih1|g",
       {"own_phrasing"},
       "phone input has no part-of-speech tagger and no post-lexical rules"},
  };
  for (const Case &c : cases) {
    TestVoice tv;
    tv.put("pos_tagger_func", pos_tagger);
    tv.put("postlex_func", postlex);
    tv.put("phrasing_func", own_phrasing);
    g_ran.clear();
    utterance *u = c.phones ? utt_from_phones(c.input, tv.v) : utt_from_text(c.input, tv.v);
    ASSERT_NE(u, nullptr) << c.why;
    EXPECT_EQ(g_ran, c.ran) << c.why;
    EXPECT_FALSE(utt_relation_has(u, "Phrase")) << "the voice's phrasing replaced the default";
    EXPECT_EQ(segment_names(u), (std::vector<std::string>{"pau", "b", "ih", "g"})) << c.why;
    utt_destroy(u);
  }
}

// The failing pause module stops each entry point before postlex, so "fails" is recorded once per
// call and "postlex" never appears.
TEST(Pipeline, NullModuleStopsThePipeline) {
  TestVoice tv;
  tv.put("pause_insertion_func", fails);
  tv.put("postlex_func", postlex);
  g_ran.clear();
  EXPECT_EQ(utt_from_text("hello", tv.v), nullptr);
  EXPECT_EQ(utt_from_phones("hh|ax", tv.v), nullptr);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"fails", "fails"})) << "no module runs after a failure";
}

TEST(Pipeline, DriversWithoutModules) {
  // A ModuleRow pairs a feature name with a default function, and the all-null row ends the table.
  // With no feature and a null default, a row is skipped.
  static const ModuleRow empty[] = {{nullptr, nullptr}};
  static const ModuleRow none[] = {{"postlex_func", nullptr}, {nullptr, nullptr}};
  utterance *u = utt_create();
  EXPECT_EQ(utt_run_modules(u, empty), u);
  EXPECT_EQ(utt_run_module(u, none), u) << "no replacement and no default: skipped";
  feats_put(u->feats, "postlex_func", tval_from_uttfunc(postlex));
  g_ran.clear();
  EXPECT_EQ(utt_run_modules(u, none), u);
  EXPECT_EQ(g_ran, std::vector<std::string>{"postlex"});
  utt_destroy(u);
}

TEST(PipelineDeathTest, ModuleFeatureOfAnotherType) {
  static const ModuleRow row[] = {{"postlex_func", nullptr}, {nullptr, nullptr}};
  // A module feature holding a string (type 5) makes the driver exit with status 255.
  EXPECT_EXIT(
      {
        utterance *u = utt_create();
        feats_put_string(u->feats, "postlex_func", "not a function");
        utt_run_modules(u, row);
      },
      ExitedWithCode(255), "VAL: tried to access uttfunc in 5 type val");
}

TEST(Pipeline, DurationsOnlyWithADurationModule) {
  TestVoice tv;
  // Without a duration module, no segment gets an "end" feature.
  feats_remove(tv.v->feats, "duration_func");
  utterance *u = utt_from_text("big", tv.v);
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(segment_names(u), (std::vector<std::string>{"pau", "b", "ih", "g", "pau"}));
  for (const item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s))
    EXPECT_FALSE(itm_has_feature(s, "end")) << itm_feat_string(s, "name");
  utt_destroy(u);
}

// A "Token" relation as the document reader would make it.
utterance *token_utterance(std::initializer_list<const char *> names) {
  // Each token is an item with only a "name".
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  for (const char *name : names)
    itm_put_string(rel_append(tokens, nullptr), "name", name);
  return u;
}

TEST(Pipeline, FromTokens) {
  TestVoice tv;
  utterance *bare = utt_create();
  // An utterance without a Token relation gives null and is not consumed, so the caller still
  // destroys it.
  EXPECT_EQ(utt_from_tokens(bare, tv.v), nullptr);
  EXPECT_FALSE(utt_relation_has(bare, "Word")) << "left untouched and still the caller's";
  utt_destroy(bare);

  utterance *u = token_utterance({"Big", "world"});
  EXPECT_EQ(utt_from_tokens(u, tv.v), u);
  EXPECT_EQ(segment_names(u), (std::vector<std::string>{"pau", "b", "ih", "g", "w", "er", "l", "d", "pau"}));
  EXPECT_TRUE(itm_has_feature(rel_tail(utt_relation_get(u, "Segment")), "end"));
  utt_destroy(u);

  tv.put("intonation_func", fails);
  // On failure the utterance is destroyed inside utt_from_tokens, so nothing is left to free here.
  EXPECT_EQ(utt_from_tokens(token_utterance({"big"}), tv.v), nullptr) << "a failure destroys the utterance";
}

// A module set on the utterance runs only when the voice has none under that name. Once the voice
// supplies other_postlex, the voice's module runs instead.
TEST(Pipeline, CallerModuleUsedOnlyWithoutTheVoices) {
  TestVoice tv;
  utterance *u = token_utterance({"big"});
  feats_put(u->feats, "postlex_func", tval_from_uttfunc(postlex));
  g_ran.clear();
  ASSERT_EQ(utt_from_tokens(u, tv.v), u);
  EXPECT_EQ(g_ran, std::vector<std::string>{"postlex"});
  utt_destroy(u);

  tv.put("postlex_func", other_postlex);
  u = token_utterance({"big"});
  feats_put(u->feats, "postlex_func", tval_from_uttfunc(postlex));
  g_ran.clear();
  ASSERT_EQ(utt_from_tokens(u, tv.v), u);
  EXPECT_EQ(g_ran, std::vector<std::string>{"other_postlex"});
  utt_destroy(u);
}

voice *g_hook_voice = nullptr;
// Records which voice utt_prepare passed so the test can check the hook saw it.
void hook(utterance *u, voice *v) {
  g_hook_voice = v;
  feats_put_int(u->feats, "hooked", 1);
}

val *ffunc_seven(item *) { return tval_small_int(7); }

TEST(Pipeline, Prepare) {
  // The third initializer is the hook utt_prepare calls with the utterance and this voice.
  voice v{feats_create(), feats_create(), hook};
  feats_put_string(v.feats, "colour", "blue");
  feats_set_ffunc(v.ffuncs, "seven", ffunc_seven);
  // A list value: the utterance must get pairs of its own.
  val *list = tval_pair(tval_from_string("x"), tval_pair(tval_from_string("y"), nullptr));
  feats_put(v.feats, "letters", list);

  utterance *u = utt_create();
  feats_put_string(u->feats, "colour", "red");
  EXPECT_EQ(utt_prepare(u, &v), u);
  EXPECT_EQ(g_hook_voice, &v);
  EXPECT_EQ(feats_get_int(u->feats, "hooked"), 1);
  // The voice's "colour" replaces the utterance's own "red", and it is the same value pointer, not
  // a copy.
  EXPECT_EQ(feats_get(u->feats, "colour"), feats_get(v.feats, "colour")) << "the voice's value, shared";
  EXPECT_EQ(feats_get(u->ffuncs, "seven"), feats_get(v.ffuncs, "seven"));
  val *copy = feats_get(u->feats, "letters");
  ASSERT_NE(copy, nullptr);
  // A list value gets new pairs in the utterance, while its elements stay shared. So destroying
  // the utterance leaves the voice's list whole.
  EXPECT_NE(copy, list);
  EXPECT_EQ(tval_head(copy), tval_head(list)) << "the elements are shared";
  EXPECT_TRUE(tval_equal(copy, list));
  utt_destroy(u);
  EXPECT_STREQ(tval_to_string(tval_head(tval_tail(list))), "y") << "the voice's list survives the utterance";

  u = utt_create();
  // With no voice, nothing is copied and the utterance keeps zero features.
  EXPECT_EQ(utt_prepare(u, nullptr), u) << "no voice: nothing copied";
  EXPECT_EQ(feats_count(u->feats), 0);
  utt_destroy(u);
  feats_free(v.feats);
  feats_free(v.ffuncs);
}

// After srand(42), the first rand() call is the reference value. A different first draw after
// utt_prepare shows the generator was reseeded. Per the cases, that happens only when
// deterministic_path is present and 0.
TEST(Pipeline, SeedsTheGeneratorOnlyWhenNotDeterministic) {
  std::srand(42);
  int first = std::rand();
  struct Case {
    int deterministic; // -1: absent
    bool same;
  } cases[] = {{-1, true}, {1, true}, {0, false}};
  for (const Case &c : cases) {
    utterance *u = utt_create();
    if (c.deterministic >= 0)
      feats_put_int(u->feats, "deterministic_path", c.deterministic);
    std::srand(42);
    utt_prepare(u, nullptr);
    EXPECT_EQ(std::rand() == first, c.same) << "deterministic_path " << c.deterministic;
    utt_destroy(u);
  }
}

TEST(Pipeline, UserLexicon) {
  TestVoice tv;
  testsupport::TempDir dir;
  std::string good = dir.file("good.txt");
  std::string bad = dir.file("bad.txt");
  // The file must begin with the "TAVRO_Lexicon" line. Each entry line carries the word and its
  // phones joined by '|'.
  testsupport::write_file(good, "TAVRO_Lexicon\n0zork z|ao1|r|k\n0big b|ih2|g|z\n");
  testsupport::write_file(bad, "not a lexicon\n");
  EXPECT_EQ(voice_set_user_lexicon(tv.v, good.c_str()), 1);
  // A file with the wrong header and a missing file both give 0 and leave the earlier lexicon in
  // place.
  EXPECT_EQ(voice_set_user_lexicon(tv.v, bad.c_str()), 0);
  EXPECT_EQ(voice_set_user_lexicon(tv.v, "/nonexistent/lexicon.txt"), 0);
  // Both files are removed before synthesis, so the entries must have been read when the lexicon
  // was set.
  std::remove(good.c_str());
  std::remove(bad.c_str());

  // The first file stays; its entries come before the voice's lexicon.
  utterance *u = utt_from_text("zork big", tv.v);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(segment_names(u),
            (std::vector<std::string>{"pau", "z", "ao", "r", "k", "b", "ih", "g", "z", "pau"}));
  // "big" takes the user entry, with its extra "z" and stress 2 on its syllable.
  const item *big = rel_tail(utt_relation_get(u, "Syllable"));
  EXPECT_EQ(itm_feat_int(big, "stress"), 2);
  utt_destroy(u);
}

// Both entry points give null when the voice has no units. A failing phrasing module also gives
// null.
TEST(Pipeline, SynthesisGivesNothingWithoutUnits) {
  TestVoice tv;
  // The voice has no diphone database: no wave, and the utterance is gone.
  EXPECT_EQ(synth_text_to_wave("Hello world.", tv.v), nullptr);
  EXPECT_EQ(synth_phones_to_wave("hh|ax", tv.v), nullptr);
  tv.put("phrasing_func", fails);
  EXPECT_EQ(synth_text_to_wave("Hello world.", tv.v), nullptr);
}

} // namespace

// The pronunciation hooks as the core's modules call them: text through the
// tokenizer, text analysis, phrasing and letter to sound of a voice with the
// US English set-up.
#include <gtest/gtest.h>

#include <string>

#include "brena_test_util.h"
#include "enus.h"
#include "tavro/core/modules.h"
#include "tavro/core/pipeline.h"

using brena_test::ScopedVoice;

namespace {

// An utterance of the text prepared for the voice, cut into tokens.
utterance *tokens_of(ScopedVoice &sv, const char *text) {
  utterance *u = utt_create();
  utt_set_input_text(u, text);
  utt_prepare(u, &sv.v);
  return mod_tokenizer(u);
}

// Runs the modules up to letter to sound.
void pronounce(utterance *u) { mod_lettertosound(mod_phrasing(mod_text_analysis(u))); }

// The syllables of a word's "SylStructure" item: segments joined by blanks,
// each syllable followed by its stress in brackets, syllables by " - ".
std::string syllables(const item *word) {
  std::string out;
  for (const item *syl = itm_first_child(itm_in_relation(word, "SylStructure")); syl != nullptr;
       syl = itm_next(syl)) {
    if (!out.empty())
      out += " - ";
    for (const item *seg = itm_first_child(syl); seg != nullptr; seg = itm_next(seg))
      out += std::string(itm_feat_string(seg, "name")) + " ";
    out += "[" + std::to_string(itm_feat_int(syl, "stress")) + "]";
  }
  return out;
}

item *nth_word(utterance *u, int n) {
  item *w = rel_head(utt_relation_get(u, "Word"));
  for (; w != nullptr && n > 0; n--)
    w = itm_next(w);
  return w;
}

TEST(EnusPronunciationHooks, HomographReadingFromThePhrase) {
  BRENA_FIXTURE_ONLY();
  ScopedVoice sv;
  enus_set_language_features(&sv.v);
  utterance *u = tokens_of(sv, "we have read. to read");
  pronounce(u);
  EXPECT_EQ(syllables(nth_word(u, 2)), "r eh d [1]"); // after have
  EXPECT_EQ(syllables(nth_word(u, 4)), "r iy d [1]"); // after to
  utt_destroy(u);
}

TEST(EnusPronunciationHooks, XsampaOfATokenGivesItsSyllables) {
  ScopedVoice sv;
  enus_set_language_features(&sv.v);
  utterance *u = tokens_of(sv, "say tomato");
  itm_put_string(itm_next(rel_head(utt_relation_get(u, "Token"))), "xsampa", "t@\"meItoU");
  pronounce(u);
  EXPECT_EQ(syllables(nth_word(u, 1)), "t ax [0] - m ey t [1] - ow [0]");
  utt_destroy(u);
}

} // namespace

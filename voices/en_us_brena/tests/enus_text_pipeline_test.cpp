// The text rules inside the core's module pipeline with the registered
// voice: the tokenizer cuts the text with the voice's character classes and
// the text analysis turns each token into the words of "tokentowords_func".
#include <gtest/gtest.h>

#include <string>

#include "brena_data.h"
#include "brena_test_util.h"
#include "tavro/core/pipeline.h"

namespace {

using EnusTextPipeline = brena_test::RegisteredVoice;

// Runs text through the core pipeline with the registered voice and compares the names in the Word
// relation with the expected reading. The fixture supplies voice_, and each test creates its own
// utterance and destroys it. One test fills a Token relation by hand with say-as features and
// hands it to utt_from_tokens. Others look at how words hang under their tokens and which features
// a tone mark leaves on a token.
TEST_F(EnusTextPipeline, TextBecomesWords) {
  struct Case {
    const char *text;
    const char *words;
  } cases[] = {
      {"Mr. Smith paid $5 million on 12/25/2010.",
       "mr smith paid five million dollars on december twenty fifth "
       "twenty ten"},
      {"It's 10:30 pm, i.e. 50% off!", "it's ten thirty p m i e fifty percent off"},
      {"The 21st BBC show cost EUR0.50 in 1984.", "the twenty first b b c show cost fifty euro cents in one "
                                                  "thousand nine hundred eighty four"},
      {"Call 555-1212 about a well-known abc123.",
       "call five hundred fifty five one thousand two hundred twelve "
       "about a well known abc one twenty three"},
  };
  for (const auto &c : cases) {
    utterance *u = utt_from_text(c.text, voice_);
    ASSERT_NE(u, nullptr) << c.text;
    EXPECT_EQ(brena_test::relation_names(u, "Word"), c.words) << c.text;
    utt_destroy(u);
  }
}

// The word "dollars" is put under the following token "million", after that token's own word, so
// the token "$5" has the single daughter "five".
TEST_F(EnusTextPipeline, WordsAreDaughtersOfTheirTokens) {
  utterance *u = utt_from_text("$5 million", voice_);
  ASSERT_NE(u, nullptr);
  item *dollars = rel_head(utt_relation_get(u, "Token"));
  item *million = itm_next(dollars);
  ASSERT_NE(million, nullptr);
  EXPECT_STREQ(itm_feat_string(itm_first_child(dollars), "name"), "five");
  EXPECT_EQ(itm_next(itm_first_child(dollars)), nullptr);
  EXPECT_STREQ(itm_feat_string(itm_first_child(million), "name"), "million");
  EXPECT_STREQ(itm_feat_string(itm_last_child(million), "name"), "dollars");
  utt_destroy(u);
}

// Say-as features are set on hand-made tokens before the token modules run, and
// interpret-as-format is set only where a row gives one; utt_from_tokens returns the same
// utterance it was given.
TEST_F(EnusTextPipeline, SayAsTokensThroughTheTokenModules) {
  utterance *u = utt_create();
  {
    relation *tokens = utt_relation_add(u, "Token");
    struct Spec {
      const char *name, *punc, *interpret_as, *format;
    } specs[] = {
        {"XXI", "", "ordinal", nullptr},
        {"25/12/2010", "", "date", "dmy"},
        {"1-800-555-0100", "", "telephone", nullptr},
        {"9.8m/s2", ".", "unit", nullptr},
    };
    for (const Spec &s : specs) {
      item *t = rel_append(tokens, nullptr);
      itm_put_string(t, "name", s.name);
      itm_put_string(t, "punc", s.punc);
      itm_put_string(t, "whitespace", " ");
      itm_put_string(t, "interpret-as", s.interpret_as);
      if (s.format != nullptr)
        itm_put_string(t, "interpret-as-format", s.format);
    }
  }
  ASSERT_EQ(utt_from_tokens(u, voice_), u);
  EXPECT_EQ(brena_test::relation_names(u, "Word"),
            "twenty first december twenty fifth twenty ten one eight hundred five five five zero one "
            "hundred nine point eight meters per second squared");
  utt_destroy(u);
}

// The "^" after the question mark is taken off the token name and stored as an endtone of H, and
// it adds no word of its own.
TEST_F(EnusTextPipeline, EndToneMarksReachTheToken) {
  utterance *u = utt_from_text("Really?^", voice_);
  ASSERT_NE(u, nullptr);
  item *token = rel_head(utt_relation_get(u, "Token"));
  EXPECT_STREQ(itm_feat_string(token, "name"), "Really");
  EXPECT_STREQ(itm_feat_string(token, "endtone"), "H");
  EXPECT_EQ(brena_test::relation_names(u, "Word"), "really");
  utt_destroy(u);
}

} // namespace

// Text through the core's module pipeline with the registered voice: the
// voice's hooks, post-lexical rules, end tones and durations together.
#include <gtest/gtest.h>

#include <string>

#include "brena_data.h"
#include "brena_test_util.h"
#include "brena_voice.h"
#include "tavro/core/featpath.h"
#include "tavro/core/pipeline.h"

namespace {

using BrenaSpeak = brena_test::RegisteredVoice;

// Each case fixes three things the pipeline must agree on: the segment names, the end tone of the
// phrase's last syllable, and strictly rising segment ends.
TEST_F(BrenaSpeak, SentencesComeOutAsTimedSegments) {
  BRENA_FIXTURE_ONLY();
  struct Case {
    const char *text;
    const char *segments;
    const char *last_tone;
  } cases[] = {
      {"the apple.", "pau dh iy ae p lx pau", "L"},
      {"hot tea?", "pau hh aa t iy pau", "H"},
      {"where are you going?", "pau w eh r aa r j uw g ow ih ng pau", "L"},
      {"water", "pau w ao t er r pau", "L"},
  };
  for (const Case &c : cases) {
    utterance *u = utt_from_text(c.text, voice_);
    ASSERT_NE(u, nullptr) << c.text;
    EXPECT_EQ(brena_test::relation_names(u, "Segment"), c.segments) << c.text;
    // The path goes from the last phrase to its last word, then through SylStructure to that
    // word's last syllable. The cases expect "H" only for "hot tea?"; "where are you going?" still
    // ends "L".
    item *last_phrase = rel_tail(utt_relation_get(u, "Phrase"));
    EXPECT_STREQ(path_string(last_phrase, "daughtern.R:SylStructure.daughtern.endtone"), c.last_tone)
        << c.text;
    // Starting at zero means even the first segment must end after time zero.
    float end = 0.0f;
    for (item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s)) {
      EXPECT_GT(itm_feat_float(s, "end"), end) << c.text;
      end = itm_feat_float(s, "end");
    }
    utt_destroy(u);
  }
}

} // namespace

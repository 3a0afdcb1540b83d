// End to end: the voice library as shipped speaks mixed English text
// (numbers, dates, money, abbreviations) through the core's pipeline, unit
// selection and wave synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "record_speaker.h"
#include "speak.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/utterance.h"
#include "tavro/core/wave.h"

namespace speak {
namespace {

const char *const kParagraph =
    "On Tuesday, March 3, 2026, Dr. Lee paid $1,234.56 for 12 books at the St. James store; that is about "
    "15% "
    "more than in 2025. Please call 555-0134 before 5:30 pm, or write to 42 Elm Ave., OK?";

double rms(const std::vector<std::int16_t> &x) {
  double e = 0.0;
  for (std::int16_t v : x)
    e += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(e / static_cast<double>(x.size()));
}

TEST(Speak, MixedTextBecomesSpeech) {
  Voice v(TAVRO_SHIPPED_VOICE, "");
  voicebuild::Audio a = v.say(kParagraph);
  EXPECT_EQ(a.sample_rate, 22050);
  double seconds = static_cast<double>(a.samples.size()) / a.sample_rate;
  // About fifty spoken words: neither clipped short nor stretched.
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, 40.0);
  EXPECT_GT(rms(a.samples), 300.0);
  // No stretch of a second or more without sound inside the speech.
  std::size_t quiet = 0;
  std::size_t longest = 0;
  for (std::int16_t s : a.samples) {
    quiet = std::abs(s) < 50 ? quiet + 1 : 0;
    longest = std::max(longest, quiet);
  }
  EXPECT_LT(longest, static_cast<std::size_t>(a.sample_rate));
  // The same text gives the same audio.
  EXPECT_EQ(v.say(kParagraph).samples, a.samples);
}

TEST(Speak, Utf8TextIsConvertedToTheVoicesEncoding) {
  struct Case {
    const char *utf8;
    const char *expected;
  } cases[] = {
      {"caf\u00e9 na\u00efve", "caf\xe9 na\xefve"}, // two bytes each in UTF-8, one in Latin-1
      {"\u00c9t\u00e9 \u2013 \u201cok\u201d", "\xc9t\xe9 - ok"}, // outside Latin-1: transliterated
      {"ok\xff\xfe.", "ok  ."},                            // bad UTF-8: read, not spelled byte by byte
      {"\U0001F600 \u4e2d", "  "},                          // no transliteration: a blank
  };
  for (const Case &c : cases)
    EXPECT_EQ(to_voice_encoding(c.utf8, "ISO-8859-1"), c.expected) << c.utf8;
  EXPECT_THROW(to_voice_encoding("x", "KOI8-R"), std::runtime_error);
}

TEST(Speak, TheVoiceHearsTheConvertedText) {
  Voice v(TAVRO_SHIPPED_VOICE, "");
  wave *w = synth_text_to_wave("caf\xe9 na\xefve.", v.handle());
  ASSERT_NE(w, nullptr);
  std::vector<std::int16_t> latin1(w->samples, w->samples + w->num_samples);
  wave_free(w);
  EXPECT_EQ(v.say("caf\u00e9 na\u00efve.").samples, latin1);
}

// Everything after a NUL byte is still spoken, as if it were a blank.
TEST(Speak, NulBytesCountAsBlanks) {
  Voice v(TAVRO_SHIPPED_VOICE, "");
  std::vector<std::int16_t> plain = v.say("hello world.").samples;
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(v.say(std::string("hello\0world.", 12)).samples, plain);
  EXPECT_EQ(v.say(std::string("\0hello world.", 13)).samples, v.say(" hello world.").samples);
}

TEST(Speak, EveryDiphoneHasUnits) {
  Voice v(TAVRO_SHIPPED_VOICE, "");
  utterance *u = utt_from_text(kParagraph, v.handle());
  ASSERT_NE(u, nullptr);
  wave *w = utt_synth_wave(u, -1, nullptr);
  ASSERT_NE(w, nullptr);
  int units = 0;
  for (item *i = rel_head(utt_relation_get(u, "Unit")); i != nullptr; i = itm_next(i)) {
    if (itm_has_feature(itm_first_child(i), "silence"))
      continue;
    units++;
    EXPECT_TRUE(itm_has_feature(i, "diphoneset_num")) << itm_feat_string(i, "name") << " has no row";
    EXPECT_TRUE(itm_has_feature(i, "diphone")) << itm_feat_string(i, "name") << " got no unit";
  }
  EXPECT_GT(units, 100);
  wave_free(w);
  utt_destroy(u);
}

TEST(Speak, CommandWritesAWaveFile) {
  std::string out = (std::filesystem::temp_directory_path() / "speak_test_say.wav").string();
  ASSERT_EQ(voicebuild::run_program({TAVRO_SAY, "--out", out, "Hello there."}, ""), 0);
  voicebuild::Audio a = voicebuild::read_wav(out);
  EXPECT_EQ(a.sample_rate, 22050);
  EXPECT_GT(a.samples.size(), 22050u / 2);
  std::filesystem::remove(out);
  EXPECT_EQ(voicebuild::run_program({TAVRO_SAY, "--out"}, ""), 2);
  EXPECT_EQ(voicebuild::run_program({TAVRO_SAY, "--voice", "/nonexistent.so", "--out", out, "x"}, ""), 1);
}

} // namespace
} // namespace speak

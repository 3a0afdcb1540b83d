// SSML attribute values: times, prosody and emphasis factors, say-as
// readings, phoneme alphabets and the audio clip attributes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "docin.h"
#include "ssml_values.h"
#include "tavro/core/heap.h"
#include "tavro/core/wave.h"
#include "tavro/sdk/phonetic_alphabet.h"

namespace {

// An element with attributes, and the warnings its values give.
class Values : public ::testing::Test {
protected:
  // Frees the last element built and the document input, so each test leaves nothing behind.
  void TearDown() override {
    doc_node_free(element_);
    docin_free(d_);
  }
  DocNode *element(const std::vector<std::pair<const char *, const char *>> &attributes) {
    doc_node_free(element_);
    // The element code is always DOC_AUDIO whatever the attributes, since the value functions
    // under test read only the attributes, start and line.
    element_ = doc_element_new("x", DOC_AUDIO);
    element_->start = 5;
    element_->line = 2;
    for (const auto &[name, value] : attributes)
      doc_set_attr(element_, name, value);
    return element_;
  }
  // The warnings so far as "code text", cleared.
  std::vector<std::string> warnings() {
    // Walks the chain in its stored order and checks each entry carries the element's position and
    // line. It then frees the chain and clears the head, so the next row starts with no warnings.
    std::vector<std::string> out;
    for (const Diagnostic *w = d_->warnings; w != nullptr; w = w->next) {
      EXPECT_EQ(w->position, 5);
      EXPECT_EQ(w->line, 2);
      out.push_back(std::to_string(w->code) + " " + w->text);
    }
    diag_free_chain(d_->warnings);
    d_->warnings = nullptr;
    return out;
  }

  // Each test gets a fresh input, so warnings never carry over between tests.
  DocumentInput *d_ = docin_new();
  DocNode *element_ = nullptr;
};

using Strings = std::vector<std::string>;

// A failure reads as -1, and a negative time is a failure too. A bad unit still keeps the number
// as seconds: "1.5msx" gives 1.5, not 0.0015.
TEST_F(Values, TimeValues) {
  struct Row {
    const char *value;
    double seconds;
    Strings warnings;
  } rows[] = {
      {"250ms", 0.25, {}},
      {"2s", 2, {}},
      {"2S", 2, {}},
      {" 1.5s", 1.5, {}},
      {"2", 2, {"6 Missing unit \"s\" or \"ms\" in value of attribute \"time\". Assuming seconds."}},
      {"1.5msx", 1.5, {"6 Invalid unit in value of attribute \"time\". Assuming seconds."}},
      {"3sec", 3, {"6 Invalid unit in value of attribute \"time\". Assuming seconds."}},
      {"-1s", -1, {"6 Negative value not allowed for attribute \"time\""}},
      {"soon", -1, {"6 Invalid value of attribute \"time\""}},
      {"", -1, {"6 Invalid value of attribute \"time\""}},
      // Numbers that are not finite are no times.
      {"nan", -1, {"6 Invalid value of attribute \"time\""}},
      {"infs", -1, {"6 Invalid value of attribute \"time\""}},
      {"1e999s", -1, {"6 Invalid value of attribute \"time\""}},
  };
  for (const Row &r : rows) {
    DocNode *e = element({{"time", r.value}});
    // The tolerance absorbs conversions such as "250ms" to 0.25.
    EXPECT_NEAR(ssml_time_value(d_, e, "time"), r.seconds, 1e-6) << r.value;
    EXPECT_EQ(warnings(), r.warnings) << r.value;
  }
  // A missing attribute is treated like an empty one: -1 and the same invalid-value warning.
  EXPECT_EQ(ssml_time_value(d_, element({}), "time"), -1);
  EXPECT_EQ(warnings(), Strings{"6 Invalid value of attribute \"time\""});
}

TEST(ProsodyValues, EachFormAppliesOrNot) {
  // Fifty nines lie past the float range, so the parse must refuse the value instead of storing
  // infinity.
  const std::string huge_percent = "+" + std::string(50, '9') + "%";
  const std::string huge = std::string(50, '9');
  enum Attr { PITCH, RATE, VOLUME };
  struct Row {
    Attr attr;
    const char *value;
    int version;
    float start;
    int applied;
    float result;
    const char *message;
  } rows[] = {
      {PITCH, "default", 11, 1.2f, 1, 1.0f, nullptr},
      {PITCH, "X-High", 11, 1.1f, 1, 1.10249984f, nullptr},
      {PITCH, "low", 10, 1.0f, 1, 0.952381015f, nullptr},
      {PITCH, "+10%", 11, 1.0f, 1, 1.1f, nullptr},
      {PITCH, "-100%", 11, 1.0f, 1, 0.0f, nullptr},
      {PITCH, "-101%", 11, 1.0f, 0, 1.0f, nullptr},
      {PITCH, "20%", 10, 1.0f, 1, 1.2f, nullptr},
      {PITCH, "20%", 11, 1.0f, 1, 1.2f,
       "Unsigned percentage relative change of prosody pitch is deprecated in SSML 1.1"},
      {PITCH, "200Hz", 11, 1.0f, 0, 1.0f, "Absolute pitch value in Hertz is not supported"},
      {PITCH, "+20Hz", 11, 1.0f, 0, 1.0f, "Relative pitch change in Hertz is not supported"},
      {PITCH, "+2st", 11, 1.0f, 0, 1.0f, "Relative pitch change in semitones is not supported"},
      {PITCH, "loud", 11, 1.0f, 0, 1.0f, nullptr},
      {RATE, "x-slow", 11, 1.0f, 1, 0.591715991f, nullptr},
      {RATE, "150%", 11, 2.0f, 1, 1.5f, nullptr},
      {RATE, "150%", 10, 1.0f, 1, 2.5f, nullptr},
      {RATE, "+50%", 11, 2.0f, 1, 3.0f,
       "Percentage relative change of prosody rate is deprecated in SSML 1.1"},
      {RATE, "-50%", 0, 2.0f, 1, 1.0f, nullptr},
      {RATE, "-150%", 11, 2.0f, 0, 2.0f, nullptr},
      {RATE, "0.5", 11, 2.0f, 1, 0.5f,
       "Multiplier relative change of prosody rate is deprecated in SSML 1.1"},
      {RATE, "0.5", 10, 2.0f, 1, 0.5f, nullptr},
      {RATE, "-0.5", 10, 2.0f, 0, 2.0f, nullptr},
      {VOLUME, "silent", 11, 1.0f, 1, 0.0f, nullptr},
      {VOLUME, "x-loud", 11, 1.0f, 1, 2.56000018f, nullptr},
      {VOLUME, "+6dB", 11, 1.0f, 1, 1.99526f, nullptr},
      {VOLUME, "-6dB", 11, 2.0f, 1, 1.00237f, nullptr},
      {VOLUME, "6dB", 11, 1.0f, 0, 1.0f, nullptr},
      {VOLUME, "50", 11, 2.0f, 1, 0.5f, "Single number as prosody volume is deprecated in SSML 1.1"},
      {VOLUME, "+50", 10, 1.0f, 1, 1.5f, nullptr},
      {VOLUME, "-150", 10, 1.0f, 1, 0.0f, nullptr},
      {VOLUME, "-50%", 11, 1.0f, 1, 0.5f,
       "Percentage relative change of prosody volume is deprecated in SSML 1.1"},
      {VOLUME, "-150%", 11, 1.0f, 0, 1.0f, nullptr},
      // Values past the float range, and decibels whose factor overflows.
      {VOLUME, "+1000dB", 11, 1.0f, 0, 1.0f, nullptr},
      {PITCH, huge_percent.c_str(), 11, 1.0f, 0, 1.0f, nullptr},
      {RATE, huge.c_str(), 10, 1.0f, 0, 1.0f, nullptr},
  };
  for (const Row &r : rows) {
    // Every factor starts at the row's start value, so whichever parser is picked, its untouched
    // result equals start.
    ProsodyFactors f{r.start, r.start, r.start};
    // The "unset" sentinel shows whether the parser writes the message. Rows with nullptr require
    // it to be cleared to null, not left as it was.
    const char *message = "unset";
    auto parse = r.attr == PITCH  ? prosody_parse_pitch
                 : r.attr == RATE ? prosody_parse_rate
                                  : prosody_parse_volume;
    // A return of 1 means the factor changed. In SSML 1.1, "150%" from 2.0 sets rate 1.5 outright,
    // while in 1.0 "150%" from 1.0 gives 2.5, a relative rise. "+6dB" gives 10 to the power 6/20,
    // about 1.99526.
    int applied = parse(&f, r.value, r.version, &message);
    float result = r.attr == PITCH ? f.pitch : r.attr == RATE ? f.rate : f.volume;
    SCOPED_TRACE(std::string(r.value) + " version " + std::to_string(r.version));
    EXPECT_EQ(applied, r.applied);
    EXPECT_NEAR(result, r.result, 1e-4);
    // Overflowing values such as "+1000dB" must leave a finite factor as well as report not
    // applied.
    EXPECT_TRUE(std::isfinite(result));
    if (r.message == nullptr)
      EXPECT_EQ(message, nullptr);
    else
      EXPECT_STREQ(message, r.message);
  }
}

TEST_F(Values, ProsodyAndEmphasisElements) {
  ProsodyFactors base{1.0f, 1.0f, 1.0f};
  // Every attribute is reported in order; the entry changes by what applied.
  ProsodyFactors f =
      prosody_apply_element(d_, element({{"pitch", "+2st"}, {"rate", "zippy"}, {"volume", "50"}}), base, 11);
  // Warnings come in attribute order. Only the volume applies: "50" in SSML 1.1 is an absolute
  // percentage, 0.5, with a deprecation warning, while the bad pitch and rate leave 1.0.
  EXPECT_EQ(warnings(), (Strings{"6 Relative pitch change in semitones is not supported",
                                 "6 Invalid value of attribute \"rate\"",
                                 "6 Single number as prosody volume is deprecated in SSML 1.1"}));
  EXPECT_FLOAT_EQ(f.pitch, 1.0f);
  EXPECT_FLOAT_EQ(f.rate, 1.0f);
  EXPECT_FLOAT_EQ(f.volume, 0.5f);
  // An element with no attributes gives code 5, not 6.
  prosody_apply_element(d_, element({}), base, 11);
  EXPECT_EQ(warnings(), Strings{"5 It is an error if no attributes are specified for <prosody> element"});
  // A contour alone raises no warning, even with its Hertz change inside.
  prosody_apply_element(d_, element({{"contour", "(0%,+20Hz)"}}), base, 11);
  EXPECT_EQ(warnings(), Strings{});

  // Emphasis multiplies the entry's volume and rate. A missing level acts as "moderate", levels
  // ignore case, and an unknown level also falls back to moderate with a warning.
  struct Row {
    const char *level;
    float volume;
    float rate;
    Strings warnings;
  } rows[] = {
      {nullptr, 1.15f, 0.8f, {}}, {"moderate", 1.15f, 0.8f, {}},
      {"STRONG", 1.3f, 0.6f, {}}, {"reduced", 0.9f, 1.1f, {}},
      {"none", 1.0f, 1.0f, {}},   {"loud", 1.15f, 0.8f, {"6 Invalid value of attribute \"level\""}},
  };
  for (const Row &r : rows) {
    DocNode *e = r.level != nullptr ? element({{"level", r.level}}) : element({});
    // Pitch is the second member here and starts at 1.5, so the check on g.pitch shows emphasis
    // leaves pitch alone.
    ProsodyFactors g = emphasis_apply_element(d_, e, {2.0f, 1.5f, 2.0f});
    EXPECT_FLOAT_EQ(g.volume, 2.0f * r.volume) << (r.level ? r.level : "(none)");
    EXPECT_FLOAT_EQ(g.rate, 2.0f * r.rate);
    EXPECT_FLOAT_EQ(g.pitch, 1.5f);
    EXPECT_EQ(warnings(), r.warnings);
  }
}

// A colon or semicolon in interpret-as carries the format ("date ; year" gives "y"). An unknown
// interpret-as falls back to the type attribute, and an empty name before the colon gives no
// reading.
TEST_F(Values, SayAsReadings) {
  using Attrs = std::vector<std::pair<const char *, const char *>>;
  struct Row {
    Attrs attributes;
    // A null interpretation differs from "-": currency expects a reading that exists but holds a
    // null interpretation.
    const char *interpretation; // "-" for no reading at all
    const char *format;
  } rows[] = {
      {{{"interpret-as", "date:dmy"}}, "date", "dmy"},
      {{{"interpret-as", "date ; year"}}, "date", "y"},
      {{{"interpret-as", "Date"}, {"format", "ymd"}}, "date", "ymd"},
      {{{"interpret-as", "date"}, {"detail", "md"}}, "date", "md"},
      {{{"interpret-as", "date"}, {"format", "julian"}}, "date", nullptr},
      {{{"interpret-as", "number"}, {"format", "roman"}}, "cardinal", nullptr},
      {{{"interpret-as", "number"}, {"format", "ordinal"}}, "ordinal", nullptr},
      {{{"interpret-as", "number_digits"}}, "digits", nullptr},
      {{{"interpret-as", "spell-out"}}, "characters", nullptr},
      {{{"interpret-as", "address"}, {"format", "postal"}}, "characters", nullptr},
      {{{"interpret-as", "address"}, {"format", "us-state"}}, "address", "us-state"},
      {{{"interpret-as", "time"}, {"format", "hm"}}, "time", "hms24"},
      {{{"interpret-as", "currency"}}, nullptr, nullptr},
      {{{"interpret-as", "telephone"}}, "telephone", nullptr},
      {{{"interpret-as", ":date"}}, "-", nullptr},
      {{{"interpret-as", "colour"}, {"type", "ordinal"}}, "ordinal", nullptr},
      {{{"type", "units"}, {"format", "ignored"}}, "unit", nullptr},
      {{{"interpret-as", "colour"}}, "-", nullptr},
      {{}, "-", nullptr},
  };
  for (const Row &r : rows) {
    const SayAsReading *reading = sayas_lookup(element(r.attributes));
    // Rows are labelled by their first attribute's value.
    std::string label = r.attributes.empty() ? "(none)" : r.attributes[0].second;
    // Null becomes "" first, so only the "-" sentinel means no reading is expected.
    if (std::string(r.interpretation != nullptr ? r.interpretation : "") == "-") {
      EXPECT_EQ(reading, nullptr) << label;
      continue;
    }
    ASSERT_NE(reading, nullptr) << label;
    EXPECT_STREQ(reading->interpretation, r.interpretation) << label;
    EXPECT_STREQ(reading->format, r.format) << label;
  }
}

TEST(PhonemeAlphabets, Codes) {
  struct Row {
    const char *alphabet;
    int code;
  } rows[] = {
      {nullptr, 3},   {"", 3},           {"IPA", 3},       {"x-tavro", 1}, {"x-tav-en", 1},
      {"X-SAMPA", 2}, {"x-sampa-en", 2}, {"x-sampaen", 0}, {"arpabet", 0},
  };
  for (const Row &r : rows)
    EXPECT_EQ(phoneme_alphabet_code(r.alphabet, "en-US"), r.code) << (r.alphabet ? r.alphabet : "(null)");
  // Only the low 16 bits are compared for this alphabet, so the upper bits are not checked.
  EXPECT_EQ(phoneme_alphabet_code("nt-sampa", "en-US") & 0xFFFF, 4);
}

// A mono clip of n samples at the rate, every sample the value.
wave *clip_of(int n, int rate, std::int16_t value = 1000) {
  // The caller owns the returned wave and frees it with wave_free.
  wave *w = wave_create();
  w->sample_rate = rate;
  // One channel, so samples are indexed directly by sample number.
  wave_resize(w, n, 1);
  for (int i = 0; i < n; ++i)
    w->samples[i] = value;
  return w;
}

TEST(AudioLoop, RepeatingCrossFadesEveryJoin) {
  // 1 s at 16 kHz, repeated 2.5 times: 40000 samples, 20 ms (320-sample) fades.
  wave *w = clip_of(16000, 16000);
  // Joins fall at 16000 - 320 = 15680 and at 2 × 15680 = 31360, the clip stepping back by one fade
  // length each repeat.
  audio_loop_to_length(w, 40000);
  ASSERT_EQ(w->num_samples, 40000);
  const int f = 320;
  EXPECT_LT(w->samples[0], 100);     // faded in
  EXPECT_EQ(w->samples[f], 1000);    // past the fade
  EXPECT_LT(w->samples[39999], 100); // faded out
  EXPECT_EQ(w->samples[40000 - f - 1], 1000);
  // The loop points at n - F + k(n - F) cross-fade: the faded end and the
  // faded start add up to about the full level, never above the sum.
  for (int join : {16000 - f, 2 * (16000 - f) + 0}) {
    // Inside each 320-sample join window, the fading end and the rising start must sum to within
    // 10% of the clip's level of 1000.
    for (int i = 0; i < f; ++i) {
      int v = w->samples[join + i];
      EXPECT_GE(v, 1000 * 0.9) << join << "+" << i;
      EXPECT_LE(v, 1000 * 1.1) << join << "+" << i;
    }
  }
  // Between the joins the clip's own level.
  EXPECT_EQ(w->samples[16000], 1000);
  EXPECT_EQ(w->samples[31000], 1000);
  wave_free(w);
}

TEST(AudioLoop, CutsShortClipsAndEmptyOnes) {
  wave *w = clip_of(1000, 16000);
  // A target shorter than the clip cuts it to 600 samples and fades both new ends.
  audio_loop_to_length(w, 600);
  EXPECT_EQ(w->num_samples, 600);
  EXPECT_LT(w->samples[0], 100);
  EXPECT_LT(w->samples[599], 100);
  wave_free(w);
  // A clip of at most 40 ms repeats whole.
  w = clip_of(400, 16000);
  for (int i = 0; i < 400; ++i)
    w->samples[i] = static_cast<std::int16_t>(i);
  // Repeated whole with no cross-fade, so sample 450 is sample 450 − 400 = 50, and sample 600 is
  // sample 200.
  audio_loop_to_length(w, 1000);
  ASSERT_EQ(w->num_samples, 1000);
  EXPECT_EQ(w->samples[450], 50);
  EXPECT_EQ(w->samples[600], 200);
  wave_free(w);
  // An empty clip is never looped.
  w = clip_of(0, 16000);
  // The target is ignored for an empty clip, which keeps zero samples.
  audio_loop_to_length(w, 40000);
  EXPECT_EQ(w->num_samples, 0);
  wave_free(w);
}

TEST_F(Values, AudioAttributes) {
  using Attrs = std::vector<std::pair<const char *, const char *>>;
  // Sixty nines overflow, so the count is rejected instead of capped.
  const std::string huge = std::string(60, '9');
  struct Row {
    Attrs attributes;
    int samples;
    int rate;
    Strings warnings;
  } rows[] = {
      {{}, 16000, 16000, {}},
      {{{"repeatCount", "2.5"}}, 40000, 16000, {}},
      {{{"repeatDur", "1500ms"}}, 24000, 16000, {}},
      {{{"repeatDur", "-1s"}, {"repeatCount", "2"}},
       32000,
       16000,
       {"6 Negative value not allowed for attribute \"repeatDur\"",
        "6 Invalid value of attribute \"repeatDur\""}},
      {{{"repeatCount", "twice"}}, 16000, 16000, {"6 Invalid value of attribute \"repeatCount\""}},
      {{{"repeatCount", "nan"}}, 16000, 16000, {"6 Invalid value of attribute \"repeatCount\""}},
      {{{"clipBegin", "250ms"}}, 12000, 16000, {}},
      {{{"clipEnd", "0.5s"}}, 8000, 16000, {}},
      {{{"clipBegin", "0.25s"}, {"clipEnd", "0.75s"}}, 8000, 16000, {}},
      {{{"clipBegin", "2s"}}, 0, 16000, {}},
      // An empty clip stays empty whatever the repetition asks.
      {{{"clipBegin", "2s"}, {"repeatCount", "3"}}, 0, 16000, {}},
      {{{"speed", "50%"}}, 16000, 8000, {}},
      {{{"speed", "fast"}}, 16000, 16000, {"6 Invalid value of attribute \"speed\""}},
      {{{"speed", "0%"}}, 16000, 16000, {"6 Invalid value of attribute \"speed\""}},
      // The rate stays playable, never 0.
      {{{"speed", "0.001%"}},
       16000,
       1000,
       {"6 Value of attribute \"speed\" is out of range. The sample rate is held within 1000 to 192000 Hz."}},
      {{{"speed", "10000%"}},
       16000,
       192000,
       {"6 Value of attribute \"speed\" is out of range. The sample rate is held within 1000 to 192000 Hz."}},
      // Repetitions are held to 120 seconds.
      {{{"repeatCount", "1000"}},
       1920000,
       16000,
       {"6 Value of attribute \"repeatCount\" gives more than 120 seconds of audio. Cut to 120 seconds."}},
      {{{"repeatDur", "1e9s"}},
       1920000,
       16000,
       {"6 Value of attribute \"repeatDur\" gives more than 120 seconds of audio. Cut to 120 seconds."}},
      {{{"repeatCount", huge.c_str()}}, 16000, 16000, {"6 Invalid value of attribute \"repeatCount\""}},
      {{{"soundLevel", "+6dB"}}, 16000, 16000, {}},
      {{{"soundLevel", "6dB"}}, 16000, 16000, {"6 Invalid value of attribute \"soundLevel\""}},
      {{{"soundLevel", "+1000dB"}}, 16000, 16000, {"6 Invalid value of attribute \"soundLevel\""}},
  };
  // clipBegin and clipEnd change the sample count, while speed changes only the sample rate ("50%"
  // gives 8000 Hz), held within 1000 to 192000.
  for (const Row &r : rows) {
    wave *w = clip_of(16000, 16000);
    audio_apply_attributes(d_, element(r.attributes), w);
    std::string label =
        r.attributes.empty() ? "(none)" : std::string(r.attributes[0].first) + "=" + r.attributes[0].second;
    EXPECT_EQ(w->num_samples, r.samples) << label;
    EXPECT_EQ(w->sample_rate, r.rate) << label;
    EXPECT_EQ(warnings(), r.warnings) << label;
    wave_free(w);
  }
  // The sound level scales every sample, truncating.
  wave *w = clip_of(16000, 16000);
  audio_apply_attributes(d_, element({{"soundLevel", "+6dB"}}), w);
  // 1000 × 1.99526 = 1995.26, truncated to 1995.
  EXPECT_EQ(w->samples[8000], 1995);
  wave_free(w);
}

TEST_F(Values, AClipOverTwoMinutesIsCutWhenItIsClipped) {
  // 200 seconds at 1000 Hz. clipBegin 10s leaves 190 s, over the 120-second limit, so the clip is
  // cut to 120000 samples with a warning naming clipBegin.
  wave *w = clip_of(200 * 1000, 1000);
  audio_apply_attributes(d_, element({{"clipBegin", "10s"}}), w);
  EXPECT_EQ(w->num_samples, 120 * 1000);
  EXPECT_EQ(
      warnings(),
      Strings{
          "6 Value of attribute \"clipBegin\" gives more than 120 seconds of audio. Cut to 120 seconds."});
  wave_free(w);
}

} // namespace

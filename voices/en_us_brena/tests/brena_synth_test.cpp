// Text to audio with the registered voice and the fixture unit database: the
// fixture's descriptors against the voice's own target records, the units
// the selection takes, and the rendered audio with its boundary records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brena_data.h"
#include "brena_test_base.h"
#include "brena_voice.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/target.h"
#include "tavro/core/unitsel.h"
#include "tavro/core/utterance.h"
#include "tavro/core/wave.h"
#include "tavro/core/wavesynth.h"

namespace {

#ifdef BRENA_FIXTURE_VOX
const char *const kFixtureVox = BRENA_FIXTURE_VOX;
#else
const char *const kFixtureVox = nullptr;
#endif

// The texts of the fixture recordings, in recording order
// (fixture/brena_fixture_gen.cpp).
const char *const kRecordingTexts[] = {"hello.", "yellow hat.", "hot tea.", "the apple.",
                                       "a bad book, the table."};

class BrenaSynth : public testing::Test {
protected:
  void SetUp() override {
    if (kFixtureVox == nullptr)
      GTEST_SKIP() << "needs the fixture unit database";
    voice_ = register_voice(kFixtureVox);
    ASSERT_NE(voice_, nullptr);
  }
  void TearDown() override { unregister_voice(voice_); }

  // The full-context label of a record without its duration.
  std::string label(UnitDescriptor d) {
    d.duration = 0.0f;
    std::string path = dir_.file("label.txt");
    file_ref f = file_open(path.c_str(), FILE_MODE_WRITE);
    if (f == nullptr)
      return "(cannot write)";
    descriptor_print_label(f, &d);
    file_close(f);
    return testsupport::read_file(path);
  }

  brena_test::TempDir dir_;
  voice *voice_ = nullptr;
};

std::vector<item *> items_of(const utterance *u, const char *relation) {
  std::vector<item *> out;
  for (item *i = rel_head(utt_relation_get(u, relation)); i != nullptr; i = itm_next(i))
    out.push_back(i);
  return out;
}

std::string names_of(const std::vector<item *> &items) {
  std::string out;
  for (const item *i : items)
    out += (out.empty() ? "" : " ") + std::string(itm_feat_string(i, "name"));
  return out;
}

// Filled in turn, a record takes its syllable's, word's and phrase's fields
// from the record before when they share the item; the records are those
// each segment gives alone.
TEST_F(BrenaSynth, RecordsFilledInTurnAreThoseFilledAlone) {
  const char *const texts[] = {"a bad book, the table.", "Hello again; the yellow apple is not a bad hat.",
                               "Tea. Hot tea, the table, the book."};
  int shared[3] = {0, 0, 0}; // records that took a syllable's, a word's, a phrase's fields
  for (const char *text : texts) {
    utterance *u = utt_from_text(text, voice_);
    ASSERT_NE(u, nullptr) << text;
    std::vector<item *> segments = items_of(u, "Segment");
    ASSERT_GT(segments.size(), 10u) << text;
    std::vector<UnitDescriptor> in_turn(segments.size());
    DescriptorContext context;
    for (std::size_t k = 0; k < segments.size(); ++k) {
      DescriptorContext before = context;
      descriptor_fill_after(segments[k], &in_turn[k], &context);
      if (before.record != nullptr && context.record != nullptr) {
        shared[0] += before.syl == context.syl ? 1 : 0;
        shared[1] += before.word == context.word ? 1 : 0;
        shared[2] += before.phrase == context.phrase ? 1 : 0;
      }
    }
    for (std::size_t k = 0; k < segments.size(); ++k) {
      UnitDescriptor alone;
      descriptor_fill(segments[k], &alone);
      std::string where = std::string(text) + ", phone " + std::to_string(k);
      EXPECT_EQ(label(in_turn[k]), label(alone)) << where;
      EXPECT_EQ(in_turn[k].duration, alone.duration) << where;
    }
    utt_destroy(u);
  }
  for (int n : shared)
    EXPECT_GT(n, 3);
}

TEST_F(BrenaSynth, FixtureDescriptorsAreTheVoicesTargetRecords) {
  // Each recording's descriptors, one per phone, unpack to the records the
  // voice's pipeline gives the recording's text (durations aside).
  const diphonedb *db = brena_diphone_database();
  int descriptor = 0;
  for (const char *text : kRecordingTexts) {
    utterance *u = utt_from_text(text, voice_);
    ASSERT_NE(u, nullptr) << text;
    for (item *segment : items_of(u, "Segment")) {
      UnitDescriptor target, unit;
      descriptor_fill(segment, &target);
      dpdb_unpack_unit(db, brena_dp_descriptors + descriptor * kDescriptorSize, &unit);
      std::string expected = label(target);
      ASSERT_EQ(expected.rfind("0.000000  ", 0), 0u) << expected;
      EXPECT_EQ(label(unit), expected) << text << ", phone " << itm_feat_string(segment, "name");
      EXPECT_GT(unit.duration, 0.0f);
      ++descriptor;
    }
    utt_destroy(u);
  }
  // One unit per pair of phones of each recording; the row of a unit's
  // diphone names its two phones.
  int units = 0;
  for (int r = 0; r < brena_dp_count; ++r) {
    const dpdb_row &row = brena_dp_rows[r];
    for (int k = 0; k < row.count; ++k) {
      UnitDescriptor left, right;
      const std::uint8_t *d = dpdb_descriptor(db, &row.candidates[k]);
      ASSERT_NE(d, nullptr) << row.name;
      dpdb_unpack_unit(db, d, &left);
      dpdb_unpack_unit(db, d + kDescriptorSize, &right);
      EXPECT_EQ(std::string(left.phone) + "-" + right.phone, row.name);
    }
    units += row.count;
  }
  EXPECT_EQ(units, descriptor - static_cast<int>(std::size(kRecordingTexts)));
}

// The unit numbers the selection gave the utterance's "Unit" items (-1 for
// an item without a diphone).
std::vector<int> chosen_units(const utterance *u) {
  std::vector<int> out;
  for (item *unit : items_of(u, "Unit")) {
    val *d = itm_feat(unit, "diphone");
    out.push_back(d != nullptr ? static_cast<const dpdb_candidate *>(tval_as_userdata(d))->unit : -1);
  }
  return out;
}

TEST_F(BrenaSynth, SpeaksFixtureSentencesWithTheirBoundaries) {
  struct Case {
    const char *text;
    const char *segments;
    const char *boundaries; // segments whose end is recorded, in order
    std::vector<int> units;
  } cases[] = {
      // Made of whole recordings: the selection follows them unit by unit.
      {"hello.", "pau hh ax l ow pau", "pau hh ax l ow pau", {0, 1, 2, 3, 4}},
      {"hello, yellow hat.",
       "pau hh ax l ow pau j eh l ow hh ae t pau",
       "pau hh ax l ow pau j eh l ow hh ae t pau",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      // "ow-t" was never recorded: its unit is passed over, and so is the
      // boundary at the end of "ow".
      {"hello tea.", "pau hh ax l ow t iy pau", "pau hh ax l t iy pau", {0, 1, 2, 3, -1, 16, 17}},
  };
  // Responsiveness on ("tb_min_distance" 2) commits early parts of the
  // path ("hh" of "hat" takes a mark) and changes nothing here.
  for (int min_distance : {-1, 2}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(min_distance);
      feats_put_int(voice_->feats, "tb_min_distance", min_distance);
      utterance *u = utt_from_text(c.text, voice_);
      ASSERT_NE(u, nullptr) << c.text;
      EXPECT_EQ(names_of(items_of(u, "Segment")), c.segments) << c.text;
      wavesynth_record *records = nullptr;
      wave *w = utt_synth_wave(u, -1, &records);
      ASSERT_NE(w, nullptr) << c.text;
      EXPECT_EQ(w->sample_rate, 16000) << c.text;
      EXPECT_EQ(w->num_channels, 1) << c.text;
      ASSERT_GT(w->num_samples, 1600) << c.text;
      int loud = 0;
      for (int k = 0; k < w->num_samples; ++k)
        loud += w->samples[k] > 1000 || w->samples[k] < -1000;
      EXPECT_GT(loud, w->num_samples / 10) << c.text;

      std::vector<item *> ended;
      int last = 0;
      for (const wavesynth_record *r = records; r != nullptr; r = r->next) {
        EXPECT_EQ(r->token, nullptr) << c.text;
        EXPECT_GE(r->sample, last) << c.text;
        EXPECT_LE(r->sample, w->num_samples) << c.text;
        last = r->sample;
        if (r->segment != nullptr)
          ended.push_back(r->segment);
      }
      EXPECT_EQ(names_of(ended), c.boundaries) << c.text;
      EXPECT_EQ(last, w->num_samples) << "the last segment ends with the audio: " << c.text;
      EXPECT_EQ(chosen_units(u), c.units) << c.text;
      EXPECT_EQ(utt_synth_wave(u, -1, nullptr), nullptr) << "all handed out: " << c.text;
      wavesynth_records_free(records);
      wave_free(w);
      utt_destroy(u);
    }
  }
}

TEST_F(BrenaSynth, TextToWaveGivesTheSameAudioEveryTime) {
  wave *first = synth_text_to_wave("hello, yellow hat.", voice_);
  wave *second = synth_text_to_wave("hello, yellow hat.", voice_);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->sample_rate, tval_as_voxdb(feats_get(voice_->feats, "voxdb"))->sample_rate);
  ASSERT_EQ(first->num_samples, second->num_samples);
  EXPECT_GT(first->num_samples, 0);
  EXPECT_TRUE(std::equal(first->samples, first->samples + first->num_samples, second->samples));
  wave_free(first);
  wave_free(second);
}

} // namespace

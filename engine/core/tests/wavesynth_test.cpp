// Wave synthesis on the mini voice: resynthesis, joins, budgets, boundary
// records, pauses, silences and audio tokens, prosody and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mini_voice.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/pitchperiod.h"
#include "tavro/core/utterance.h"
#include "tavro/core/wave.h"
#include "tavro/core/wavesynth.h"
#include "tavro/testsupport/vox_file.h"
#include "track_fixtures.h"

namespace {

using Samples = std::vector<std::int16_t>;
using minivoice::MiniVoice;
using minivoice::Options;
using minivoice::recording;

// A boundary record with positions counted from the utterance's start.
struct Boundary {
  // Compared by record_segments and by operator==; a boundary whose segment item has no "name"
  // feature also reads as "", so it looks like a token span.
  std::string segment; // "" for a token span
  // Set only for token spans: the span's first sample, rebased like sample; segment boundaries
  // always store 0 here.
  int start;
  // The record's offset inside its wave plus every sample pulled before that wave, so records from
  // different pulls lie on one time line from the utterance's start.
  int sample;
  // The defaulted comparison checks all three fields, so EXPECT_EQ on two record lists fails on
  // any differing name, start or sample.
  bool operator==(const Boundary &) const = default;
};

// Everything one pull loop collects: the samples of all waves end to end, their records rebased to
// the utterance's start, and one rate and one size per wave in pull order.
struct Rendered {
  Samples samples;
  std::vector<Boundary> records;
  std::vector<int> rates;
  std::vector<int> sizes;
};

// Reads the item's "name" feature as text; an item without one gives "", never a null pointer.
const char *name_of(const item *i) {
  val *v = itm_feat(i, "name");
  return v != nullptr ? tval_to_string(v) : "";
}

// Pulls the utterance's audio with the budget until the end.
Rendered pull(utterance *u, int budget) {
  // Starts empty, so an utterance that yields no wave gives no samples, records, rates or sizes.
  Rendered r;
  // The guard caps the loop at a million pulls so a synthesizer that keeps handing out waves
  // cannot hang the test; normally the first null wave ends it.
  for (int guard = 0; guard < 1000000; ++guard) {
    // Reset before each call so the check after a null wave can see whether utt_synth_wave left
    // records behind.
    wavesynth_record *records = nullptr;
    wave *w = utt_synth_wave(u, budget, &records);
    if (w == nullptr) {
      // A null wave marks the end (or a failure); no record list may come with it.
      EXPECT_EQ(records, nullptr);
      break;
    }
    // Samples already collected, i.e. where this wave starts in the utterance. Example: after two
    // waves of 160 samples, a record at sample 5 of the third wave is stored as 325.
    int base = static_cast<int>(r.samples.size());
    for (const wavesynth_record *rec = records; rec != nullptr; rec = rec->next) {
      EXPECT_GE(rec->sample, 0);
      // Equality is allowed: a boundary may lie exactly at the wave's last sample edge.
      EXPECT_LE(rec->sample, w->num_samples) << "a record lies inside its wave";
      // A record naming a segment is a segment boundary; one without is a token span, whose start
      // is rebased with the same base.
      if (rec->segment != nullptr)
        r.records.push_back({name_of(rec->segment), 0, base + rec->sample});
      else
        r.records.push_back({"", base + rec->start, base + rec->sample});
    }
    r.samples.insert(r.samples.end(), w->samples, w->samples + w->num_samples);
    r.rates.push_back(w->sample_rate);
    r.sizes.push_back(w->num_samples);
    // The records and the wave are freed each round; the Rendered keeps only the copied values.
    wavesynth_records_free(records);
    wave_free(w);
  }
  return r;
}

// Builds the utterance from text, stores each setting as a float feature on the utterance before
// any pull, and destroys it afterwards; if the utterance cannot be built the failure is reported
// and an empty Rendered returned.
Rendered render_text(const MiniVoice &mv, const char *text, int budget,
                     const std::vector<std::pair<const char *, float>> &settings = {}) {
  utterance *u = utt_from_text(text, mv.get());
  EXPECT_NE(u, nullptr);
  if (u == nullptr)
    return {};
  for (const auto &s : settings)
    feats_put_float(u->feats, s.first, s.second);
  Rendered r = pull(u, budget);
  utt_destroy(u);
  return r;
}

// Names of the Segment relation in order, for comparison with record_segments to check one
// boundary per segment.
std::vector<std::string> segment_names(const utterance *u) {
  std::vector<std::string> out;
  for (const item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s))
    out.push_back(name_of(s));
  return out;
}

// Drops the token spans (empty names) and keeps the segment names in record order.
std::vector<std::string> record_segments(const Rendered &r) {
  std::vector<std::string> out;
  for (const Boundary &b : r.records)
    if (!b.segment.empty())
      out.push_back(b.segment);
  return out;
}

Samples samples_of(const wave *w) { return Samples(w->samples, w->samples + w->num_samples); }

// Half-open range: from is included, to is not.
Samples slice(const Samples &s, int from, int to) { return Samples(s.begin() + from, s.begin() + to); }

// The run resets on any nonzero sample. Example: {0, 0, 5, 0} gives 2.
int longest_zero_run(const Samples &s) {
  int best = 0, run = 0;
  for (std::int16_t v : s) {
    run = v == 0 ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Casting to int before std::abs lets -32768 give 32768 instead of overflowing a 16-bit value.
int peak(const Samples &s, int from, int to) {
  int p = 0;
  for (int i = from; i < to; ++i)
    p = std::max(p, std::abs(static_cast<int>(s[i])));
  return p;
}

// "hello world" and "big world" recorded, with shared diphones for choice.
Options two_recordings() {
  // The two recordings share w, er, l, d and the closing pau, so those diphones have more than one
  // candidate.
  Options o;
  o.recordings = {recording({"pau", "hh", "ax", "l", "ow", "w", "er", "l", "d", "pau"}),
                  recording({"pau", "b", "ih", "g", "w", "er", "l", "d", "pau"}, 5)};
  return o;
}

TEST(WaveSynth, ResynthesisGivesTheRecordingBack) {
  // One recording, every diphone once, all factors 1: the text comes back
  // sample for sample from the first cut to the last.
  Options o;
  // Matches the first and last phone of the recording, so the utterance's silences find their
  // diphones in it.
  o.silence = "sil";
  o.recordings = {
      {{"sil", "hh", "ax", "l", "ow", "w", "er", "l", "d", "sil"}, {4, 5, 6, 7, 4, 6, 5, 8, 6, 4}}};
  MiniVoice mv(o);
  wave *w = synth_text_to_wave("Hello world", mv.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->sample_rate, 16000);
  EXPECT_EQ(w->num_channels, 1);
  // The output equals the recording from its first cut to its last, with nothing added or dropped
  // at the joins.
  EXPECT_EQ(samples_of(w), slice(mv.samples(0), mv.cut(0, 0), mv.cut(0, 9)));
  wave_free(w);

  // The same words given as phones, with syllable and word marks, must select the same units.
  w = synth_phones_to_wave("hh|ax|-|l|ow1 w|er1|l|d", mv.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(samples_of(w), slice(mv.samples(0), mv.cut(0, 0), mv.cut(0, 9))) << "the same from phone input";
  wave_free(w);
}

TEST(WaveSynth, TrackJoins) {
  // Zero-initialized, so ready, total and pending all start at 0 and output is the only member set
  // by hand.
  wavesynth ws{};
  ws.output = wave_create();
  ws.output->sample_rate = 16000;
  ws.output->num_channels = 1;
  Samples tail_a = fixtures::period_samples(30, 9000);
  // Three frames of 20, 25 and 30 samples; the last frame is tail_a.
  track *a = fixtures::make_track(16000, {Samples(20, 1), Samples(25, 2), tail_a});
  track *b =
      fixtures::make_track(16000, {fixtures::period_samples(40, 3000), Samples(10, 5), Samples(15, 6)});

  // A unit that the next one continues: its last frame is dropped.
  wavesynth_add_track(&ws, a, 0);
  // 45 = 20 + 25: with the third argument 0 the last frame is neither written nor kept pending.
  EXPECT_EQ(ws.ready, 45);
  EXPECT_EQ(ws.pending, 0);
  wavesynth_add_track(&ws, b, 1);
  // 95 = 45 + 40 + 10: with nothing pending, b's first frame is written whole; with 1 its last
  // frame of 15 is held back.
  EXPECT_EQ(ws.ready, 95);
  EXPECT_EQ(ws.total, 95);
  EXPECT_EQ(ws.pending, 15) << "the last frame waits as the tail";
  EXPECT_EQ(slice(samples_of(ws.output), 45, 85), fixtures::period_samples(40, 3000));
  EXPECT_EQ(slice(samples_of(ws.output), 95, 110), Samples(15, 6));

  // Any other join: the tail is cross-faded into the next unit's first frame
  // and only the faded samples are written.
  ws.ready = ws.total = ws.pending = 0;
  wavesynth_add_track(&ws, a, 1);
  // With the third argument 1, a's last frame of 30 samples stays pending.
  EXPECT_EQ(ws.pending, 30);
  wavesynth_add_track(&ws, b, 1);
  Samples mixed = tail_a;
  Samples first_b = fixtures::period_samples(40, 3000);
  // The fade returns the tail's length, 30, which is how many samples the join writes instead of
  // b's 40-sample first frame.
  ASSERT_EQ(crossfade_into(mixed.data(), 30, first_b.data(), 40), 30);
  // 45 from a, the 30 faded samples, then b's 10-sample middle frame; b's last frame is pending
  // again.
  EXPECT_EQ(ws.ready, 45 + 30 + 10);
  EXPECT_EQ(slice(samples_of(ws.output), 45, 75), mixed);
  EXPECT_EQ(ws.output->samples[45], tail_a[0]) << "the fade starts on the tail";

  // Appended samples go over the tail.
  wavesynth_append(&ws, nullptr, 4);
  // The pending tail of 15 is not written: the appended samples take its place.
  EXPECT_EQ(ws.pending, 0);
  // 89 = 85 + 4; a null source appends zeros.
  EXPECT_EQ(ws.ready, 89);
  EXPECT_EQ(slice(samples_of(ws.output), 85, 89), Samples(4, 0));

  track_free(a);
  track_free(b);
  wave_free(ws.output);
}

TEST(WaveSynth, CutHandsOutSamplesAndDueRecords) {
  wavesynth ws{};
  ws.output = wave_create();
  ws.output->sample_rate = 8000;
  ws.output->num_channels = 1;
  Samples ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  wavesynth_append(&ws, ten.data(), 10);
  // Frames of 3 and 2 samples; added with 1, so 13 samples are ready and 2 are pending.
  track *t = fixtures::make_track(8000, {Samples(3, 20), Samples(2, 30)});
  wavesynth_add_track(&ws, t, 1); // 3 more ready, a tail of 2
  track_free(t);
  // Any address serves: the test only compares the handed-out record's pointer with it.
  item *fake_segment = reinterpret_cast<item *>(&ws);
  item *fake_token = reinterpret_cast<item *>(&ten);
  wavesynth_record_boundary(&ws, fake_segment, 4);
  // A span from sample 6 to 13, counted from the start of everything written.
  wavesynth_record_span(&ws, fake_token, 6, 13);

  wavesynth_record *r = nullptr;
  // A budget of 3 hands out samples 0 to 2; the boundary at 4 is beyond this wave and stays
  // queued.
  wave *w = wavesynth_cut(&ws, 3, &r);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(samples_of(w), (Samples{1, 2, 3}));
  EXPECT_EQ(w->sample_rate, 8000);
  EXPECT_EQ(r, nullptr) << "the boundary at 4 is not handed out yet";
  wave_free(w);

  w = wavesynth_cut(&ws, 3, &r);
  EXPECT_EQ(samples_of(w), (Samples{4, 5, 6}));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->segment, fake_segment);
  // 4 - 3: the record is rebased to the first sample of the wave that contains it.
  EXPECT_EQ(r->sample, 1);
  EXPECT_EQ(r->next, nullptr) << "the span ends later";
  wavesynth_records_free(r);
  wave_free(w);

  // A budget of 0 hands out all seven ready samples, 6 to 12, and with them the span ending at 13.
  w = wavesynth_cut(&ws, 0, &r);
  EXPECT_EQ(samples_of(w), (Samples{7, 8, 9, 10, 20, 20, 20}));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->token, fake_token);
  EXPECT_EQ(r->start, 0);
  // 13 - 6 = 7, the span's end relative to this wave; its start 6 becomes 0.
  EXPECT_EQ(r->sample, 7);
  wavesynth_records_free(r);
  wave_free(w);
  // After the cut only the two pending samples remain, now at the front of the buffer.
  EXPECT_EQ(slice(samples_of(ws.output), 0, 2), (Samples{30, 30})) << "the tail moved to the front";
  EXPECT_EQ(wavesynth_cut(&ws, 5, &r), nullptr) << "only a tail: nothing ready";
  // 13 counts every sample that became ready, not what is still buffered.
  EXPECT_EQ(ws.total, 13);
  wave_free(ws.output);
}

// The same appends and cuts with an output buffer that the first cut fills
// (it is handed over whole) and with one far larger (it is copied from).
TEST(WaveSynth, CutOfAFullBufferGivesWhatACopyGives) {
  // Preallocates the output buffer to the given size before any append; all else is the same in
  // both runs.
  auto run = [](int buffer) {
    wavesynth ws{};
    ws.output = wave_create();
    ws.output->sample_rate = 8000;
    ws.output->num_channels = 1;
    // wave_resize zero-fills here; appends still start at position 0 because ready is 0.
    wave_resize(ws.output, buffer, 1);
    Samples first = {1, 2, 3, 4, 5};
    wavesynth_append(&ws, first.data(), 5);
    track *t = fixtures::make_track(8000, {Samples(3, 20), Samples(2, 30)});
    wavesynth_add_track(&ws, t, 1); // a tail of two 30s stays pending
    track_free(t);
    std::vector<Samples> cuts;
    // A budget of -1 hands out everything ready; passing null for the records pointer requests
    // none.
    wave *w = wavesynth_cut(&ws, -1, nullptr);
    cuts.push_back(samples_of(w));
    wave_free(w);
    track *u = fixtures::make_track(8000, {Samples(4, 40), Samples(1, 50)});
    // With 0 the track's last frame is dropped, and its first frame of four 40s meets the two
    // pending 30s.
    wavesynth_add_track(&ws, u, 0); // its first frame fades in from the tail
    track_free(u);
    w = wavesynth_cut(&ws, -1, nullptr);
    cuts.push_back(samples_of(w));
    wave_free(w);
    EXPECT_EQ(wavesynth_cut(&ws, -1, nullptr), nullptr) << "nothing left";
    // 10 = 8 from the first cut + 2 from the second.
    EXPECT_EQ(ws.total, 10);
    wave_free(ws.output);
    return cuts;
  };
  std::vector<Samples> handed_over = run(10);
  // Both buffer sizes must yield the same waves, whichever way the cut builds its result.
  EXPECT_EQ(handed_over, run(100000));
  ASSERT_EQ(handed_over.size(), 2u);
  EXPECT_EQ(handed_over[0], (Samples{1, 2, 3, 4, 5, 20, 20, 20}));
  EXPECT_EQ(handed_over[1].size(), 2u) << "the tail faded into the first frame";
}

TEST(WaveSynth, JoinsFromAnotherRecordingCrossFade) {
  Options o;
  o.recordings = {recording({"pau", "hh", "ax", "l", "ow", "pau"}),
                  recording({"pau", "ow", "w", "er", "l", "d", "pau"})};
  MiniVoice mv(o);
  Rendered r = render_text(mv, "hello world", -1);
  const Samples &a = mv.samples(0);
  const Samples &b = mv.samples(1);
  // The length used for both the pending tail and the next unit's first frame in the expected
  // fade.
  const int P = 80;

  // hh-ax, ax-l and l-ow continue recording A up to l-ow's last frame.
  Samples run_a = slice(a, mv.cut(0, 1), mv.cut(0, 4));
  // Locates recording A's run in the output; x is the first sample after it, where the join
  // starts.
  auto at = std::search(r.samples.begin(), r.samples.end(), run_a.begin(), run_a.end());
  ASSERT_NE(at, r.samples.end());
  int x = static_cast<int>(at - r.samples.begin()) + static_cast<int>(run_a.size());
  // That frame is faded into ow-w's first frame from recording B ...
  Samples mixed = slice(a, mv.cut(0, 4), mv.cut(0, 4) + P);
  Samples first = slice(b, mv.cut(1, 1), mv.cut(1, 1) + P);
  crossfade_into(mixed.data(), P, first.data(), P);
  EXPECT_EQ(slice(r.samples, x, x + P), mixed);
  // ... and recording B goes on from there.
  int rest = mv.cut(1, 5) - mv.cut(1, 1) - P;
  EXPECT_EQ(slice(r.samples, x + P, x + P + rest), slice(b, mv.cut(1, 1) + P, mv.cut(1, 5)));
}

TEST(WaveSynth, BudgetedPullsConcatenateToTheWholeOutput) {
  struct Setting {
    const char *why;
    int commit_every;
    std::vector<std::pair<const char *, float>> features;
  } settings[] = {
      {"plain", 0, {}},
      {"early commits", 2, {}},
      {"commits and a narrow beam", 1, {{"viterbi_beam", 1.0f}}},
      // Changed units no longer share their boundary frames, so a join
      // decided before the next unit is chosen would show.
      {"commits and slower speech", 2, {{"duration_stretch", 1.7f}}},
      {"commits, lower and faster", 3, {{"pitch_stretch", 1.08f}, {"duration_stretch", 0.6f}}},
  };
  MiniVoice mv(two_recordings());
  for (const Setting &s : settings) {
    // Graph settings are global to the mini voice, so each setting overwrites the one before; the
    // call counter is also reset per setting.
    minivoice::graph.commit_every = s.commit_every;
    const auto &features = s.features;
    minivoice::graph.calls = 0;
    Rendered whole = render_text(mv, "Hello world. Big world", -1, features);
    EXPECT_EQ(minivoice::graph.calls, 2) << "one lattice per word group";
    EXPECT_EQ(minivoice::graph.targets, 9) << "the second group: pau b ih g w er l d pau";
    ASSERT_GT(whole.samples.size(), 16000u) << s.why;
    // A budget of -1 delivers the whole utterance as one wave.
    ASSERT_EQ(whole.sizes.size(), 1u);

    // Boundary records rise and name every segment once, in order.
    utterance *u = utt_from_text("Hello world. Big world", mv.get());
    std::vector<std::string> names = segment_names(u);
    utt_destroy(u);
    EXPECT_EQ(record_segments(whole), names) << s.why;
    // Boundary samples must not decrease along the list.
    for (std::size_t i = 1; i < whole.records.size(); ++i)
      EXPECT_LE(whole.records[i - 1].sample, whole.records[i].sample) << s.why << " " << i;

    // From one sample per pull up to more than a word: the pieces must join to exactly the whole
    // output and records, and no wave may exceed its budget.
    for (int budget : {1, 37, 160, 1000, 5000}) {
      Rendered parts = render_text(mv, "Hello world. Big world", budget, features);
      EXPECT_EQ(parts.samples, whole.samples) << s.why << ", budget " << budget;
      EXPECT_EQ(parts.records, whole.records) << s.why << ", budget " << budget;
      ASSERT_FALSE(parts.sizes.empty()) << s.why << ", budget " << budget;
      for (int size : parts.sizes)
        EXPECT_LE(size, budget);
    }
  }
}

TEST(WaveSynth, TwoRunsGiveIdenticalSamples) {
  MiniVoice mv(two_recordings());
  wave *first = synth_text_to_wave("Hello world. Big world", mv.get());
  wave *second = synth_text_to_wave("Hello world. Big world", mv.get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(samples_of(first), samples_of(second));
  wave_free(first);
  wave_free(second);
}

TEST(WaveSynth, BudgetZeroSelectsTheFirstGroupOnly) {
  MiniVoice mv(two_recordings());
  Rendered whole = render_text(mv, "Hello world. Big world", -1);
  utterance *u = utt_from_text("Hello world. Big world", mv.get());
  // A non-null value, so the check below shows the call clears the pointer instead of leaving it
  // untouched.
  wavesynth_record *records = reinterpret_cast<wavesynth_record *>(&mv);
  // A budget of 0 gives no audio but runs the selection of the first word group.
  EXPECT_EQ(utt_synth_wave(u, 0, &records), nullptr);
  EXPECT_EQ(records, nullptr);
  int units = 0;
  for (const item *unit = rel_head(utt_relation_get(u, "Unit")); unit != nullptr; unit = itm_next(unit)) {
    ++units;
    EXPECT_TRUE(itm_has_feature(unit, "diphone")) << name_of(unit);
  }
  EXPECT_EQ(units, 9) << "pau hh ax l ow w er l d pau";
  // A later unlimited pull continues from that state and yields the same audio as a fresh run.
  EXPECT_EQ(pull(u, -1).samples, whole.samples);
  utt_destroy(u);
}

TEST(WaveSynth, EachUnitGetsItsOwnDiphone) {
  // "l-ow" is recorded nowhere: its item has no row and takes no unit, and
  // the units after it still go to the right items.
  Options o;
  o.recordings = {recording({"pau", "hh", "ax", "l", "pau"}),
                  recording({"pau", "ow", "w", "er", "l", "d", "pau"})};
  MiniVoice mv(o);
  utterance *u = utt_from_text("hello world", mv.get());
  Rendered r = pull(u, -1);
  EXPECT_FALSE(r.samples.empty());
  ASSERT_NE(rel_head(utt_relation_get(u, "Unit")), nullptr);
  for (const item *unit = rel_head(utt_relation_get(u, "Unit")); unit != nullptr; unit = itm_next(unit)) {
    std::string name = name_of(unit);
    val *d = itm_feat(unit, "diphone");
    // The unrecorded diphone gets neither a diphone nor a diphoneset_num feature.
    if (name == "l-ow") {
      EXPECT_FALSE(itm_has_feature(unit, "diphoneset_num"));
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr) << name;
    // The diphone feature holds the chosen candidate as user data; its unit must carry the item's
    // own name.
    const auto *c = static_cast<const dpdb_candidate *>(tval_as_userdata(d));
    EXPECT_EQ(mv.unit_name(c->unit), name);
    // Looking the candidate's descriptor up again leads back to the same unit.
    EXPECT_EQ(mv.unit_of(dpdb_descriptor(mv.db(), c)), c->unit);
  }
  std::vector<std::string> expected = segment_names(u);
  expected.erase(expected.begin() + 3); // the "l" that l-ow would have ended
  EXPECT_EQ(record_segments(r), expected);
  utt_destroy(u);
}

TEST(WaveSynth, UnitsTheGraphCannotFillArePassedOver) {
  struct Case {
    const char *why;
    bool return_null;
    std::string empty;
    std::vector<std::string> without; // units left without a diphone
  } cases[] = {
      {"a column left empty", false, "ax-l", {"ax-l"}},
      {"no lattice at all",
       true,
       "",
       {"pau-hh", "hh-ax", "ax-l", "l-ow", "ow-w", "w-er", "er-l", "l-d", "d-pau"}},
  };
  MiniVoice mv(two_recordings());
  for (const Case &c : cases) {
    // Global settings for the lattice builder; they are reset after the loop so later tests see
    // the defaults.
    minivoice::graph.return_null = c.return_null;
    minivoice::graph.empty_diphone = c.empty;
    utterance *u = utt_from_text("hello world", mv.get());
    Rendered r = pull(u, 100);
    std::vector<std::string> without;
    for (const item *unit = rel_head(utt_relation_get(u, "Unit")); unit != nullptr; unit = itm_next(unit)) {
      val *d = itm_feat(unit, "diphone");
      if (d == nullptr) {
        without.push_back(name_of(unit));
        EXPECT_FALSE(itm_has_feature(unit, "diphoneset_num")) << c.why;
        continue;
      }
      EXPECT_EQ(mv.unit_name(static_cast<const dpdb_candidate *>(tval_as_userdata(d))->unit), name_of(unit))
          << c.why;
    }
    EXPECT_EQ(without, c.without) << c.why;
    // Audio is missing only when no lattice is built; a single empty column still lets the other
    // units speak.
    EXPECT_EQ(r.samples.empty(), c.return_null) << c.why;
    utt_destroy(u);
  }
  minivoice::graph = minivoice::GraphSettings{};
}

TEST(WaveSynth, UnreadableUnitFailsEveryPull) {
  // Unit 2 (ax-l) has a frame count of 0: the pull that reaches it fails with
  // the database's name, the unit and where its record lies, and so does
  // every pull after it; nothing is skipped.
  Options o = two_recordings();
  o.broken_unit = 2;
  MiniVoice mv(o);
  // The error message must begin with the database name, the unit number and the byte position of
  // its record.
  const std::string expected = testsupport::name_in_messages(mv.vox_path()) + ": unit 2 (record at byte ";
  for (int budget : {-1, 200}) {
    utterance *u = utt_from_text("hello world", mv.get());
    ASSERT_NE(u, nullptr);
    int outcome = SYNTH_SAMPLES;
    int pulls = 0;
    wave *w = nullptr;
    // Pulls until the outcome is not SYNTH_SAMPLES, freeing each earlier wave; the cap of 1000
    // keeps a runaway loop finite.
    while (outcome == SYNTH_SAMPLES && pulls++ < 1000) {
      wave_free(w);
      outcome = utt_synth_pull(u, budget, &w, nullptr);
    }
    EXPECT_EQ(outcome, SYNTH_FAILED) << budget;
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(err_get_code(), ERR_FORMAT);
    std::string message = err_get_message();
    // rfind at position 0 returns 0 only when the message begins with the expected text.
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    EXPECT_NE(message.find("): the frame count at byte "), std::string::npos) << message;
    EXPECT_NE(message.find(" is 0"), std::string::npos) << message;
    // Clearing the code proves the next pull sets the error again instead of leaving the old code
    // in place.
    err_set_code(ERR_SUCCESS);
    EXPECT_EQ(utt_synth_pull(u, budget, &w, nullptr), SYNTH_FAILED) << "the failure stays";
    EXPECT_EQ(err_get_code(), ERR_FORMAT);
    EXPECT_EQ(utt_synth_wave(u, budget, nullptr), nullptr);
    utt_destroy(u);
  }
  err_set_code(ERR_SUCCESS);
  EXPECT_EQ(synth_text_to_wave("hello world", mv.get()), nullptr);
  EXPECT_EQ(err_get_code(), ERR_FORMAT) << "a null wave with the error recorded";
  // Text that needs only good units speaks, with success recorded.
  err_set_code(ERR_INVALID_ARG);
  wave *big = synth_text_to_wave("big world", mv.get());
  EXPECT_NE(big, nullptr);
  EXPECT_EQ(err_get_code(), ERR_SUCCESS);
  wave_free(big);
}

TEST(WaveSynth, UnitDatabaseThatCannotBeOpenedAgainFails) {
  MiniVoice mv(two_recordings());
  utterance *u = utt_from_text("hello world", mv.get());
  ASSERT_NE(u, nullptr);
  std::string moved = mv.vox_path() + ".moved";
  // Moves the unit database away after the utterance is built, so the reopening at synthesis time
  // fails.
  ASSERT_EQ(std::rename(mv.vox_path().c_str(), moved.c_str()), 0);
  wave *w = nullptr;
  EXPECT_EQ(utt_synth_pull(u, -1, &w, nullptr), SYNTH_FAILED);
  EXPECT_EQ(err_get_code(), ERR_OS);
  EXPECT_EQ(std::string(err_get_message()), testsupport::name_in_messages(mv.vox_path()) +
                                                ": cannot be opened again: No such file or directory");
  // Back in place, the next pull speaks.
  ASSERT_EQ(std::rename(moved.c_str(), mv.vox_path().c_str()), 0);
  // Unlike the format failure above, this one does not stay: once the file is back, the same
  // utterance speaks.
  EXPECT_EQ(utt_synth_pull(u, -1, &w, nullptr), SYNTH_SAMPLES);
  EXPECT_NE(w, nullptr);
  wave_free(w);
  // A budget of -1 delivered everything in one wave, so the next pull reports the end.
  EXPECT_EQ(utt_synth_pull(u, -1, &w, nullptr), SYNTH_DONE);
  utt_destroy(u);
}

TEST(WaveSynth, LongPauseGetsSilentFrames) {
  // The last pause lasts 0.4 s; its recorded half (4 frames, 320 samples)
  // gets 10 ms frames of zeros up to that length.
  MiniVoice mv(two_recordings());
  Rendered r = render_text(mv, "hello world", -1);
  int run = longest_zero_run(r.samples);
  // 160 samples are 10 ms at 16 kHz, so 37 frames are 5920 samples.
  EXPECT_GE(run, 37 * 160) << "the frames that fit (the pause is a difference of float end times)";
  // 6400 samples are the full 0.4 s at 16 kHz.
  EXPECT_LE(run, 6400);
}

TEST(WaveSynth, ProsodyFactors) {
  MiniVoice mv(two_recordings());
  Rendered plain = render_text(mv, "hello world", -1);
  ASSERT_EQ(plain.records.size(), 10u);
  // Speech from the end of "hh" to the end of the second "l": boundaries
  // inside units of two speech halves each.
  auto speech = [](const Rendered &r) {
    // Records 1 and 7 are the boundaries at the end of "hh" and of the second "l", counted among
    // the ten segment boundaries.
    return std::pair<int, int>{r.records[1].sample, r.records[7].sample};
  };
  auto [from, to] = speech(plain);
  int plain_len = to - from;

  Rendered slow = render_text(mv, "hello world", -1, {{"duration_stretch", 2.0f}});
  auto [sf, st] = speech(slow);
  // Twice the duration should double the speech span, within 0.25.
  EXPECT_NEAR(static_cast<double>(st - sf) / plain_len, 2.0, 0.25);

  Rendered low = render_text(mv, "hello world", -1, {{"pitch_stretch", 1.1f}});
  auto [lf, lt] = speech(low);
  EXPECT_NEAR(static_cast<double>(lt - lf) / plain_len, 1.0, 0.15) << "pitch keeps the duration";
  EXPECT_NE(low.samples, plain.samples);

  Rendered soft = render_text(mv, "hello world", -1, {{"amplify", 0.5f}});
  auto [af, at] = speech(soft);
  // Amplification alone changes no boundary, so the span length matches exactly.
  EXPECT_EQ(at - af, plain_len);
  EXPECT_NEAR(static_cast<double>(peak(soft.samples, af, at)) / peak(plain.samples, from, to), 0.5, 0.03);
}

TEST(WaveSynth, TokenFactorsMultiplyTheUtterances) {
  // A factor on every token and one on the utterance render as their
  // product on the utterance alone; the token's other features don't count.
  MiniVoice mv(two_recordings());
  struct Case {
    const char *name;
    float on_tokens, on_utterance, product;
  };
  const Case cases[] = {
      {"amplify", 0.5f, 0.5f, 0.25f},
      {"duration_stretch", 2.0f, 0.75f, 1.5f},
      {"pitch_stretch", 1.25f, 1.0f, 1.25f},
  };
  Rendered plain = render_text(mv, "hello world", -1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    utterance *u = utt_from_text("hello world", mv.get());
    ASSERT_NE(u, nullptr);
    feats_put_float(u->feats, c.name, c.on_utterance);
    int tokens = 0;
    // Every token gets the factor, and the unrelated "pitch" feature, before the utterance is
    // synthesized.
    for (item *t = rel_head(utt_relation_get(u, "Token")); t != nullptr; t = itm_next(t), ++tokens) {
      itm_put_float(t, c.name, c.on_tokens);
      itm_put_float(t, "pitch", 3.0f); // shares a first letter, not a name
    }
    ASSERT_EQ(tokens, 2);
    Rendered both = pull(u, -1);
    utt_destroy(u);
    // The reference carries only the product of the two factors, on the utterance.
    Rendered product = render_text(mv, "hello world", -1, {{c.name, c.product}});
    ASSERT_FALSE(both.samples.empty());
    EXPECT_EQ(both.samples, product.samples);
    EXPECT_NE(both.samples, plain.samples);
  }
}

TEST(WaveSynth, ZeroDurationsNeverDivide) {
  Options o = two_recordings();
  o.zero_durations = true;
  MiniVoice mv(o);
  Rendered r = render_text(mv, "hello world", -1);
  EXPECT_FALSE(r.samples.empty());
  // All ten segments still get a boundary when every duration is zero.
  EXPECT_EQ(record_segments(r).size(), 10u);
  for (std::size_t i = 1; i < r.records.size(); ++i)
    EXPECT_LE(r.records[i - 1].sample, r.records[i].sample);
}

TEST(WaveSynth, ResampledOutput) {
  MiniVoice mv(two_recordings());
  Rendered whole = render_text(mv, "hello world", -1);
  utterance *u = utt_from_text("hello world", mv.get());
  // Asks for the output at 8000 Hz; the budget of 1000 is counted before resampling.
  feats_put_int(u->feats, "resample_wave", 8000);
  Rendered r = pull(u, 1000);
  utt_destroy(u);
  ASSERT_FALSE(r.rates.empty());
  for (int rate : r.rates)
    EXPECT_EQ(rate, 8000);
  ASSERT_GT(r.sizes.size(), 1u) << "chunks before the last are full";
  for (std::size_t i = 0; i + 1 < r.sizes.size(); ++i)
    EXPECT_EQ(r.sizes[i], 500) << "1000 samples at 16 kHz are 500 at 8 kHz";
  // Half as many samples as at 16 kHz, within one.
  EXPECT_NEAR(static_cast<double>(r.samples.size()), whole.samples.size() / 2.0, 1.0);
  ASSERT_EQ(r.records.size(), whole.records.size());
  for (std::size_t i = 0; i < r.records.size(); ++i)
    EXPECT_NEAR(r.records[i].sample, whole.records[i].sample / 2, 1) << i;
}

// Tokens made by hand, as the document reader makes them.
utterance *token_utterance(const std::vector<item *(*)(relation *)> &makers) {
  // Each maker appends to the Token relation; its returned item is not used.
  utterance *u = utt_create();
  relation *tokens = utt_relation_add(u, "Token");
  for (auto make : makers)
    make(tokens);
  return u;
}

// A word token with the name, whitespace and punc features set by hand.
item *word_token(relation *r, const char *name) {
  item *t = rel_append(r, nullptr);
  itm_put_string(t, "name", name);
  itm_put_string(t, "whitespace", " ");
  itm_put_string(t, "punc", "");
  return t;
}

// The pattern repeats over all frames times channels interleaved values; an empty pattern cannot
// be used because of the modulo.
wave *clip(int rate, int channels, int frames, std::vector<std::int16_t> pattern) {
  wave *w = wave_create();
  w->sample_rate = rate;
  wave_resize(w, frames, channels);
  for (int i = 0; i < frames * channels; ++i)
    w->samples[i] = pattern[i % pattern.size()];
  return w;
}

TEST(WaveSynth, SilenceAndAudioTokens) {
  MiniVoice mv(two_recordings());
  utterance *u = token_utterance({
      [](relation *r) { return word_token(r, "hello"); },
      [](relation *r) {
        item *t = rel_append(r, nullptr);
        // A token with only a silence feature, in seconds.
        itm_put_float(t, "silence", 0.5f);
        return t;
      },
      [](relation *r) {
        item *t = rel_append(r, nullptr);
        itm_put_feat(t, "wave",
                     tval_from_wave(clip(8000, 1, 400, {0, 1400, 2000, 1400, 0, -1400, -2000, -1400})));
        return t;
      },
      [](relation *r) {
        item *t = rel_append(r, nullptr);
        // Stereo frames of 1000 on one channel and 3000 on the other, with a token factor of 0.5.
        itm_put_feat(t, "wave", tval_from_wave(clip(16000, 2, 100, {1000, 3000})));
        itm_put_float(t, "amplify", 0.5f);
        return t;
      },
      [](relation *r) {
        item *t = rel_append(r, nullptr);
        itm_put_feat(t, "wave", tval_from_wave(clip(500, 1, 100, {7})));
        return t;
      },
      [](relation *r) {
        item *t = rel_append(r, nullptr);
        itm_put_feat(t, "wave", tval_from_wave(clip(192000, 1, 1200, {900})));
        return t;
      },
      [](relation *r) {
        item *t = rel_append(r, nullptr);
        itm_put_feat(t, "wave", tval_from_wave(clip(192001, 1, 1200, {7})));
        return t;
      },
      [](relation *r) { return word_token(r, "world"); },
  });
  // Building units from ready-made tokens returns the same utterance.
  ASSERT_EQ(utt_from_tokens(u, mv.get()), u);
  Rendered r = pull(u, 700);

  std::vector<Boundary> spans;
  for (const Boundary &b : r.records)
    if (b.segment.empty())
      spans.push_back(b);
  // One span for each of the six tokens that carry silence or audio; the two words give segment
  // boundaries only.
  ASSERT_EQ(spans.size(), 6u);
  EXPECT_EQ(spans[0].sample - spans[0].start, 8000) << "0.5 s at 16000 Hz";
  EXPECT_EQ(slice(r.samples, spans[0].start, spans[0].sample), Samples(8000, 0));
  EXPECT_EQ(spans[1].start, spans[0].sample);
  // 400 frames × 16000 / 8000 = 800 samples.
  EXPECT_EQ(spans[1].sample - spans[1].start, 800) << "8 kHz audio resampled to 16 kHz";
  EXPECT_GT(peak(r.samples, spans[1].start, spans[1].sample), 500);
  // (1000 + 3000) / 2 = 2000 for the mono mix, then 2000 × 0.5 = 1000, over 100 frames at the
  // output rate.
  EXPECT_EQ(slice(r.samples, spans[2].start, spans[2].sample), Samples(100, 1000))
      << "stereo mixed down to mono, then the token's amplify";
  EXPECT_EQ(spans[3].sample, spans[3].start) << "audio at 500 Hz is not inserted";
  // 1200 × 16000 / 192000 = 100 samples.
  EXPECT_EQ(spans[4].sample - spans[4].start, 100) << "192 kHz audio resampled to 16 kHz";
  EXPECT_GT(peak(r.samples, spans[4].start, spans[4].sample), 500);
  EXPECT_EQ(spans[5].sample, spans[5].start) << "audio above 192 kHz is not inserted";

  // The tokens keep their own audio.
  const item *stereo = itm_next(itm_next(itm_next(rel_head(utt_relation_get(u, "Token")))));
  const wave *own = tval_as_wave(itm_feat(stereo, "wave"));
  EXPECT_EQ(own->num_channels, 2);
  EXPECT_EQ(own->samples[1], 3000);
  utt_destroy(u);
}

int g_debug_calls = 0;
// Counts its calls and returns the utterance it got, so synthesis goes on unchanged.
utterance *count_debug(utterance *u) {
  ++g_debug_calls;
  return u;
}

TEST(WaveSynth, DebugHookAndMissingParts) {
  MiniVoice mv(two_recordings());
  utterance *u = utt_from_text("hello", mv.get());
  // Installs the hook as an utterance feature; the pull must call it once per selection step.
  feats_put(u->feats, "dp_debug_func", tval_from_uttfunc(count_debug));
  g_debug_calls = 0;
  EXPECT_FALSE(pull(u, -1).samples.empty());
  EXPECT_EQ(g_debug_calls, 1) << "one selection step for the one group";
  utt_destroy(u);

  u = utt_from_text("hello", mv.get());
  // Without the unit database the pull gives no wave.
  feats_remove(u->feats, "voxdb");
  EXPECT_EQ(utt_synth_wave(u, -1, nullptr), nullptr) << "no unit database";
  // No synthesis state remains attached to the utterance after that failed pull.
  EXPECT_EQ(wavesynth_get(u), nullptr);
  feats_remove(u->feats, "diphonedb");
  EXPECT_EQ(utt_synth_wave(u, -1, nullptr), nullptr);
  utt_destroy(u);
  // A null utterance gives a null wave, and freeing a null synthesizer is accepted.
  EXPECT_EQ(utt_synth_wave(nullptr, -1, nullptr), nullptr);
  wavesynth_free(nullptr);
}

} // namespace

// Pitch-period operations on small synthetic periodic tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tavro/core/pitchmarks.h"
#include "tavro/core/pitchperiod.h"
#include "track_fixtures.h"

namespace {

using fixtures::lengths_of;
using fixtures::make_track;
using fixtures::period_samples;
using fixtures::periodic_track;
using fixtures::samples_of;

// The periodic wave of `period` continued for n samples.
std::vector<std::int16_t> periodic_run(int period, int n) {
  std::vector<std::int16_t> one = period_samples(period);
  std::vector<std::int16_t> out;
  for (int i = 0; i < n; ++i)
    out.push_back(one[static_cast<std::size_t>(i % period)]);
  return out;
}

bool same_tracks(const track *a, const track *b) {
  return lengths_of(a) == lengths_of(b) && samples_of(a) == samples_of(b);
}

TEST(FadeWeight, RaisedCosineFromTheTable) {
  struct Case {
    int j, n;
    float w;
  } cases[] = {
      {0, 16, 1.0f},         {16, 16, 0.0f},        {8, 16, 0.5f},
      {1, 16, 0.990392640f}, {1, 32, 0.995196320f}, // halfway between table points 0 and 1
      {5, 5, 0.0f},                                 // x = 1 takes the last table point
      {9, 5, 0.0f},          {-3, 5, 1.0f},         // clamped
      {3, 0, 1.0f},                                 // no length
  };
  for (const Case &c : cases)
    EXPECT_NEAR(fade_weight(c.j, c.n), c.w, 1e-6) << c.j << "/" << c.n;
}

TEST(Crossfade, TailIntoFrameStartsOnTheTailAndEndsOnTheFrame) {
  std::vector<std::int16_t> tail(50, 1000);
  std::vector<std::int16_t> frame(80);
  for (int j = 0; j < 80; ++j)
    frame[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(-20 * j);
  std::vector<std::int16_t> before_frame = frame;
  EXPECT_EQ(crossfade_into(tail.data(), 50, frame.data(), 80), 50);
  EXPECT_EQ(tail[0], 1000);
  EXPECT_NEAR(tail[49], frame[79], 20);
  EXPECT_EQ(frame, before_frame); // the source is only read
  // Mid-way the mix is halfway between the two.
  EXPECT_NEAR(tail[25], (1000 + frame[30 + 25]) / 2, 2);
}

TEST(Crossfade, CountsAreTheShorterOne) {
  std::vector<std::int16_t> a(10, 5), b(4, 5);
  EXPECT_EQ(crossfade_into(a.data(), 10, b.data(), 4), 4);
  EXPECT_EQ(crossfade_into(a.data(), 0, b.data(), 4), 0);
  EXPECT_EQ(crossfade_into(a.data(), -2, b.data(), 4), 0);
  // Identical signals cross-fade into themselves.
  std::vector<std::int16_t> p = period_samples(64), q = p;
  crossfade_into(p.data(), 64, q.data(), 64);
  EXPECT_EQ(p, q);
}

TEST(Crossfade, EverySampleIsTheWeightedMixOfTheFadeWeight) {
  // Each mixed sample is tail + (int)(fade_weight(j, m) * (prev - tail)) in
  // single precision, truncated to 16 bits, whatever the length (lengths
  // that are not whole groups of samples, and full-scale signals).
  int lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 80, 257};
  for (int m : lengths) {
    std::vector<std::int16_t> prev(static_cast<std::size_t>(m)), next(static_cast<std::size_t>(m + 3));
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(m);
    auto draw = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<std::int16_t>(seed >> 16);
    };
    for (auto &x : prev)
      x = draw();
    for (auto &x : next)
      x = draw();
    prev[0] = 32767;
    next[3] = -32768;
    std::vector<std::int16_t> expected(prev.size());
    for (int j = 0; j < m; ++j) {
      int p = prev[static_cast<std::size_t>(j)];
      int t = next[static_cast<std::size_t>(j + 3)];
      expected[static_cast<std::size_t>(j)] =
          static_cast<std::int16_t>(t + static_cast<int>(fade_weight(j, m) * static_cast<float>(p - t)));
    }
    ASSERT_EQ(crossfade_into(prev.data(), m, next.data(), m + 3), m);
    EXPECT_EQ(prev, expected) << "length " << m;
  }
}

TEST(PitchScale, PeriodsGrowAndShrinkByTheFactor) {
  struct Case {
    float factor;
    int length;
  } cases[] = {{1.1f, 110}, {0.9f, 90}, {1.5f, 150}, {0.5f, 50}, {2.0f, 200}, {1.0f, 100}};
  for (const Case &c : cases) {
    track *t = periodic_track(16000, 100, 3);
    std::vector<std::int16_t> original = period_samples(100);
    float ratio = track_pitch_scale(t, 1, 1, c.factor);
    EXPECT_EQ(lengths_of(t), (std::vector<int>{100, c.length, 100})) << c.factor;
    EXPECT_NEAR(ratio, (200.0 + c.length) / 300.0, 1e-6) << c.factor;
    EXPECT_EQ(t->ends[2], static_cast<std::uint32_t>(200 + c.length));
    // The new period is the old one resampled in order: samples only repeat
    // or drop.
    std::vector<std::int16_t> scaled(t->frames[1], t->frames[1] + c.length);
    std::size_t k = 0;
    for (std::int16_t v : scaled) {
      while (k < original.size() && original[k] != v)
        ++k;
      ASSERT_LT(k, original.size()) << c.factor;
    }
    track_free(t);
  }
}

TEST(PitchScale, BadFactorsLeaveTheTrackAlone) {
  for (float x :
       {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    track *t = periodic_track(16000, 40, 3);
    EXPECT_EQ(track_pitch_scale(t, 0, 2, x), 1.0f);
    EXPECT_EQ(lengths_of(t), (std::vector<int>{40, 40, 40}));
    track_free(t);
  }
}

TEST(Amplify, ScalesTruncatesAndClips) {
  track *t = make_track(16000, {{20000, -20000, 3, -3, 100}, {20000}});
  track_amplify(t, 0, 0, 2.0f);
  EXPECT_EQ(samples_of(t), (std::vector<std::int16_t>{32766, -32766, 6, -6, 200, 20000}));
  track_amplify(t, 0, 0, 0.5f);
  EXPECT_EQ(samples_of(t), (std::vector<std::int16_t>{16383, -16383, 3, -3, 100, 20000}));
  track_amplify(t, 0, 0, 0.5f);
  EXPECT_EQ(samples_of(t)[2], 1); // 1.5 truncates toward zero
  EXPECT_EQ(samples_of(t)[3], -1);
  track_free(t);
}

// Long frames are scaled several samples at a time: every sample still
// comes out as the double-precision product, limited and cut toward zero.
TEST(Amplify, LongFramesGiveEachSampleItsProduct) {
  std::vector<std::int16_t> frame; // every 7th value of the whole range, and the extremes
  for (int v = -32768; v <= 32767; v += 7)
    frame.push_back(static_cast<std::int16_t>(v));
  frame.push_back(32767);
  const float inf = std::numeric_limits<float>::infinity();
  const float factors[] = {1.37f, 0.5f, -2.5f, 0.0f, -0.0f, 3.0e-5f, 1.0e30f, -1.0e30f, inf, -inf};
  for (float x : factors) {
    // Frames of 9, 8 and the rest: some end inside a group of samples.
    std::vector<std::int16_t> first(frame.begin(), frame.begin() + 9);
    std::vector<std::int16_t> second(frame.begin() + 9, frame.begin() + 17);
    std::vector<std::int16_t> rest(frame.begin() + 17, frame.end());
    track *t = make_track(16000, {first, second, rest});
    track_amplify(t, 0, 2, x);
    std::vector<std::int16_t> got = samples_of(t);
    ASSERT_EQ(got.size(), frame.size());
    for (std::size_t k = 0; k < frame.size(); ++k) {
      double v = std::clamp(static_cast<double>(frame[k]) * static_cast<double>(x), -32766.0, 32766.0);
      if (std::isnan(v)) // 0 times an infinite factor
        continue;
      ASSERT_EQ(got[k], static_cast<std::int16_t>(v)) << "factor " << x << ", sample " << frame[k];
    }
    track_free(t);
  }
}

// Stretching a perfectly periodic track by whole periods keeps it periodic:
// a cross-fade of two identical periods is that period. The range is
// followed by one more period, which the last frame of the range may use.
TEST(DurationStretch, PeriodicTrackStaysPeriodic) {
  struct Case {
    float factor;
    int frames; // in the range after stretching
  } cases[] = {{2.0f, 24}, {0.5f, 6}, {3.0f, 36}, {0.25f, 3}, {1.5f, 18}, {0.75f, 9}};
  for (const Case &c : cases) {
    track *t = periodic_track(16000, 80, 13);
    float ratio = track_duration_stretch(t, 0, 11, c.factor);
    EXPECT_EQ(t->num_frames, c.frames + 1) << c.factor;
    EXPECT_NEAR(ratio, c.factor, 1e-6) << c.factor;
    EXPECT_EQ(samples_of(t), periodic_run(80, 80 * (c.frames + 1))) << c.factor;
    track_free(t);
  }
}

TEST(DurationStretch, FactorThreeRunsPassesOfTwoThenOneAndAHalf) {
  track *t = periodic_track(16000, 50, 7);
  t->frames[3][0] = 999; // mark one period so the passes are told apart
  track *steps = track_copy(t);
  track_duration_stretch(t, 1, 5, 3.0f);
  int before = steps->num_frames;
  track_stretch_step(steps, 1, 5, 2.0f);
  int b = 5 + steps->num_frames - before;
  track_stretch_step(steps, 1, b, 1.5f);
  EXPECT_TRUE(same_tracks(t, steps));
  track_free(steps);
  track_free(t);
}

TEST(DurationStretch, MixedPeriodsCrossfadeIntoTheirNeighbours) {
  // Two different periods: the frame inserted between them starts like the
  // second and ends like the first.
  std::vector<std::int16_t> up(40), down(40);
  for (int j = 0; j < 40; ++j) {
    up[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(100 * j);
    down[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(-100 * j);
  }
  track *t = make_track(16000, {up, down, up});
  EXPECT_FLOAT_EQ(track_stretch_step(t, 0, 0, 2.0f), 2.0f);
  ASSERT_EQ(lengths_of(t), (std::vector<int>{40, 40, 40, 40}));
  EXPECT_EQ(t->frames[1][0], down[0]);
  EXPECT_NEAR(t->frames[1][39], up[39], 100);
  EXPECT_EQ(t->frames[2][5], down[5]); // the original second frame follows

  // Shrinking merges a frame into the next one with the same cross-fade.
  track *s = make_track(16000, {up, down, up});
  EXPECT_FLOAT_EQ(track_stretch_step(s, 0, 1, 0.5f), 0.5f);
  ASSERT_EQ(lengths_of(s), (std::vector<int>{40, 40}));
  EXPECT_EQ(s->frames[0][0], up[0]);
  EXPECT_NEAR(s->frames[0][39], down[39], 100);
  track_free(s);
  track_free(t);
}

TEST(DurationStretch, EndsForEveryFactor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float factor;
    int max_length; // bound on the result; the range starts at 400 samples
  } cases[] = {
      {0.0f, 400},       {-3.0f, 400},        {1e-30f, 400},
      {nan, 400},        {0.9999999f, 400},   {1.0000001f, 480}, // within the tolerance or one small pass
      {0.3333333f, 400}, {1e30f, 400 * 4097}, {inf, 400 * 4097},
  };
  for (const Case &c : cases) {
    track *t = periodic_track(16000, 40, 10);
    float ratio = track_duration_stretch(t, 0, 9, c.factor);
    EXPECT_TRUE(std::isfinite(ratio)) << c.factor;
    EXPECT_GT(t->num_frames, 0) << c.factor;
    EXPECT_LE(track_length(t), c.max_length) << c.factor;
    track_free(t);
  }
}

TEST(DurationStretch, ZeroLengthFramesAreLeftAlone) {
  track *t = make_track(16000, {{}, {}, {}, {1, 2}});
  EXPECT_EQ(track_duration_stretch(t, 0, 2, 2.0f), 1.0f);
  EXPECT_EQ(track_duration_stretch(t, 0, 2, 0.5f), 1.0f);
  EXPECT_EQ(track_length(t), 2);
  track_free(t);
}

TEST(FitLength, ReachesTheNearestWholePeriodCount) {
  struct Case {
    int target;
    int result;
  } cases[] = {
      {400, 400}, {200, 200},
      {100, 120}, // halving five frames leaves three: the track's last frame has no partner
      {800, 760}, // and it is never doubled
      {0, 40},    // as short as whole periods allow: one period
      {-50, 40},
  };
  for (const Case &c : cases) {
    track *t = periodic_track(16000, 40, 11);
    // Frames 1..10 (400 samples) after one fixed frame.
    int n = track_fit_len(t, 1, 10, c.target);
    EXPECT_EQ(n, c.result) << c.target;
    EXPECT_EQ(track_length(t), 40 + c.result) << c.target;
    EXPECT_EQ(samples_of(t), periodic_run(40, 40 + c.result)) << c.target;
    track_free(t);
  }
}

TEST(FitLength, EmptyRangesGiveZero) {
  track *t = make_track(16000, {{}, {}, {5}});
  EXPECT_EQ(track_fit_len(t, 0, 1, 100), 0);
  EXPECT_EQ(track_fit_len(t, 2, 1, 100), 0);
  EXPECT_EQ(track_fit_len(nullptr, 0, 1, 100), 0);
  track_free(t);
}

} // namespace

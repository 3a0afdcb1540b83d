// Pitch marks from an F0 track: one per period at the same phase where the
// track is voiced, about 5 ms apart elsewhere.
#include <gtest/gtest.h>

#include <cmath>

#include "record_pitchmarks.h"

namespace voicebuild {
namespace {

constexpr int kRate = 22050;
constexpr double kFrame = 0.005;

// Pulses at the given times, each ringing like a formant at 700 Hz.
std::vector<std::int16_t> pulses(const std::vector<double> &times, int n) {
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  for (double t : times) {
    long start = std::lround(t * kRate);
    for (long i = 0; i < 200 && start + i < n; i++)
      x[static_cast<std::size_t>(start + i)] +=
          8000.0 * std::exp(-i / 40.0) * std::cos(2 * M_PI * 700.0 * i / kRate);
  }
  std::vector<std::int16_t> out(x.size());
  for (std::size_t i = 0; i < x.size(); i++)
    out[i] = static_cast<std::int16_t>(std::lround(x[i]));
  return out;
}

TEST(RecordPitchMarks, OneMarkPerPeriodAtTheSamePhase) {
  // 0.3 s of voice whose F0 glides from 180 to 240 Hz, then 0.1 s of noise.
  int n = static_cast<int>(0.4 * kRate);
  std::vector<double> times;
  std::vector<float> lf0;
  double t = 0.01;
  auto hz_at = [](double s) { return 180.0 + 200.0 * s; };
  while (t < 0.3) {
    times.push_back(t);
    t += 1.0 / hz_at(t);
  }
  for (int f = 0; f * kFrame < 0.4; f++) {
    double s = f * kFrame;
    lf0.push_back(s < 0.3 ? static_cast<float>(std::log(hz_at(s))) : -1e10f);
  }
  std::vector<std::int16_t> x = pulses(times, n);
  unsigned seed = 1;
  for (int i = static_cast<int>(0.3 * kRate); i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    x[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % 2001) - 1000);
  }

  std::vector<int> marks = pitch_marks(x, kRate, lf0, kFrame);
  ASSERT_GE(marks.size(), 3u);
  EXPECT_EQ(marks.front(), 0);
  EXPECT_EQ(marks.back(), n);
  for (std::size_t i = 1; i < marks.size(); i++)
    ASSERT_GT(marks[i], marks[i - 1]);

  // Every pulse after the first has one mark, the same few samples after it.
  std::vector<int> offsets;
  for (std::size_t p = 1; p < times.size(); p++) {
    long pulse = std::lround(times[p] * kRate);
    int near = 0;
    long best = 1 << 30;
    for (int m : marks) {
      if (std::labs(m - pulse) < std::labs(best)) {
        best = m - pulse;
      }
      if (m >= pulse - 10 && m <= pulse + 30)
        near++;
    }
    EXPECT_EQ(near, 1) << "pulse " << p;
    offsets.push_back(static_cast<int>(best));
  }
  int lo = *std::min_element(offsets.begin(), offsets.end());
  int hi = *std::max_element(offsets.begin(), offsets.end());
  EXPECT_LE(hi - lo, 2) << "marks move against the pulses";

  // In the noise the marks are 5 ms apart.
  int unvoiced = 0;
  for (std::size_t i = 1; i + 1 < marks.size(); i++) {
    if (marks[i - 1] >= static_cast<int>(0.305 * kRate)) {
      EXPECT_EQ(marks[i] - marks[i - 1], 110);
      unvoiced++;
    }
  }
  EXPECT_GE(unvoiced, 15);
}

TEST(RecordPitchMarks, EdgeCases) {
  EXPECT_EQ(pitch_marks({}, kRate, {}, kFrame), (std::vector<int>{0}));
  // Silence with no F0 track at all: 5 ms steps to the end.
  std::vector<int> m = pitch_marks(std::vector<std::int16_t>(1000), kRate, {}, kFrame);
  EXPECT_EQ(m, (std::vector<int>{0, 110, 220, 330, 440, 550, 660, 770, 880, 1000}));
  // A track that ends early counts as unvoiced after its end.
  EXPECT_DOUBLE_EQ(f0_at({std::log(100.0f)}, kFrame, kRate, 200), 0.0);
  EXPECT_NEAR(f0_at({std::log(100.0f)}, kFrame, kRate, 100), 100.0, 1e-3);
}

} // namespace
} // namespace voicebuild

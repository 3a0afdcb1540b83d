// The acoustic values of the join costs on signals of known voicing, level,
// pitch and spectrum.
#include <gtest/gtest.h>

#include <cmath>

#include "record_acoustics.h"

namespace voicebuild {
namespace {

// One analysis frame of the F0 track is 5 ms, about 110 samples at this rate.
constexpr int kRate = 22050;
constexpr double kFrame = 0.005;

// A fundamental plus a third harmonic at 0.3 of its level; the phase is summed sample by sample so
// that a glide, in Hz per second, stays continuous. At amplitude 8000 the peak stays below 8000 *
// 1.3 = 10400, inside int16.
std::vector<std::int16_t> tone(double hz, double amplitude, double seconds, double glide = 0.0) {
  std::vector<std::int16_t> x(static_cast<std::size_t>(seconds * kRate));
  double phase = 0.0;
  for (std::size_t i = 0; i < x.size(); i++) {
    double f = hz + glide * static_cast<double>(i) / kRate;
    phase += 2 * M_PI * f / kRate;
    x[i] = static_cast<std::int16_t>(std::lround(amplitude * (std::sin(phase) + 0.3 * std::sin(3 * phase))));
  }
  return x;
}

// One log-F0 value per 5 ms frame (100 values for 0.5 s); a zero frequency gives -1e10 in every
// frame, the track's unvoiced value.
std::vector<float> track(double hz, double seconds, double glide = 0.0) {
  std::vector<float> lf0;
  for (int f = 0; f * kFrame < seconds; f++)
    lf0.push_back(hz > 0 ? static_cast<float>(std::log(hz + glide * f * kFrame)) : -1e10f);
  return lf0;
}

TEST(RecordAcoustics, VoicedTone) {
  AcousticAnalyser a(kRate);
  // Measured at sample kRate / 4 = 5512, the middle of the 0.5 s tone, away from both edges.
  Acoustics v = a.measure(tone(200.0, 8000.0, 0.5), track(200.0, 0.5), kFrame, kRate / 4);
  EXPECT_EQ(v.c, 200);
  EXPECT_GE(v.a, 95); // periodic
  // RMS of the two sines: 8000 * sqrt((1 + 0.09) / 2) = 5906, 75.4 dB.
  EXPECT_EQ(v.b, 75);
  EXPECT_EQ(v.d, 0);
}

// At the measuring point, 0.25 s in, the tone has risen from 150 Hz to 150 + 400 * 0.25 = 250 Hz,
// which the check on c expects.
TEST(RecordAcoustics, RisingPitchHasAPositiveSlope) {
  AcousticAnalyser a(kRate);
  // 400 Hz per second: 4 Hz per 10 ms.
  Acoustics v = a.measure(tone(150.0, 8000.0, 0.5, 400.0), track(150.0, 0.5, 400.0), kFrame, kRate / 4);
  EXPECT_NEAR(v.d, 4, 1); // the track changes every 5 ms
  EXPECT_GT(v.d, 0);
  EXPECT_NEAR(v.c, 250, 2);
}

TEST(RecordAcoustics, UnvoicedAndSilentPoints) {
  AcousticAnalyser a(kRate);
  // Noise from a linear congruential generator with a fixed seed, so every run measures the same
  // samples; the high bits taken modulo 4001 less 2000 give values from -2000 to 2000.
  std::vector<std::int16_t> noise(kRate / 2);
  unsigned seed = 3;
  for (std::int16_t &s : noise) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % 4001) - 2000);
  }
  Acoustics n = a.measure(noise, track(0.0, 0.5), kFrame, kRate / 4);
  EXPECT_EQ(n.a, 0);
  EXPECT_EQ(n.c, 0);
  EXPECT_EQ(n.d, 0);
  EXPECT_GT(n.b, 55);
  // All-zero samples with an empty track, measured at the same point as the noise.
  Acoustics s = a.measure(std::vector<std::int16_t>(kRate / 2), {}, kFrame, kRate / 4);
  EXPECT_EQ(s.b, 0);
  // Near the edges the analysis sees zeros beyond the samples.
  EXPECT_NO_THROW(a.measure(noise, {}, kFrame, 0));
  EXPECT_NO_THROW(a.measure(noise, {}, kFrame, static_cast<long>(noise.size()) - 1));
}

// Spectral values are compared as the sum of absolute differences over their 16 entries.
TEST(RecordAcoustics, SpectralBytesTellSpectraApart) {
  AcousticAnalyser a(kRate);
  auto spectral_distance = [](const Acoustics &x, const Acoustics &y) {
    int d = 0;
    for (std::size_t k = 0; k < 16; k++)
      d += std::abs(x.spectral[k] - y.spectral[k]);
    return d;
  };
  // Twenty harmonics of 200 Hz, falling (a dark vowel) or rising (a bright
  // one) in level.
  auto harmonics = [](bool rising) {
    // Harmonic weights run 1 to 20 or 20 to 1; their sum, 210, times 100 gives a peak of at most
    // 21000, inside int16.
    std::vector<std::int16_t> x(kRate / 2);
    for (std::size_t i = 0; i < x.size(); i++) {
      double v = 0.0;
      for (int k = 1; k <= 20; k++)
        v += (rising ? k : 21 - k) * std::sin(2 * M_PI * 200.0 * k * static_cast<double>(i) / kRate);
      x[i] = static_cast<std::int16_t>(std::lround(100.0 * v));
    }
    return x;
  };
  std::vector<std::int16_t> low = harmonics(false);
  std::vector<std::int16_t> high = harmonics(true);
  Acoustics l1 = a.measure(low, {}, kFrame, kRate / 4);
  // The same signal 37 samples later should give nearly the same bytes, while the opposite slope
  // should give bytes far apart.
  Acoustics l2 = a.measure(low, {}, kFrame, kRate / 4 + 37);
  Acoustics h = a.measure(high, {}, kFrame, kRate / 4);
  EXPECT_LT(spectral_distance(l1, l2), 20);
  EXPECT_GT(spectral_distance(l1, h), 100);
}

} // namespace
} // namespace voicebuild

// Waves, audio tags and the sample-rate converter, checked against sines of
// known frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/core/rateconv.h"
#include "tavro/core/wave.h"

namespace {

using ::testing::ExitedWithCode;

constexpr double kPi = 3.14159265358979323846;

wave *make_wave(int rate, int channels, const std::vector<std::int16_t> &values) {
  wave *w = wave_create();
  w->sample_rate = rate;
  wave_resize(w, static_cast<int>(values.size()) / channels, channels);
  for (std::size_t k = 0; k < values.size(); ++k)
    w->samples[k] = values[k];
  return w;
}

// A mono sine of the given frequency and amplitude, n samples at rate.
wave *sine_wave(int rate, double freq, double amplitude, int n) {
  std::vector<std::int16_t> v(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    v[static_cast<std::size_t>(k)] =
        static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * kPi * freq * k / rate)));
  return make_wave(rate, 1, v);
}

// Frequency of channel ch from its rising zero crossings (linearly
// interpolated) between `margin` samples from either end.
double measured_frequency(const wave *w, int ch, int margin) {
  const int C = w->num_channels;
  double first = -1, last = -1;
  int crossings = 0;
  for (int k = margin; k + 1 < w->num_samples - margin; ++k) {
    double a = w->samples[k * C + ch], b = w->samples[(k + 1) * C + ch];
    if (a < 0 && b >= 0) {
      double t = k + (-a) / (b - a);
      if (first < 0)
        first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2)
    return 0;
  return (crossings - 1) / (last - first) * w->sample_rate;
}

// Amplitude of a sine on channel ch from its RMS value.
double amplitude(const wave *w, int ch, int margin) {
  double sum = 0;
  int n = 0;
  for (int k = margin; k < w->num_samples - margin; ++k, ++n) {
    double x = w->samples[k * w->num_channels + ch];
    sum += x * x;
  }
  return n > 0 ? std::sqrt(2 * sum / n) : 0;
}

TEST(Wave, ResizeKeepsOrDropsSamples) {
  std::vector<std::int16_t> ramp(100);
  for (int k = 0; k < 100; ++k)
    ramp[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k + 1);
  struct Case {
    const char *why;
    int n, c;
    int kept; // leading samples equal to the ramp; the rest must be zero
  } cases[] = {
      {"shrink keeps the first samples", 50, 1, 50},
      {"grow keeps all and adds silence", 200, 1, 100},
      {"another channel count drops the samples", 100, 2, 0},
      {"empty", 0, 1, 0},
  };
  for (const Case &c : cases) {
    wave *w = make_wave(16000, 1, ramp);
    wave_resize(w, c.n, c.c);
    EXPECT_EQ(w->num_samples, c.n) << c.why;
    EXPECT_EQ(w->num_channels, c.c) << c.why;
    for (int k = 0; k < c.n * c.c; ++k)
      ASSERT_EQ(w->samples[k], k < c.kept ? k + 1 : 0) << c.why << " at " << k;
    wave_free(w);
    // The unset form keeps the same samples; the rest is the caller's to write.
    w = make_wave(16000, 1, ramp);
    wave_resize_uninit(w, c.n, c.c);
    EXPECT_EQ(w->num_samples, c.n) << c.why;
    EXPECT_EQ(w->num_channels, c.c) << c.why;
    for (int k = 0; k < c.kept; ++k)
      ASSERT_EQ(w->samples[k], k + 1) << c.why << " (unset form) at " << k;
    wave_free(w);
  }
  // Samples cut off by a shrink do not come back with a later growth.
  wave *w = make_wave(16000, 1, ramp);
  wave_resize(w, 50, 1);
  wave_resize(w, 100, 1);
  for (int k = 0; k < 100; ++k)
    ASSERT_EQ(w->samples[k], k < 50 ? k + 1 : 0) << "shrink then grow, at " << k;
  wave_free(w);
  EXPECT_EXIT(wave_resize(nullptr, 1, 1), ExitedWithCode(255), "^$");
  EXPECT_EXIT(wave_resize_uninit(nullptr, 1, 1), ExitedWithCode(255), "^$");
}

TEST(Wave, ScaleTruncatesAndSaturates) {
  struct Case {
    std::int16_t in;
    float factor;
    std::int16_t out;
  } cases[] = {
      {20000, 2.0f, 32767},   // saturates instead of wrapping to -25536
      {-20000, 2.0f, -32768}, // likewise downwards
      {-3, 0.5f, -1},         // truncation toward zero
      {3, 0.5f, 1},           {1000, -1.5f, -1500}, {-32768, -1.0f, 32767}, {12345, 1.0f, 12345},
  };
  for (const Case &c : cases) {
    wave *w = make_wave(16000, 1, {c.in});
    wave_scale(w, c.factor);
    EXPECT_EQ(w->samples[0], c.out) << c.in << " x " << c.factor;
    wave_free(w);
  }
  wave *stereo = make_wave(16000, 2, {100, 200, 300, 400});
  wave_scale(stereo, 0.5f);
  EXPECT_EQ(stereo->samples[3], 200) << "every channel is scaled";
  wave_free(stereo);
}

TEST(Wave, CopyAppendSwap) {
  static const char kType[] = "riff";
  wave *a = make_wave(16000, 1, std::vector<std::int16_t>(10, 1));
  a->type = kType;
  wave *b = make_wave(16000, 1, std::vector<std::int16_t>(20, 2));
  wave *copy = wave_copy(a);
  EXPECT_EQ(copy->type, kType) << "the type text is shared";
  EXPECT_NE(copy->samples, a->samples) << "the samples are not";
  EXPECT_EQ(copy->num_samples, 10);
  EXPECT_EQ(copy->sample_rate, 16000);
  EXPECT_EQ(wave_append(a, b), a);
  ASSERT_EQ(a->num_samples, 30);
  for (int k = 0; k < 30; ++k)
    ASSERT_EQ(a->samples[k], k < 10 ? 1 : 2) << k;
  EXPECT_EQ(b->num_samples, 20) << "the appended wave is unchanged";
  wave *empty = wave_create();
  wave *none = wave_copy(empty);
  EXPECT_EQ(none->samples, nullptr);
  wave_free(none);
  wave_free(empty);
  wave_free(copy);
  wave_free(b);
  wave_free(a);

  std::int16_t v[2] = {0x1234, static_cast<std::int16_t>(0xFF00)};
  swap16_array(v, 2);
  EXPECT_EQ(v[0], 0x3412);
  EXPECT_EQ(static_cast<std::uint16_t>(v[1]), 0x00FF);
}

TEST(Wave, AppendOfAnotherRateOrChannelCountEndsTheProcess) {
  static wave *a = make_wave(22050, 1, {1});
  static wave *b = make_wave(16000, 1, {2});
  static wave *c = make_wave(22050, 2, {1, 2});
  EXPECT_EXIT(wave_append(a, b), ExitedWithCode(255), "^$");
  EXPECT_EXIT(wave_append(a, c), ExitedWithCode(255), "^$");
  wave_free(a);
  wave_free(b);
  wave_free(c);
}

TEST(Wave, ValuesOwnWavesAndTags) {
  val *wv = tval_from_wave(make_wave(16000, 1, {1, 2, 3}));
  EXPECT_EQ(tval_as_wave(wv)->num_samples, 3);
  tval_release(wv); // frees the wave and its samples
  audiotag *t = audiotag_create();
  t->phone_name = static_cast<char *>(heap_alloc(4));
  t->segment_name = "aa"; // borrowed: not freed
  t->flags = AUDIOTAG_WORD_START | AUDIOTAG_PHRASE_FIRST_WORD;
  val *tv = tval_from_audiotag(t);
  EXPECT_EQ(tval_as_audiotag(tv)->flags, 12);
  tval_release(tv);
  audiotag_free(nullptr);
  wave_free(nullptr);
}

TEST(RateConverter, FilterParameters) {
  struct Case {
    int up, down;
    int taps;
    double cutoff;
  } cases[] = {
      {16, 22, 222, 0.461 * 16 / 22},
      {16, 8, 162, 0.461},
      {8, 16, 324, 0.2305},
      {22, 22, 162, 0.461},
  };
  for (const Case &c : cases) {
    RateConverter *rc = new_rateconv(c.up, c.down, 1);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->taps, c.taps) << c.up << "/" << c.down;
    EXPECT_DOUBLE_EQ(rc->cutoff, c.cutoff) << c.up << "/" << c.down;
    EXPECT_DOUBLE_EQ(rc->gain, 0.8);
    rateconv_free(rc);
  }
  EXPECT_EQ(new_rateconv(0, 16, 1), nullptr);
  EXPECT_EQ(err_get_code(), ERR_RANGE);
  EXPECT_EXIT(new_rateconv(16, 8, 3), ExitedWithCode(255), "new_rateconv: channels must be 1 or 2");
}

TEST(RateConverter, ConstantInputComesOutAtTheGain) {
  for (auto [up, down] : {std::pair{16, 22}, std::pair{16, 8}, std::pair{11, 44}}) {
    RateConverter *rc = new_rateconv(up, down, 1);
    std::vector<std::int16_t> in(20000, 10000), out;
    std::vector<std::int16_t> block(static_cast<std::size_t>(rc->taps));
    for (std::size_t off = 0; off < in.size();) {
      off += static_cast<std::size_t>(rateconv_push(rc, in.data() + off, static_cast<int>(in.size() - off)));
      for (int n; (n = rateconv_pull(rc, block.data(), rc->taps)) > 0;)
        out.insert(out.end(), block.begin(), block.begin() + n);
    }
    rateconv_flush(rc);
    for (int n; (n = rateconv_pull(rc, block.data(), rc->taps)) > 0;)
      out.insert(out.end(), block.begin(), block.begin() + n);
    // Everything the input produces comes out, the last partial block too.
    double expected = (in.size() + rc->taps - 1.0) * up / down;
    EXPECT_NEAR(static_cast<double>(out.size()), expected, up / static_cast<double>(down) + 1)
        << up << "/" << down;
    std::size_t mid = out.size() / 2;
    EXPECT_NEAR(out[mid], 8000, 80) << up << "/" << down; // 0.8 x 10000 within 1 %
    rateconv_free(rc);
  }
}

// Sines keep their frequency through wave_resample. Rates are converted in
// whole kilohertz, so 22050 Hz material is treated as 22000 Hz: a 1000 Hz
// sine resampled from 22050 Hz to 16000 Hz comes out at 997.7 Hz. The
// expected frequency is computed from the ratio the converter uses.
TEST(Resample, SineKeepsItsFrequency) {
  struct Case {
    int from, to;
    double freq;
  } cases[] = {
      {8000, 16000, 1000},  {16000, 8000, 1000}, {22050, 16000, 1000},
      {44100, 22050, 3000}, {16000, 22050, 440},
  };
  for (const Case &c : cases) {
    const int n = c.from / 2; // half a second
    wave *w = sine_wave(c.from, c.freq, 10000, n);
    ASSERT_EQ(wave_resample(w, c.to), 0);
    const int L = c.to / 1000, M = c.from / 1000;
    EXPECT_EQ(w->sample_rate, c.to);
    EXPECT_EQ(w->num_samples, static_cast<std::int64_t>(n) * L / M) << "no added silence";
    // Input period of from/freq samples becomes (from/freq) x L/M samples.
    double expected = c.to / (static_cast<double>(c.from) / c.freq * L / M);
    double f = measured_frequency(w, 0, 300);
    // Tolerance: 0.05 % of the expected frequency (zero-crossing estimate
    // over half a second of 16-bit samples).
    EXPECT_NEAR(f, expected, expected * 0.0005) << c.from << " -> " << c.to;
    // The whole-kilohertz ratio keeps every case within 0.25 % of the
    // original frequency.
    EXPECT_NEAR(f, c.freq, c.freq * 0.0025) << c.from << " -> " << c.to;
    EXPECT_NEAR(amplitude(w, 0, 300), 8000, 8000 * 0.01) << "the converter's gain is 0.8";
    wave_free(w);
  }
}

TEST(Resample, OutputIsTimeAligned) {
  // 8 kHz to 16 kHz is an exact ratio: output j lies at input time j / 2.
  wave *w = sine_wave(8000, 500, 10000, 4000);
  ASSERT_EQ(wave_resample(w, 16000), 0);
  ASSERT_EQ(w->num_samples, 8000);
  double worst = 0;
  for (int j = 400; j < 7600; ++j) {
    double ideal = 0.8 * 10000 * std::sin(2 * kPi * 500 * j / 16000.0);
    worst = std::max(worst, std::fabs(w->samples[j] - ideal));
  }
  EXPECT_LT(worst, 100) << "within about 1 % of full amplitude";
  wave_free(w);
}

TEST(Resample, StereoChannelsStaySeparate) {
  const int n = 8000;
  std::vector<std::int16_t> v(static_cast<std::size_t>(n) * 2);
  for (int k = 0; k < n; ++k) {
    v[static_cast<std::size_t>(2 * k)] =
        static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * kPi * 500 * k / 16000.0)));
    v[static_cast<std::size_t>(2 * k + 1)] =
        static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * kPi * 1500 * k / 16000.0)));
  }
  wave *w = make_wave(16000, 2, v);
  ASSERT_EQ(wave_resample(w, 8000), 0);
  EXPECT_EQ(w->num_samples, 4000);
  EXPECT_NEAR(measured_frequency(w, 0, 200), 500, 0.5);
  EXPECT_NEAR(measured_frequency(w, 1, 200), 1500, 1.5);
  wave_free(w);
}

TEST(Resample, RefusedRatesLeaveTheWaveUnchanged) {
  struct Case {
    int from, to, channels;
  } cases[] = {
      {800, 16000, 1}, {16000, 999, 1}, {16000, 0, 1}, {16000, -8000, 1}, {16000, 8000, 3},
  };
  for (const Case &c : cases) {
    wave *w = make_wave(c.from, c.channels,
                        std::vector<std::int16_t>(static_cast<std::size_t>(30 * c.channels), 7));
    err_set_code(0);
    EXPECT_EQ(wave_resample(w, c.to), -1) << c.from << " -> " << c.to;
    EXPECT_EQ(err_get_code(), ERR_RANGE);
    EXPECT_EQ(w->sample_rate, c.from);
    EXPECT_EQ(w->num_samples, 30);
    EXPECT_EQ(w->samples[0], 7);
    wave_free(w);
  }
  EXPECT_EQ(wave_resample(nullptr, 16000), -1);
  EXPECT_EQ(err_get_code(), ERR_INVALID_ARG);

  wave *empty = wave_create();
  empty->sample_rate = 22050;
  empty->num_channels = 1;
  EXPECT_EQ(wave_resample(empty, 16000), 0);
  EXPECT_EQ(empty->sample_rate, 16000);
  EXPECT_EQ(empty->num_samples, 0);
  wave_free(empty);
}

TEST(Resample, LargeCountsAreComputedIn64Bits) {
  // 200 000 000 samples x 48 overflows 32 bits; the result would not fit one
  // block, so it is refused instead of wrapping to a small buffer.
  wave w{};
  w.sample_rate = 8000;
  w.num_channels = 1;
  w.num_samples = 200000000;
  std::int16_t one = 0;
  w.samples = &one; // never read: the size check comes first
  EXPECT_EQ(wave_resample(&w, 48000), -1);
  EXPECT_EQ(err_get_code(), ERR_RANGE);
  EXPECT_EQ(w.num_samples, 200000000);
}

} // namespace

// WAVE files and the resampler.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tavro/voiceio/audio.h"

namespace voiceio {
namespace {

// n samples of a tone at hz sampled at rate, rounded to the nearest int16; amplitude must stay
// within the int16 range.
std::vector<std::int16_t> sine(int rate, double hz, double amplitude, int n) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++)
    out[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return out;
}

TEST(Audio, WavBytesRoundTrip) {
  Audio a{22050, {0, 1, -1, 32767, -32768, 1234}};
  std::string path = (std::filesystem::temp_directory_path() / "record_audio_test.wav").string();
  write_wav(path, a);
  Audio b = read_wav(path);
  std::filesystem::remove(path);
  EXPECT_EQ(b.sample_rate, 22050);
  EXPECT_EQ(b.samples, a.samples);
  // A 44-byte header plus 2 bytes for each of the 6 samples.
  EXPECT_EQ(wav_bytes(a).size(), 44u + 12u);
}

TEST(Audio, RefusesOtherFormats) {
  std::string good = wav_bytes({16000, {1, 2, 3}});
  struct Case {
    const char *why;
    std::string bytes;
  };
  std::string stereo = good;
  // In the 44-byte header, byte 22 is the channel count and byte 34 the bits per sample; no_data
  // keeps only the 36 bytes before the data chunk.
  stereo[22] = 2;
  std::string eight_bit = good;
  eight_bit[34] = 8;
  std::string no_data = good.substr(0, 36);
  const Case cases[] = {
      {"not RIFF", "JUNK" + good.substr(4)},
      {"stereo", stereo},
      {"8-bit", eight_bit},
      {"no data chunk", no_data},
      {"empty", ""},
  };
  for (const Case &c : cases)
    EXPECT_THROW(parse_wav(c.bytes, "x"), std::runtime_error) << c.why;
}

TEST(Audio, TruncatedDataChunkKeepsWhatIsThere) {
  std::string b = wav_bytes({16000, {5, 6, 7, 8}});
  // Cutting 4 bytes drops the last two samples while the chunk size still claims four.
  b.resize(b.size() - 4);
  EXPECT_EQ(parse_wav(b, "x").samples, (std::vector<std::int16_t>{5, 6}));
}

TEST(Audio, ResamplerKeepsToneAndLength) {
  struct Case {
    int from, to;
    double hz;
  };
  const Case cases[] = {{32000, 22050, 1000.0}, {32000, 22050, 9000.0}, {22050, 16000, 3000.0}};
  for (const Case &c : cases) {
    Resampler r(c.from, c.to);
    // Half a second at each rate, so the output must hold to/2 samples. The comparison skips 200
    // samples at each end, where filtering lacks neighbours.
    std::vector<std::int16_t> in = sine(c.from, c.hz, 10000.0, c.from / 2);
    std::vector<std::int16_t> out = r.run(in);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(c.to / 2));
    std::vector<std::int16_t> expected = sine(c.to, c.hz, 10000.0, c.to / 2);
    // Away from the edges the output is the same tone at the new rate.
    double err = 0.0;
    for (std::size_t i = 200; i + 200 < out.size(); i++)
      err = std::max(err, std::fabs(static_cast<double>(out[i]) - expected[i]));
    EXPECT_LT(err, 60.0) << c.from << " -> " << c.to << " at " << c.hz << " Hz";
  }
}

TEST(Audio, ResamplerRemovesWhatTheNewRateCannotHold) {
  // 14 kHz is above the Nyquist frequency of 22050 Hz.
  Resampler r(32000, 22050);
  std::vector<std::int16_t> out = r.run(sine(32000, 14000.0, 10000.0, 16000));
  double peak = 0.0;
  for (std::size_t i = 200; i + 200 < out.size(); i++)
    peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
  // A peak under 100 against an amplitude of 10000 means the tone is at least 40 dB down.
  EXPECT_LT(peak, 100.0);
}

TEST(Audio, ResamplerClipsAndIsRepeatable) {
  Resampler r(32000, 22050);
  std::vector<std::int16_t> square(3200);
  // A full-scale square wave with a period of 80 samples; filtering overshoots, so a maximum of
  // exactly 32767 shows clipping, and an equal second run shows nothing is carried between runs.
  for (std::size_t i = 0; i < square.size(); i++)
    square[i] = (i / 40) % 2 ? 32767 : -32768;
  std::vector<std::int16_t> a = r.run(square);
  EXPECT_EQ(a, r.run(square));
  EXPECT_EQ(*std::max_element(a.begin(), a.end()), 32767); // overshoot clipped
}

} // namespace
} // namespace voiceio

// Audio of the voice build, the speakers and the benchmarks: 16-bit mono RIFF
// WAVE files and the sample-rate conversion between two rates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voiceio {

struct Audio {
  int sample_rate = 0;
  std::vector<std::int16_t> samples;
};

// Reads a 16-bit PCM mono WAVE file with the engine's reader
// (wave_from_riff); throws std::runtime_error naming the file when it cannot
// be read or has another format.
Audio read_wav(const std::string &path);

// Parses the bytes of such a file (same checks as read_wav); what names the
// source in messages.
Audio parse_wav(const std::string &bytes, const std::string &what);

// The bytes of a 16-bit PCM mono WAVE file holding the audio.
std::string wav_bytes(const Audio &audio);

// Writes the audio as a WAVE file through a temporary file and a rename;
// throws std::runtime_error on failure.
void write_wav(const std::string &path, const Audio &audio);

// Converts between two sample rates with a Kaiser-windowed sinc filter whose
// pass band ends at 95% of the lower Nyquist frequency. The result has
// round(n * to / from) samples, sample k at time k / to; values are rounded
// and clipped to 16 bits. The same input always gives the same output.
class Resampler {
public:
  Resampler(int from_rate, int to_rate);
  std::vector<std::int16_t> run(const std::vector<std::int16_t> &in) const;
  int from_rate() const { return from_; }
  int to_rate() const { return to_; }

private:
  int from_;
  int to_;
  int up_;                   // to / gcd
  int down_;                 // from / gcd
  int half_;                 // taps on each side of the centre
  std::vector<float> table_; // up_ phases x (2 * half_) taps
};

} // namespace voiceio

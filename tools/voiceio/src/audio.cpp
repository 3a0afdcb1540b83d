// WAVE files (read by the engine's reader) and sample-rate conversion.
#include "tavro/voiceio/audio.h"

#include <cmath>
#include <numeric>
#include <stdexcept>

#include "tavro/core/wave.h"
#include "tavro/sdk/encoding.h"
#include "tavro/tools/bytes.h"
#include "tavro/tools/files.h"

namespace voiceio {

namespace {

// Modified Bessel function of the first kind, order 0 (series).
double bessel_i0(double x) {
  // Sums the series of ((x/2)^k / k!)^2, each term being the previous one times (x/(2k))^2. It
  // stops once a term falls below 1e-17 of the sum, or after 59 terms.
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 60; k++) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17)
      break;
  }
  return sum;
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 8.0;
constexpr int kHalfTaps = 32;

} // namespace

Audio parse_wav(const std::string &bytes, const std::string &what) {
  wave *w = wave_create();
  // Status 0 means success and 1 means the bytes are not RIFF. Any other value is a format or
  // chunk-bounds error, as the two messages below say.
  int status = wave_from_riff(w, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  Audio out;
  if (status == 0) {
    out.sample_rate = w->sample_rate;
    // Samples are copied only on success, and w is freed before any throw. A file with no samples
    // may leave the pointer null, in which case out.samples stays empty.
    if (w->samples != nullptr)
      out.samples.assign(w->samples, w->samples + w->num_samples);
  }
  wave_free(w);
  if (status == 1)
    throw std::runtime_error(what + ": not a RIFF WAVE file");
  if (status != 0)
    throw std::runtime_error(what + ": not a 16-bit PCM mono WAVE file whose chunks fit the file");
  return out;
}

Audio read_wav(const std::string &path) { return parse_wav(tools::read_file(path), path); }

std::string wav_bytes(const Audio &audio) {
  std::uint32_t data = static_cast<std::uint32_t>(audio.samples.size() * 2);
  std::string b = "RIFF";
  // The 36 counts the header bytes after this field: "WAVE" (4), the fmt chunk header and body (8
  // + 16), and the data chunk header (8).
  tools::put_le32(b, 36 + data);
  b += "WAVEfmt ";
  tools::put_le32(b, 16);
  tools::put_le16(b, 1); // PCM
  tools::put_le16(b, 1); // mono
  tools::put_le32(b, static_cast<std::uint32_t>(audio.sample_rate));
  // This is the byte rate, at two bytes per mono frame. The block align of 2 and the 16 bits per
  // sample follow.
  tools::put_le32(b, static_cast<std::uint32_t>(audio.sample_rate * 2));
  tools::put_le16(b, 2);
  tools::put_le16(b, 16);
  b += "data";
  tools::put_le32(b, data);
  for (std::int16_t v : audio.samples)
    tools::put_le16(b, static_cast<std::uint16_t>(v));
  return b;
}

void write_wav(const std::string &path, const Audio &audio) { tools::write_file(path, wav_bytes(audio)); }

Resampler::Resampler(int from_rate, int to_rate) : from_(from_rate), to_(to_rate), half_(kHalfTaps) {
  if (from_rate <= 0 || to_rate <= 0)
    throw std::runtime_error("sample rates must be positive");
  int g = std::gcd(from_rate, to_rate);
  // For example, 44100 to 16000 has a gcd of 100, giving up_ = 160 and down_ = 441. Output sample
  // k then lies at input position k * 441 / 160.
  up_ = to_rate / g;
  down_ = from_rate / g;
  // Cut-off as a fraction of the input rate, twice over (sinc argument scale).
  double scale = 0.95 * std::min(from_rate, to_rate) / from_rate;
  double norm = bessel_i0(kKaiserBeta);
  table_.resize(static_cast<std::size_t>(up_) * 2 * half_);
  for (int p = 0; p < up_; p++) {
    double frac = static_cast<double>(p) / up_;
    double sum = 0.0;
    std::vector<double> taps(2 * half_);
    for (int j = 0; j < 2 * half_; j++) {
      // Tap j weights input sample base - half_ + 1 + j, and frac is how far the output instant
      // lies past base. With frac 0 the last tap falls at d = half_, where the window is zero.
      double d = (j - half_ + 1) - frac; // distance from the output instant, in input samples
      double x = scale * d;
      double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      double r = d / half_;
      double w = std::fabs(r) >= 1.0 ? 0.0 : bessel_i0(kKaiserBeta * std::sqrt(1.0 - r * r)) / norm;
      taps[j] = sinc * w;
      sum += taps[j];
    }
    // Dividing by the sum gives each phase a gain of 1 at DC, so a constant input stays constant
    // away from the edges.
    for (int j = 0; j < 2 * half_; j++)
      table_[static_cast<std::size_t>(p) * 2 * half_ + j] = static_cast<float>(taps[j] / sum);
  }
}

std::vector<std::int16_t> Resampler::run(const std::vector<std::int16_t> &in) const {
  long long n = static_cast<long long>(in.size());
  // This is n * up_ / down_ rounded half up. For example, 441 samples from 44100 to 16000 gives
  // (70560 + 220) / 441 = 160.
  long long out_n = (n * up_ + down_ / 2) / down_;
  std::vector<std::int16_t> out(static_cast<std::size_t>(out_n));
  for (long long k = 0; k < out_n; k++) {
    // pos counts in steps of 1/up_ input sample. base is the input sample at or before the output
    // instant, and phase picks the table row for the fraction between them.
    long long pos = k * down_;
    long long base = pos / up_;
    int phase = static_cast<int>(pos % up_);
    const float *h = table_.data() + static_cast<std::size_t>(phase) * 2 * half_;
    long long first = base - half_ + 1;
    float acc = 0.0f;
    // Here all 2 * half_ taps fall inside the input. Near the edges, samples outside the input
    // count as zero and the taps are not renormalized.
    if (first >= 0 && first + 2 * half_ <= n) {
      const std::int16_t *x = in.data() + first;
      for (int j = 0; j < 2 * half_; j++)
        acc += h[j] * static_cast<float>(x[j]);
    } else {
      for (int j = 0; j < 2 * half_; j++) {
        long long i = first + j;
        if (i >= 0 && i < n)
          acc += h[j] * static_cast<float>(in[static_cast<std::size_t>(i)]);
      }
    }
    // The sum is rounded with the current rounding mode, nearest-even by default, and then clipped
    // to the 16-bit range.
    float v = std::nearbyint(acc);
    out[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(v > 32767.0f    ? 32767
                                                                 : v < -32768.0f ? -32768
                                                                                 : static_cast<int>(v));
  }
  return out;
}

} // namespace voiceio

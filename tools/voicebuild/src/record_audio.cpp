// WAVE files and sample-rate conversion for the voice build.
#include "record_audio.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace voicebuild {

namespace {

// Reads a little-endian 32-bit value from four bytes starting at at; the caller keeps at + 3
// inside b.
std::uint32_t get_u32(const std::string &b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t get_u16(const std::string &b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}

void put_u32(std::string &b, std::uint32_t v) {
  for (int i = 0; i < 4; i++)
    b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string &b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}

// Modified Bessel function of the first kind, order 0 (series).
double bessel_i0(double x) {
  // Sums ((x/2)^k / k!)^2 term by term, stopping once a term no longer changes the sum at double
  // precision or after 59 terms.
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
// Each filter phase has 2 * kHalfTaps = 64 taps.
constexpr int kHalfTaps = 32;

} // namespace

Audio parse_wav(const std::string &b, const std::string &what) {
  auto bad = [&](const std::string &why) { return std::runtime_error(what + ": " + why); };
  // The RIFF header is 12 bytes: the "RIFF" tag, the size and the "WAVE" tag; chunks follow from
  // offset 12.
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    throw bad("not a RIFF WAVE file");
  Audio out;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::string id = b.substr(at, 4);
    std::uint32_t size = get_u32(b, at + 4);
    std::size_t body = at + 8;
    // Written as a subtraction so a huge declared size cannot overflow at + size.
    if (size > b.size() - body) {
      // A data chunk whose size runs past the end (a writer that streamed
      // its output) takes what is there.
      if (id != "data")
        throw bad("chunk \"" + id + "\" runs past the end of the file");
      size = static_cast<std::uint32_t>(b.size() - body);
    }
    if (id == "fmt ") {
      if (size < 16)
        throw bad("short format chunk");
      // Audio format 1 (PCM) at offset 0, channel count at offset 2, bits per sample at offset 14;
      // any other layout is refused.
      if (get_u16(b, body) != 1 || get_u16(b, body + 2) != 1 || get_u16(b, body + 14) != 16)
        throw bad("not 16-bit PCM mono");
      out.sample_rate = static_cast<int>(get_u32(b, body + 4));
      have_format = true;
    } else if (id == "data") {
      if (!have_format)
        throw bad("data before the format chunk");
      // An odd trailing byte is dropped, since samples are two bytes each.
      out.samples.resize(size / 2);
      std::memcpy(out.samples.data(), b.data() + body, out.samples.size() * 2);
      return out;
    }
    // Chunks are padded to an even length, so an odd size skips one extra byte.
    at = body + size + (size & 1);
  }
  throw bad("no data chunk");
}

Audio read_wav(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error(path + ": cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return parse_wav(s.str(), path);
}

std::string wav_bytes(const Audio &audio) {
  std::uint32_t data = static_cast<std::uint32_t>(audio.samples.size() * 2);
  std::string b = "RIFF";
  // The RIFF size counts everything after its own field: 4 ("WAVE") + 24 (fmt chunk) + 8 (data
  // header) + data bytes = 36 + data.
  put_u32(b, 36 + data);
  b += "WAVEfmt ";
  put_u32(b, 16);
  put_u16(b, 1);
  put_u16(b, 1);
  put_u32(b, static_cast<std::uint32_t>(audio.sample_rate));
  // Byte rate and block align for mono 16-bit audio: two bytes per sample.
  put_u32(b, static_cast<std::uint32_t>(audio.sample_rate * 2));
  put_u16(b, 2);
  put_u16(b, 16);
  b += "data";
  put_u32(b, data);
  b.append(reinterpret_cast<const char *>(audio.samples.data()), data);
  return b;
}

void write_wav(const std::string &path, const Audio &audio) {
  // The file is written under a temporary name and renamed, so path is replaced only after the
  // whole file has been written.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << wav_bytes(audio);
    if (!out)
      throw std::runtime_error(path + ": cannot be written");
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    throw std::runtime_error(path + ": cannot be written");
}

Resampler::Resampler(int from_rate, int to_rate) : from_(from_rate), to_(to_rate), half_(kHalfTaps) {
  if (from_rate <= 0 || to_rate <= 0)
    throw std::runtime_error("sample rates must be positive");
  // Reduces the rate ratio: for 48000 to 16000 Hz, g = 16000, up_ = 1, down_ = 3.
  int g = std::gcd(from_rate, to_rate);
  up_ = to_rate / g;
  down_ = from_rate / g;
  // Cut-off as a fraction of the input rate, twice over (sinc argument scale).
  double scale = 0.95 * std::min(from_rate, to_rate) / from_rate;
  double norm = bessel_i0(kKaiserBeta);
  table_.resize(static_cast<std::size_t>(up_) * 2 * half_);
  // One filter per output phase p / up_. Each filter is a Kaiser-windowed sinc, normalised so its
  // taps sum to 1 and a constant input passes unchanged.
  for (int p = 0; p < up_; p++) {
    double frac = static_cast<double>(p) / up_;
    double sum = 0.0;
    std::vector<double> taps(2 * half_);
    for (int j = 0; j < 2 * half_; j++) {
      double d = (j - half_ + 1) - frac; // distance from the output instant, in input samples
      double x = scale * d;
      double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      double r = d / half_;
      // The window is zero where the distance reaches kHalfTaps samples.
      double w = std::fabs(r) >= 1.0 ? 0.0 : bessel_i0(kKaiserBeta * std::sqrt(1.0 - r * r)) / norm;
      taps[j] = sinc * w;
      sum += taps[j];
    }
    for (int j = 0; j < 2 * half_; j++)
      table_[static_cast<std::size_t>(p) * 2 * half_ + j] = static_cast<float>(taps[j] / sum);
  }
}

std::vector<std::int16_t> Resampler::run(const std::vector<std::int16_t> &in) const {
  long long n = static_cast<long long>(in.size());
  // Output length is rounded to nearest: for 1000 samples, up 1 and down 3, the result is (1000 +
  // 1) / 3 = 333.
  long long out_n = (n * up_ + down_ / 2) / down_;
  std::vector<std::int16_t> out(static_cast<std::size_t>(out_n));
  for (long long k = 0; k < out_n; k++) {
    // Output k falls at input position k * down_ / up_. base is its whole-sample part and phase
    // its fraction in units of 1/up_, which selects the row of table_.
    long long pos = k * down_;
    long long base = pos / up_;
    int phase = static_cast<int>(pos % up_);
    const float *h = table_.data() + static_cast<std::size_t>(phase) * 2 * half_;
    // The 64 taps cover inputs base - 31 through base + 32.
    long long first = base - half_ + 1;
    float acc = 0.0f;
    // Fast path when the whole window lies inside the input; otherwise samples outside it count as
    // zero.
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
    // Rounded to the nearest integer and clipped to the 16-bit range.
    float v = std::nearbyint(acc);
    out[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(v > 32767.0f    ? 32767
                                                                 : v < -32768.0f ? -32768
                                                                                 : static_cast<int>(v));
  }
  return out;
}

} // namespace voicebuild

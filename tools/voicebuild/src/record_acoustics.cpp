// Acoustic values for the join costs.
#include "record_acoustics.h"

#include <algorithm>
#include <cmath>

#include "record_pitchmarks.h"

namespace voicebuild {

namespace {

constexpr double kPi = 3.14159265358979323846;

// hz_of_mel inverts mel, so band edges spaced evenly in mel can be turned back into Hz.
double mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double hz_of_mel(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

double sample(const std::vector<std::int16_t> &x, long i) {
  // Indices outside the signal read as 0, which zero-pads windows that run past either end.
  return i >= 0 && i < static_cast<long>(x.size()) ? static_cast<double>(x[static_cast<std::size_t>(i)])
                                                   : 0.0;
}

// In-place radix-2 FFT of a power-of-two length.
void fft(std::vector<std::complex<double>> &a, const std::vector<std::complex<double>> &twiddle) {
  // Twiddle factors are e^(-2πik/kWindow) for k below kWindow / 2, so a must have kWindow entries;
  // then k * step always stays below kWindow / 2.
  std::size_t n = a.size();
  // This reorders the entries into bit-reversed index order, so the butterflies below can work in
  // place.
  for (std::size_t i = 1, j = 0; i < n; i++) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j)
      std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    std::size_t step = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; k++) {
        std::complex<double> u = a[i + k];
        std::complex<double> v = a[i + k + len / 2] * twiddle[k * step];
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

} // namespace

AcousticAnalyser::AcousticAnalyser(int rate) : rate_(rate) {
  hamming_.resize(kWindow);
  for (int i = 0; i < kWindow; i++)
    hamming_[static_cast<std::size_t>(i)] = 0.54 - 0.46 * std::cos(2 * kPi * i / (kWindow - 1));
  twiddle_.resize(kWindow / 2);
  for (int k = 0; k < kWindow / 2; k++)
    twiddle_[static_cast<std::size_t>(k)] = std::polar(1.0, -2 * kPi * k / kWindow);
  // At 16000 Hz the edges run from mel(80), about 122, to mel(8000), about 2840, in kBands + 1
  // equal steps. Band b rises from edge b to edge b + 1 and falls to edge b + 2.
  double lo = mel(80.0);
  double hi = mel(std::min(8000.0, rate / 2.0));
  bands_.resize(kBands);
  for (int b = 0; b < kBands; b++) {
    double left = hz_of_mel(lo + (hi - lo) * b / (kBands + 1));
    double centre = hz_of_mel(lo + (hi - lo) * (b + 1) / (kBands + 1));
    double right = hz_of_mel(lo + (hi - lo) * (b + 2) / (kBands + 1));
    for (int k = 0; k <= kWindow / 2; k++) {
      double hz = static_cast<double>(k) * rate / kWindow;
      double w = hz <= left || hz >= right ? 0.0
                 : hz <= centre            ? (hz - left) / (centre - left)
                                           : (right - hz) / (right - centre);
      // Only the bins with a nonzero weight are stored, so each band sums just the bins under its
      // triangle.
      if (w > 0.0)
        bands_[static_cast<std::size_t>(b)].push_back({k, w});
    }
  }
}

Acoustics AcousticAnalyser::measure(const std::vector<std::int16_t> &x, const std::vector<float> &lf0,
                                    double frame_period, long t) const {
  Acoustics a;
  double f0 = f0_at(lf0, frame_period, rate_, t);
  a.c = static_cast<std::int16_t>(std::lround(f0));

  // Level over 10 ms.
  long half = rate_ / 200;
  // half is 5 ms of samples, 80 at 16000 Hz, so the sum covers 160 samples centred on t.
  double energy = 0.0;
  for (long i = t - half; i < t + half; i++)
    energy += sample(x, i) * sample(x, i);
  double rms = std::sqrt(energy / static_cast<double>(2 * half));
  // b is the level in dB against one sample unit; an rms below 1 is stored as 0 rather than a
  // negative value.
  a.b = static_cast<std::uint16_t>(rms < 1.0 ? 0 : std::lround(20.0 * std::log10(rms)));

  // Voicing.
  if (f0 > 0.0) {
    // lag is one period in samples, 80 for 200 Hz at 16000 Hz.
    long lag = std::lround(rate_ / f0);
    double xy = 0.0;
    double xx = 0.0;
    double yy = 0.0;
    // 2 * lag samples starting 1.5 periods before t are compared with the samples one period
    // later, which gives a normalised correlation r between -1 and 1.
    for (long i = t - lag; i < t + lag; i++) {
      double u = sample(x, i - lag / 2);
      double v = sample(x, i - lag / 2 + lag);
      xy += u * v;
      xx += u * u;
      yy += v * v;
    }
    double r = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    // The clamp keeps a frame with pitch at 1 or more, even when r is zero or negative.
    a.a = static_cast<std::int16_t>(std::clamp(std::lround(100.0 * r), 1L, 100L));
    // The pitch is read 10 ms before and after t, and d is half its change: 190 Hz and 210 Hz give
    // 10.
    double before = f0_at(lf0, frame_period, rate_, t - rate_ / 100);
    double after = f0_at(lf0, frame_period, rate_, t + rate_ / 100);
    if (before > 0.0 && after > 0.0)
      a.d = static_cast<std::int16_t>(std::lround((after - before) / 2.0));
  }

  // Mel cepstrum.
  std::vector<std::complex<double>> frame(kWindow);
  // The frame is centred on t and multiplied by the Hamming window before the FFT.
  for (int i = 0; i < kWindow; i++)
    frame[static_cast<std::size_t>(i)] =
        sample(x, t - kWindow / 2 + i) * hamming_[static_cast<std::size_t>(i)];
  fft(frame, twiddle_);
  std::vector<double> energies(kBands);
  double total = 0.0;
  for (int b = 0; b < kBands; b++) {
    double e = 0.0;
    for (const auto &[k, w] : bands_[static_cast<std::size_t>(b)])
      e += w * std::norm(frame[static_cast<std::size_t>(k)]);
    energies[static_cast<std::size_t>(b)] = e;
    total += e;
  }
  // Bands more than 50 dB below the whole frame count as that level, so
  // that near-empty bands do not follow the window's leakage.
  double floor = std::max(1.0, total * kFloor);
  std::vector<double> logs(kBands);
  for (int b = 0; b < kBands; b++)
    logs[static_cast<std::size_t>(b)] = std::log(std::max(energies[static_cast<std::size_t>(b)], floor));
  // Coefficients 1 to 16 of an orthonormally scaled DCT-II of the log band energies; leaving out
  // coefficient 0, which follows the overall level, keeps only the spectral shape.
  for (int k = 1; k <= 16; k++) {
    double c = 0.0;
    for (int m = 0; m < kBands; m++)
      c += logs[static_cast<std::size_t>(m)] * std::cos(kPi * k * (m + 0.5) / kBands);
    c *= std::sqrt(2.0 / kBands);
    // Each coefficient is stored as a byte around 128, scaled by kCepstrumScale and clamped to the
    // range 0 to 255.
    a.spectral[static_cast<std::size_t>(k - 1)] =
        static_cast<std::uint8_t>(std::clamp(std::lround(128.0 + kCepstrumScale * c), 0L, 255L));
  }
  return a;
}

} // namespace voicebuild

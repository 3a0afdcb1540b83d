// What the voice's join costs compare where two units meet: four prosodic
// values and sixteen spectral bytes, measured at the sample where the units
// are cut (the pitch mark nearest the middle of a phone).
//
//   A  voicing, percent: 0 where the speaker's F0 track is unvoiced; else the
//      normalised autocorrelation of two periods around the point at a lag of
//      one period, times 100 (at least 1). Voiced and unvoiced never join.
//   B  level, dB: 20 log10 of the RMS of the 10 ms around the point (full
//      scale is about 90; 0 for digital silence).
//   C  F0, Hz: the speaker's F0 at the point (0 unvoiced).
//   D  F0 slope, Hz per 10 ms: half the F0 change from 10 ms before to 10 ms
//      after the point (0 unless both are voiced).
//   spectral bytes 1..16: the mel cepstrum c1..c16 of the 512 samples around
//      the point (Hamming window, 26 mel bands from 80 Hz to 8 kHz, each at
//      least 50 dB below the frame's energy, natural log, orthonormal DCT),
//      each stored as 128 + 8c clipped to 0..255. The
//      first coefficients describe the broad spectral shape and count most.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "record_tables.h"

namespace voicebuild {

class AcousticAnalyser {
public:
  explicit AcousticAnalyser(int rate);

  // Values at sample t of a recording (samples at the analyser's rate, lf0 as
  // for pitch_marks). Points near the edges see zeros beyond them.
  Acoustics measure(const std::vector<std::int16_t> &x, const std::vector<float> &lf0, double frame_period,
                    long t) const;

  static constexpr int kWindow = 512;
  static constexpr int kBands = 26;
  static constexpr double kCepstrumScale = 8.0;
  static constexpr double kFloor = 1e-5; // band energy floor, relative to the frame's

private:
  int rate_;
  std::vector<double> hamming_;
  std::vector<std::vector<std::pair<int, double>>> bands_; // per band: (bin, weight)
  std::vector<std::complex<double>> twiddle_;
};

} // namespace voicebuild

// Pitch marks of a recording, from its samples and the speaker's log-F0
// track: one mark per period at the same phase of the period in voiced
// speech (the largest positive peak of the low-passed signal near where the
// F0 track expects the period to start), about 5 ms apart elsewhere.
#pragma once

#include <cstdint>
#include <vector>

namespace voicebuild {

struct PitchMarkOptions {
  double unvoiced_step = 0.005; // seconds between marks outside voiced speech
  double search = 0.2;          // peak search half-width, as a share of the period
  double min_frame = 0.0015;    // no frame shorter than this (seconds)
};

// Marks (sample positions) of a recording of samples.size() samples at rate
// Hz: increasing, the first 0 and the last samples.size(), so frame k runs
// from marks[k] to marks[k+1]. lf0 holds the natural log of F0 per frame of
// frame_period seconds (frame f covers f * frame_period ..), with values
// <= -1e9 (or not finite) where the speech is unvoiced.
std::vector<int> pitch_marks(const std::vector<std::int16_t> &samples, int rate,
                             const std::vector<float> &lf0, double frame_period,
                             const PitchMarkOptions &options = {});

// F0 in Hz at sample position t (0 when unvoiced or past the track).
double f0_at(const std::vector<float> &lf0, double frame_period, int rate, long t);

} // namespace voicebuild

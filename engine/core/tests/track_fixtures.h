// Small synthetic tracks for the track and pitch-period tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "tavro/core/pitchmarks.h"

namespace fixtures {

// A track whose frames hold the given samples.
inline track *make_track(int rate, const std::vector<std::vector<std::int16_t>> &frames) {
  track *t = track_new();
  t->sample_rate = rate;
  track_resize(t, static_cast<int>(frames.size()));
  std::uint32_t end = 0;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
    int len = static_cast<int>(frames[i].size());
    track_frame_alloc(t, i, len);
    for (int j = 0; j < len; ++j)
      t->frames[i][j] = frames[i][j];
    end += static_cast<std::uint32_t>(len);
    t->ends[i] = end;
  }
  return t;
}

// One period of a two-harmonic wave, `period` samples long.
inline std::vector<std::int16_t> period_samples(int period, double amplitude = 12000.0) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(period));
  for (int j = 0; j < period; ++j) {
    double ph = 2.0 * M_PI * j / period;
    s[static_cast<std::size_t>(j)] =
        static_cast<std::int16_t>(amplitude * (0.7 * std::sin(ph) + 0.3 * std::sin(2 * ph)));
  }
  return s;
}

// A periodic track: `count` frames of one period each.
inline track *periodic_track(int rate, int period, int count) {
  return make_track(
      rate, std::vector<std::vector<std::int16_t>>(static_cast<std::size_t>(count), period_samples(period)));
}

// All samples of a track in order.
inline std::vector<std::int16_t> samples_of(const track *t) {
  std::vector<std::int16_t> out;
  for (int i = 0; i < t->num_frames; ++i) {
    int len = track_frame_len(t, i);
    for (int j = 0; j < len; ++j)
      out.push_back(t->frames[i][j]);
  }
  return out;
}

inline std::vector<int> lengths_of(const track *t) {
  std::vector<int> out;
  for (int i = 0; i < t->num_frames; ++i)
    out.push_back(track_frame_len(t, i));
  return out;
}

} // namespace fixtures

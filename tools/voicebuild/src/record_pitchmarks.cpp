// Pitch marking from the speaker's F0 track.
#include "record_pitchmarks.h"

#include <cmath>

namespace voicebuild {

namespace {

// Low-passed copy (two passes of a one-pole filter, forward and backward so
// that peaks keep their place): the period's main peak stands out from the
// formant ripple.
std::vector<float> smooth(const std::vector<std::int16_t> &x, int rate) {
  std::vector<float> y(x.size());
  double a = std::exp(-2.0 * 3.14159265358979 * 1500.0 / rate);
  double s = 0.0;
  for (std::size_t i = 0; i < x.size(); i++) {
    s = (1.0 - a) * x[i] + a * s;
    y[i] = static_cast<float>(s);
  }
  s = 0.0;
  for (std::size_t i = x.size(); i-- > 0;) {
    s = (1.0 - a) * y[i] + a * s;
    y[i] = static_cast<float>(s);
  }
  return y;
}

long argmax(const std::vector<float> &y, long from, long to) {
  long best = from;
  for (long i = from + 1; i <= to; i++) {
    if (y[static_cast<std::size_t>(i)] > y[static_cast<std::size_t>(best)])
      best = i;
  }
  return best;
}

} // namespace

double f0_at(const std::vector<float> &lf0, double frame_period, int rate, long t) {
  if (t < 0)
    return 0.0;
  auto f = static_cast<std::size_t>(static_cast<double>(t) / (frame_period * rate));
  if (f >= lf0.size())
    return 0.0;
  float v = lf0[f];
  if (!std::isfinite(v) || v <= -1e9f)
    return 0.0;
  double hz = std::exp(static_cast<double>(v));
  return hz > 20.0 && hz < 2000.0 ? hz : 0.0;
}

std::vector<int> pitch_marks(const std::vector<std::int16_t> &samples, int rate,
                             const std::vector<float> &lf0, double frame_period,
                             const PitchMarkOptions &options) {
  long n = static_cast<long>(samples.size());
  std::vector<int> marks{0};
  if (n == 0)
    return marks;
  std::vector<float> y = smooth(samples, rate);
  long step = std::lround(options.unvoiced_step * rate);
  long min_frame = std::max(1L, std::lround(options.min_frame * rate));
  auto voiced = [&](long t) { return f0_at(lf0, frame_period, rate, t) > 0.0; };
  long last = 0;
  bool last_voiced = false;
  while (true) {
    long next = -1;
    double f0 = voiced(last) ? f0_at(lf0, frame_period, rate, last) : 0.0;
    if (f0 > 0.0) {
      double period = rate / f0;
      long half = std::max(1L, std::lround(options.search * period));
      long centre;
      long from;
      long to;
      if (last_voiced) {
        centre = last + std::lround(period);
        from = std::max(last + min_frame, centre - half);
        to = centre + half;
      } else {
        // Voicing starts: the first mark at the largest peak of the first period.
        from = last + min_frame;
        to = last + std::lround(period);
      }
      if (from < n - min_frame) {
        to = std::min(to, n - min_frame);
        next = argmax(y, from, std::max(from, to));
      }
      last_voiced = true;
    } else {
      // Unvoiced: a fixed step, shortened to meet the start of voicing.
      long target = last + step;
      long onset = -1;
      for (long t = last + min_frame; t < std::min(target, n); t++) {
        if (voiced(t)) {
          onset = t;
          break;
        }
      }
      next = onset >= 0 ? onset : target;
      last_voiced = false;
      if (next > n - min_frame)
        next = -1;
    }
    if (next < 0 || next >= n)
      break;
    marks.push_back(static_cast<int>(next));
    last = next;
  }
  marks.push_back(static_cast<int>(n));
  return marks;
}

} // namespace voicebuild

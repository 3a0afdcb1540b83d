// The stopwatch and the medians of the timings that tools and benchmarks
// report.
#pragma once

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace tools {

// Seconds since the object was made (or last restarted), on the steady clock.
class Clock {
public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  void restart() { start_ = std::chrono::steady_clock::now(); }

private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The middle value of a set of timings: the mean of the two middle ones for
// an even count. Throws std::invalid_argument for no values, which would
// otherwise pass for a time of zero.
inline double median(std::vector<double> v) {
  if (v.empty())
    throw std::invalid_argument("median of no values");
  std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  double upper = v[mid];
  if (v.size() % 2 == 1)
    return upper;
  double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

// A set of timings as benchmarks print it: the median with the fastest and
// the slowest.
struct Spread {
  double median = 0.0;
  double low = 0.0;
  double high = 0.0;
};

// Throws std::invalid_argument for no values.
inline Spread spread(const std::vector<double> &v) {
  Spread s;
  s.median = median(v);
  auto [low, high] = std::minmax_element(v.begin(), v.end());
  s.low = *low;
  s.high = *high;
  return s;
}

} // namespace tools

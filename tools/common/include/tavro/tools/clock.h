// A stopwatch for the timings that tools and benchmarks report.
#pragma once

#include <chrono>

namespace tools {

// Seconds since the object was made, on the steady clock.
class Clock {
public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace tools

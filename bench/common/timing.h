// How the benchmarks run their timings: pinned to the core they start on, a
// warm-up round and then measured rounds, so that one cold round (the
// voice's pages not yet read, caches empty) does not decide a figure. The
// stopwatch and the median are tools::Clock and tools::median.
#pragma once

#include <sched.h>

#include <cstdio>
#include <string>

#include "tavro/tools/clock.h"

namespace bench {

inline void pin_to_one_core() {
  int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Measured rounds after the warm-up.
inline constexpr int kRounds = 7;

// Calls round(false) once to warm up, then round(true) kRounds times; a
// round keeps its timings only when told it is measured.
template <class Round> void run_rounds(Round round) {
  round(false);
  for (int i = 0; i < kRounds; ++i)
    round(true);
}

// "MEDIAN UNIT (LOW to HIGH)" of timings in seconds, scaled (1000: ms).
inline std::string shown(const tools::Spread &s, double scale, const char *unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f %s (%.1f to %.1f)", scale * s.median, unit, scale * s.low,
                scale * s.high);
  return text;
}

} // namespace bench

// Waiting for an event another thread or process brings about (standard
// library only), within limits that tell a hang from a run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

// How many times longer a program takes to start and run under a sanitizer
// than in the optimised build: a limit that only tells a hang from a run is
// stretched by it there. The build sets it (TAVRO_SANITIZER_SLOWDOWN, by
// tavro_testsupport) and stretches CTest's own time-out by it too, so that
// a hang fails with the test's message, never as CTest's time-out.
// AddressSanitizer with its coverage hooks costs two to five times: 5.
// ThreadSanitizer costs five to fifteen times, the most where threads share
// much memory or a process forks often: 15, its slow end, because a run
// that outlasts the limit fails a sound change, while a real hang that is
// waited for longer only fails later.
#ifndef TAVRO_SANITIZER_SLOWDOWN
#error "TAVRO_SANITIZER_SLOWDOWN is set by the tavro_testsupport target"
#endif
inline constexpr int kSanitizerSlowdown = TAVRO_SANITIZER_SLOWDOWN;

// A limit that tells a hang from a run: `limit` in the optimised build,
// stretched under the sanitizers.
inline std::chrono::milliseconds run_limit(std::chrono::milliseconds limit) {
  return limit * kSanitizerSlowdown;
}

// run_limit in whole milliseconds, for interfaces that take a count (a
// timer, the process layer's time limit); below 0xFFFFFFFF, which the
// process layer reads as no limit.
inline std::uint32_t run_limit_ms(std::chrono::milliseconds limit) {
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(run_limit(limit).count(), 0, 0xFFFFFFFE);
  return static_cast<std::uint32_t>(ms);
}

// The end of a wait that tells a hang from a run. Made from a limit (as in
// the optimised build) it is that limit from now, stretched (run_limit);
// made from a point in time, that point: a deadline several waits share,
// set as now + run_limit(...). The waits here take one, so a limit given
// to them is stretched by them, never by their callers.
class Deadline {
public:
  using Clock = std::chrono::steady_clock;

  // Implicit, so that a wait's limit is written as the duration it is.
  template <typename Rep, typename Period>
  Deadline(std::chrono::duration<Rep, Period> limit)
      : end_(Clock::now() + run_limit(std::chrono::duration_cast<std::chrono::milliseconds>(limit))) {}
  Deadline(Clock::time_point end) : end_(end) {}

  Clock::time_point end() const { return end_; }
  bool passed() const { return Clock::now() >= end_; }
  // The time left until the end; none once it has passed.
  std::chrono::milliseconds left() const {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()));
  }

private:
  Clock::time_point end_;
};

// Asks the condition every few milliseconds until it holds (true) or the
// deadline has passed (false): by default run_limit(20 s) from now.
template <typename Condition>
bool eventually(Condition condition, Deadline deadline = std::chrono::seconds(20)) {
  while (!condition()) {
    if (deadline.passed())
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// How long a wait's progress may stand still before the wait takes it for
// a hang. Made from a duration, as a wait's quiet time is written, it is
// that duration stretched (run_limit); Quiet::exactly keeps the duration as
// it is: for the tests of the waits themselves, which measure it, and for a
// quiet time that stands for a sleep of the product's (a sanitizer slows a
// program's work, not its sleep).
class Quiet {
public:
  // Implicit, so that a quiet time is written as the duration it is.
  template <typename Rep, typename Period>
  Quiet(std::chrono::duration<Rep, Period> quiet)
      : length_(run_limit(std::chrono::duration_cast<std::chrono::milliseconds>(quiet))) {}

  static Quiet exactly(std::chrono::milliseconds quiet) { return Quiet(quiet, Exact{}); }

  std::chrono::milliseconds length() const { return length_; }

private:
  struct Exact {};
  Quiet(std::chrono::milliseconds quiet, Exact) : length_(quiet) {}

  std::chrono::milliseconds length_;
};

// How much processor time the processes a wait watches may use between two
// steps of what the test waits for before the wait takes them for spinning:
// a loop that never gets anywhere. Processor time is what the kernel counts
// as used, which a busy machine slows but barely inflates, so the budget
// is no wall-clock limit. Made from a duration it is stretched (run_limit),
// as the sanitizers slow every step; CpuBudget::exactly keeps it as it is,
// for the tests of the waits themselves.
class CpuBudget {
public:
  // Implicit, so that a budget is written as the duration it is.
  template <typename Rep, typename Period>
  CpuBudget(std::chrono::duration<Rep, Period> budget)
      : length_(run_limit(std::chrono::duration_cast<std::chrono::milliseconds>(budget))) {}

  static CpuBudget exactly(std::chrono::milliseconds budget) { return CpuBudget(budget, Exact{}); }

  std::chrono::milliseconds length() const { return length_; }

private:
  struct Exact {};
  CpuBudget(std::chrono::milliseconds budget, Exact) : length_(budget) {}

  std::chrono::milliseconds length_;
};

// eventually for a wait whose length depends on the machine's load: it
// gives up (false) once progress() has returned the same value for the
// whole quiet time: what the test waits for has stopped, a hang. While
// progress() keeps changing (a processor time that grows, a log that
// lengthens) it waits on, up to the deadline: by default run_limit(5 min)
// from now. A wait for processes, which tells a stall from a spin and a
// process that waits to run, is the overload in processes.h.
template <typename Condition, typename Progress>
bool eventually_progressing(Condition condition, Progress progress, Quiet quiet,
                            Deadline deadline = std::chrono::minutes(5)) {
  auto seen = progress();
  auto changed = std::chrono::steady_clock::now();
  auto asked = changed;
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (deadline.passed())
      return false;
    // The progress is asked less often than the condition: it may read
    // many files.
    if (now - asked >= std::chrono::milliseconds(100)) {
      asked = now;
      auto next = progress();
      if (next != seen) {
        seen = std::move(next);
        changed = now;
      } else if (now - changed >= quiet.length()) {
        return condition();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace testsupport

// Waiting for an event another thread or process brings about (standard
// library only).
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// How many times longer a program takes to start and run under the
// sanitizers (and their coverage hooks) than in the optimised build: a
// limit that only tells a hang from a run is stretched by it there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// A limit that tells a hang from a run: `limit` in the optimised build,
// stretched under the sanitizers.
inline std::chrono::milliseconds run_limit(std::chrono::milliseconds limit) {
  return limit * kSanitizerSlowdown;
}

// Asks the condition every few milliseconds until it holds (true) or the
// limit has passed (false).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace testsupport

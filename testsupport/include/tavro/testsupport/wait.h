// Waiting for an event another thread or process brings about (standard
// library only).
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// How many times longer a program takes to start and run under a sanitizer
// than in the optimised build: a limit that only tells a hang from a run is
// stretched by it there. AddressSanitizer with its coverage hooks costs two
// to five times: 5. ThreadSanitizer costs five to fifteen times, the most
// where threads share much memory or a process forks often: 15, its slow
// end, because a run that outlasts the limit fails a sound change, while a
// real hang that is waited for longer only fails later.
#if defined(__has_feature)
#define TAVRO_TESTSUPPORT_HAS_FEATURE(name) __has_feature(name)
#else
#define TAVRO_TESTSUPPORT_HAS_FEATURE(name) 0
#endif
#if defined(__SANITIZE_THREAD__) || TAVRO_TESTSUPPORT_HAS_FEATURE(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 15;
#elif defined(__SANITIZE_ADDRESS__) || TAVRO_TESTSUPPORT_HAS_FEATURE(address_sanitizer)
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#undef TAVRO_TESTSUPPORT_HAS_FEATURE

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

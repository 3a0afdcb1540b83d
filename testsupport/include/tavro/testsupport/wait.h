// Waiting for an event another thread or process brings about (standard
// library only).
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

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

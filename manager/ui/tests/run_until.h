// Running the manager's main loop in the tests until something is seen.
#pragma once

#include <functional>

#include "application.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/timer.h"

namespace manager::uitests {

constexpr int kPredicateHeld = 98;
constexpr int kLimitPassed = 99;

// Runs the application's main loop until the predicate holds
// (kPredicateHeld), the application quits (0) or a minute passes
// (kLimitPassed: only a hang ends it so).
inline int runUntil(TavroCenterApplication &app, const std::function<bool()> &predicate) {
  MessageLoop *loop = app.getMessageLoop();
  Timer poll, limit;
  poll.elapsed.connect([&] {
    if (predicate())
      loop->quit(kPredicateHeld);
  });
  limit.elapsed.connect([&] { loop->quit(kLimitPassed); });
  poll.startPeriodic(2);
  limit.startOnce(60000);
  return app.run();
}

} // namespace manager::uitests

// The stop signals' watcher: a signal the process has got is taken by the
// time settle() returns, whichever thread takes it.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <vector>

#include "stop_signals.h"
#include "tavro/testsupport/processes.h"

namespace {

using launcher::StopSignals;

// Runs in a forked child, where the blocked signals stay blocked in every
// thread and one sent to the process reaches only the watcher.
TEST(StopSignals, ASignalSentBeforeSettleIsTakenWhenSettleReturns) {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  EXPECT_TRUE(testsupport::finishes_within(std::chrono::seconds(60), [&] {
    StopSignals::block();
    std::atomic<int> taken{0};
    std::atomic<int> last{0};
    StopSignals stops([&](int signal) {
      last = signal;
      ++taken;
    });
    for (int round = 0; round < 200; ++round) {
      const int signal = signals[round % 4];
      if (::kill(::getpid(), signal) != 0)
        return false;
      stops.settle();
      if (taken != round + 1 || last != signal)
        return false;
    }
    return true;
  }));
}

} // namespace

// The stop signals' watcher: a signal the process has got is taken by the
// time settle() returns, whichever thread takes it.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <unistd.h>
#include <vector>

#include "stop_signals.h"
#include "tavro/platform/program.h"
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

// A stop signal the program was started with ignored (a shell's background
// job ignores SIGINT and SIGQUIT, nohup SIGHUP) is no stop: the watcher
// does not take it, it stays ignored and is not held back, so the system
// drops it, and the process lives on; the other stop signals are taken as
// ever. Each row runs in a forked child, started as a program is with the
// row's signal ignored.
TEST(StopSignals, OneTheProgramWasStartedWithIgnoredIsNotTaken) {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  for (int ignored : signals) {
    SCOPED_TRACE(launcher::stopSignalName(ignored));
    EXPECT_TRUE(testsupport::finishes_within(std::chrono::seconds(60), [&] {
      std::signal(ignored, SIG_IGN);
      platform::start_program("stop-signals-test");
      StopSignals::block();
      std::atomic<std::uint32_t> taken{0};
      StopSignals stops([&](int signal) { taken |= 1u << signal; });
      std::uint32_t expected = 0;
      for (int signal : signals) {
        if (::kill(::getpid(), signal) != 0)
          return false;
        stops.settle();
        if (signal != ignored)
          expected |= 1u << signal;
      }
      sigset_t blocked;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
      return taken == expected && sigismember(&blocked, ignored) == 0;
    }));
  }
}

} // namespace

// The stop signals (SIGTERM, SIGINT, SIGHUP and SIGQUIT) taken by a thread
// of the launcher, so that a stop ends the running package and all it
// started and reports what was queued, instead of ending the launcher where
// it stands. One the program was started with ignored (platform's
// ignored_at_start) is no stop: it stays ignored, as it is in the packages.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

#include "tavro/platform/unique_fd.h"

namespace launcher {

class StopSignals {
public:
  // Holds the stop signals back in the calling thread and so in every
  // thread it starts later; call before the process starts any thread, so
  // that only the watcher takes them.
  static void block();
  // Lets them through again: one held back meanwhile then acts as usual.
  static void unblock();

  // Starts a thread that calls onSignal with each stop signal the process
  // gets (held back by block()), until the object goes; one that
  // came before is taken at once. Throws std::system_error when the thread
  // cannot be set up.
  explicit StopSignals(std::function<void(int)> onSignal);
  // Ends the thread and waits for it.
  ~StopSignals();

  // Takes on the calling thread a stop signal the process has got and the
  // thread has yet to take, and waits while the thread takes one. A
  // Control-C reaches a package and the launcher at once: the runner calls
  // this when it has seen a package's own process end, so that a stop that
  // came with the end is never missed, and ends what the package left.
  void settle();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

private:
  void watch();
  // Reads every stop signal waiting on the signalfd and hands each on;
  // under taking_.
  void takeWaiting();

  std::function<void(int)> onSignal_;
  platform::UniqueFd signals_; // signalfd
  platform::UniqueFd leave_;   // eventfd that ends the thread
  std::mutex taking_; // held from a signal's read until it is handed on
  std::thread thread_;
};

// "SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT", else "a signal".
const char *stopSignalName(int signal);

} // namespace launcher

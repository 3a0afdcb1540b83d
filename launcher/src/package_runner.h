// Running one package: its signature block and signer checked on the open
// package, then copied where only root can reach it, the copy's signature
// and signer checked, the copy run to its end under the package's
// file name, every outcome reported. A stop ends the package that runs and
// every process it started, and no package starts after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "configuration.h"
#include "launch_list.h"
#include "reports.h"

namespace launcher {

class PackageProcesses;

class PackageRunner {
public:
  PackageRunner(const RunwardenConfiguration &configuration, Reporter &reporter)
      : configuration_(configuration), reporter_(reporter) {}
  PackageRunner(const PackageRunner &) = delete;
  PackageRunner &operator=(const PackageRunner &) = delete;

  // Checks and runs the entry and waits for its end: for the package's own
  // process, and after a stop for every process it started too. A refused
  // entry is reported and never run, and so is one that comes after
  // stop().
  void run(const LaunchEntry &entry);

  // A stop signal: makes run() start no other package and, when one runs
  // (or is starting), ends it and every process it started (SIGTERM, then
  // SIGKILL to what is left kStopGrace after the stop) and returns once
  // they have all ended. A later stop changes nothing. Called from any
  // thread. The same as stopTaking() and, when that is true, endRunning().
  void stop(int signal);
  // The first part of a stop: run() starts no other package from now on.
  // False when a stop came before.
  bool stopTaking(int signal);
  // The rest of the first stop: ends the package that runs, or is starting,
  // and returns once all it started has ended.
  void endRunning();

  // The signal of the first stop, 0 when none came.
  int stopSignal();

  // Called, for tests, after the package's signature block passed its check
  // and before the package is copied.
  std::function<void(const LaunchEntry &)> afterSignatureBlockCheck;
  // Called, for tests, after the copy was verified and before it starts.
  std::function<void(const LaunchEntry &)> beforeStart;

private:
  using Clock = std::chrono::steady_clock;

  bool check(const LaunchEntry &entry, class PackageCopy &copy, std::string &reason);
  // Whether the signer's name is an accepted one; false with the reason.
  bool accepted(const std::u16string &signer, std::string &reason) const;
  // Reports the entry as not run when a stop came; true then.
  bool stopped(const LaunchEntry &entry);
  // The package is to start unless a stop came (then it is reported as not
  // run, and false): a stop from now on waits until it has started, or
  // failed to (startEnded()), and ends it.
  bool beginStart(const LaunchEntry &entry);
  // The package's processes are those to end on a stop from now on.
  void started(PackageProcesses &processes);
  void startEnded();
  // Ends the processes, then lets ended() go on.
  void end(PackageProcesses &processes, Clock::time_point killAt);
  // Waits for an end that a stop began, and forgets the processes.
  void ended();
  // Tells, the first time in the run, that a package runs without a group
  // of its own, and why.
  void tellUngrouped(const std::string &why);

  const RunwardenConfiguration &configuration_;
  Reporter &reporter_;
  std::mutex lock_;
  std::condition_variable endDone_;
  // Guarded by lock_: the first stop, when SIGKILL follows it, whether a
  // package is being started, the processes of the package that runs, and
  // whether a stop is ending them.
  int stopSignal_ = 0;
  Clock::time_point killAt_;
  bool starting_ = false;
  PackageProcesses *running_ = nullptr;
  bool ending_ = false;
  // Only run() reads and sets it.
  bool ungroupedTold_ = false;
};

} // namespace launcher

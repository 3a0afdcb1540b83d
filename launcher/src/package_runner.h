// Running one package: its signature block and signer checked on the open
// package, then copied where only root can reach it, the copy's signature
// and signer checked, the copy run to its end under the package's
// file name, every outcome reported. A stop signal is passed on to the
// package that runs, and no package starts after it.
#pragma once

#include <functional>
#include <mutex>

#include "configuration.h"
#include "launch_list.h"
#include "reports.h"
#include "tavro/platform/unique_fd.h"

namespace launcher {

class PackageRunner {
public:
  PackageRunner(const RunwardenConfiguration &configuration, Reporter &reporter)
      : configuration_(configuration), reporter_(reporter) {}
  ~PackageRunner();
  PackageRunner(const PackageRunner &) = delete;
  PackageRunner &operator=(const PackageRunner &) = delete;

  // Checks and runs the entry and waits for its end; a refused entry is
  // reported and never run, and so is one that comes after stop().
  void run(const LaunchEntry &entry);

  // Sends the signal to the package that runs now, if any (the one that is
  // starting gets it as soon as it has started), and makes run() start no
  // other. Called from any thread.
  void stop(int signal);

  // Called, for tests, after the package's signature block passed its check
  // and before the package is copied.
  std::function<void(const LaunchEntry &)> afterSignatureBlockCheck;
  // Called, for tests, after the copy was verified and before it starts.
  std::function<void(const LaunchEntry &)> beforeStart;

private:
  bool check(const LaunchEntry &entry, class PackageCopy &copy, std::string &reason);
  // Whether the signer's name is an accepted one; false with the reason.
  bool accepted(const std::u16string &signer, std::string &reason) const;
  // Reports the entry as not run when a stop came; true then.
  bool stopped(const LaunchEntry &entry);
  // Keeps a pidfd of the package that started (and sends it a stop that
  // came meanwhile); ended() lets it go.
  void started(pid_t pid);
  void ended();

  const RunwardenConfiguration &configuration_;
  Reporter &reporter_;
  std::mutex lock_;
  int stopSignal_ = 0; // guarded by lock_
  // A pidfd of the running package, so that a signal never reaches another
  // process that took its pid after it was reaped (guarded by lock_).
  platform::UniqueFd running_;
};

} // namespace launcher

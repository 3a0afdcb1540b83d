// Running one package: copied where only root can reach it, the copy's
// signature and signer checked, the copy run to its end under the package's
// file name, every outcome reported.
#pragma once

#include <functional>

#include "configuration.h"
#include "launch_list.h"
#include "reports.h"

namespace launcher {

class PackageRunner {
public:
  PackageRunner(const RunwardenConfiguration &configuration, Reporter &reporter)
      : configuration_(configuration), reporter_(reporter) {}

  // Checks and runs the entry and waits for its end; a refused entry is
  // reported and never run.
  void run(const LaunchEntry &entry);

  // Called, for tests, after the copy was verified and before it starts.
  std::function<void(const LaunchEntry &)> beforeStart;

private:
  bool check(const LaunchEntry &entry, class PackageCopy &copy, std::string &reason);

  const RunwardenConfiguration &configuration_;
  Reporter &reporter_;
};

} // namespace launcher

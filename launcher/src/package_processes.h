// The processes one package started, told apart from those the packages
// before it left running, and their end when the launcher is stopped.
// The launcher is the child subreaper of its descendants: a process whose
// parent ends is handed to the launcher rather than to init, so every live
// process of the package hangs from a child of the launcher through live
// parents, and one that nobody else waits for is reaped here. A process
// that uses this has no children of its own beside the packages'.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "tavro/platform/process_snapshot.h"
#include "tavro/platform/unique_fd.h"

namespace launcher {

// How long a stopped package's processes have after SIGTERM before the
// ones left get SIGKILL.
constexpr std::chrono::seconds kStopGrace{10};

class PackageProcesses {
public:
  using Clock = std::chrono::steady_clock;

  // Makes this process the subreaper of its descendants, reaps those of its
  // children that have ended, and notes the descendants that live now:
  // none of them is the package's. Made just before the package starts.
  PackageProcesses();
  PackageProcesses(const PackageProcesses &) = delete;
  PackageProcesses &operator=(const PackageProcesses &) = delete;

  // The package's own process, a child of this process that has just
  // started; its runner waits for it and reaps it.
  void started(pid_t pid);

  // Sends SIGTERM to the package's process and every process it started
  // that lives, whatever signal stopped the launcher; then waits until all
  // of them have ended, reaping those that are children of this process
  // (the package's own process aside), and sends SIGKILL to whatever is
  // left at killAt. Returns once none is left. Call after started().
  void end(Clock::time_point killAt);

  // SIGKILL to the package's own process: the last resort of a stop that
  // cannot look for the others.
  void killPackage() noexcept;

private:
  // The package's processes in the snapshot: the children of this process
  // that were not noted before it started, and their descendants.
  std::vector<platform::ProcessEntry> members(const std::vector<platform::ProcessEntry> &snapshot) const;
  bool isPackage(const platform::ProcessEntry &process) const;
  // SIGTERM to the package's process and every other of its processes
  // that lives, until none is found that has not had it (or until then).
  void terminate(Clock::time_point until) const;

  // A process told from a later one with its id.
  struct Identity {
    pid_t pid;
    std::uint64_t startTime;
  };
  static bool listed(const std::vector<Identity> &identities, const platform::ProcessEntry &process);
  std::vector<Identity> before_;
  Identity package_{0, 0};
  platform::UniqueFd packageFd_; // stays valid once the runner has reaped it
};

} // namespace launcher

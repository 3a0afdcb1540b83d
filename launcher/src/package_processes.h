// The processes one package started, told apart from every other process,
// and their end when the launcher is stopped.
//
// Each package runs in a cgroup v2 group of its own inside the launcher's
// group: it starts there, and whatever it starts stays there whatever
// becomes of its parents, unless it is moved out; the package's own
// process is reached through its descriptor wherever it has gone. When the
// package's own process ends, what it left running is moved into the
// launcher's own group and the package's group goes, so a later stop never
// reaches it.
//
// Where no group can be made (no cgroup2, no right to make one there, a
// limit on descendants, a threaded parent group, no clone3), the launcher
// follows parent links instead: it is the child subreaper of its
// descendants, so a process whose parent ends is handed to the launcher
// rather than to init, and every live process of the package hangs from a
// child of the launcher through live parents; children that end are reaped
// as they end. A process handed to the launcher from outside while a
// package runs then counts as the package's, and one that another subreaper
// takes is missed. A process that uses this has no children of its own
// beside the packages'.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/platform/process_group.h"
#include "tavro/platform/process_snapshot.h"
#include "tavro/platform/unique_fd.h"

namespace launcher {

// How long a stopped package's processes have after SIGTERM before the
// ones left get SIGKILL.
constexpr std::chrono::seconds kStopGrace{10};

// The name every package's group starts with.
constexpr const char *kPackageGroupPrefix = "runwarden";

// Removes the empty package groups that launchers which have ended left in
// the launcher's own group (a killed launcher removes none); a group of a
// launcher that still runs, or one that holds a process, stays.
void removeLeftPackageGroups();

class PackageProcesses {
public:
  using Clock = std::chrono::steady_clock;

  // Made just before the package starts: a new group for it inside the
  // launcher's own group; without one, this process becomes the subreaper
  // of its descendants, reaps those of its children that have ended, and
  // notes the descendants that live now, none of which is the package's.
  PackageProcesses();
  // Stops reaping; the package's process must have ended.
  ~PackageProcesses();
  PackageProcesses(const PackageProcesses &) = delete;
  PackageProcesses &operator=(const PackageProcesses &) = delete;

  // The descriptor of the group the package starts in, -1 without one.
  int groupDescriptor() const noexcept { return group_.descriptor(); }
  // Whether the package's processes are told by its group.
  bool grouped() const noexcept { return static_cast<bool>(group_); }
  // The folder of its group, "" without one.
  const std::string &groupPath() const noexcept { return group_.path(); }
  // Why the package has no group: the call that failed and its error; ""
  // with a group.
  const std::string &whyUngrouped() const noexcept { return whyUngrouped_; }
  // The package could not start in its group, for the reason given (the
  // call that failed and its error): its processes are told by parent
  // links, as where no group can be made.
  void withoutGroup(const std::string &why);

  // The package's own process, a child of this process that has just
  // started; its runner waits for it and reaps it.
  void started(pid_t pid);

  // A stop: when the package's own process has ended already, it counts as
  // ended and nothing is signalled. Otherwise SIGTERM and SIGCONT go once
  // to it, wherever it is (in its group or moved out of it), and to every
  // process it started that lives, whatever signal stopped the launcher;
  // then this waits until all of them have ended (reaping those that are
  // children of this process, the package's own process aside), and sends
  // SIGKILL to whatever is left at killAt. Returns once none is left. Call
  // after started().
  void end(Clock::time_point killAt);

  // SIGKILL to the package's processes and to its own process wherever it
  // is, or to that alone where the others cannot be told: the last resort
  // of a stop that cannot look for them. Returns once they have ended.
  void killPackage() noexcept;

  // Once the package's own process has ended and no stop ends its
  // processes: what it left running is the package's no more; it moves
  // into the launcher's own group, and the package's group goes.
  void release() noexcept;

private:
  // Where no group can be made.
  void followParentLinks();
  void endGroup(Clock::time_point killAt);
  void endByParentLinks(Clock::time_point killAt);
  bool packageEnded() const;
  // Waits until the package's own process has ended, or until; true then.
  bool waitPackage(Clock::time_point until) const;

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

  std::string launcherGroup_; // the folder the package's group is made in
  platform::ProcessGroup group_;
  std::string whyUngrouped_;
  std::vector<Identity> before_;
  Identity package_{0, 0};
  platform::UniqueFd packageFd_; // stays valid once the runner has reaped it
  class Reaper;
  std::unique_ptr<Reaper> reaper_;
};

} // namespace launcher

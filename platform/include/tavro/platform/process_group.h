// Groups of processes on cgroup v2: the folder of this process's own group,
// and groups made inside such a folder whose processes are told apart by
// membership, which no change of parent alters: they can be frozen, listed,
// killed at once, waited for and moved out. A child starts in a group
// through ProcessOptions::cgroup_fd (process.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/platform/export.h"
#include "tavro/platform/unique_fd.h"

namespace platform {

// The folder of the cgroup v2 group that a process's /proc/PID/mountinfo
// and /proc/PID/cgroup texts place it in: the cgroup2 mount whose root
// holds the group's path (the "0::" line), joined with the rest of that
// path. "" when there is none: no cgroup2 mount or "0::" line, a path that
// is not absolute or has a ".." part (a group outside the process's cgroup
// namespace), or a path outside every cgroup2 mount.
TAVRO_PLATFORM_API std::string process_group_folder(std::string_view mountinfo, std::string_view cgroup);

// The folder of this process's own group: process_group_folder of its own
// texts, "" when that is none or the folder is not on a cgroup2 file system.
TAVRO_PLATFORM_API std::string process_own_group_folder();

// One group made by this process, with those a member made below it. The
// object owns the group's descriptors; the group itself stays until
// remove().
class TAVRO_PLATFORM_API ProcessGroup {
public:
  using Clock = std::chrono::steady_clock;

  // No group.
  ProcessGroup() = default;
  ProcessGroup(ProcessGroup &&) noexcept = default;
  ProcessGroup &operator=(ProcessGroup &&) noexcept = default;
  ProcessGroup(const ProcessGroup &) = delete;
  ProcessGroup &operator=(const ProcessGroup &) = delete;
  ~ProcessGroup() = default;

  // A new empty group in the group folder parent, named prefix, "-", this
  // process's id, "-" and a number: the first from a count of the process
  // that no folder there has, so that a group a killed process of the same
  // id left is never taken again. No group, with errno and failure(), when
  // parent is not a cgroup2 folder (ENOTSUP) or the group cannot be made
  // there.
  static ProcessGroup make(const std::string &parent, std::string_view prefix);

  explicit operator bool() const noexcept { return static_cast<bool>(folder_); }
  // Why make() made no group: the call that failed, on what, and its error
  // ("mkdir /sys/fs/cgroup/x/tavro-1-1 failed: Resource temporarily
  // unavailable"); "" for a group, or for none that make() did not return.
  const std::string &failure() const noexcept { return failure_; }
  const std::string &path() const noexcept { return path_; }
  // The group's folder opened, for ProcessOptions::cgroup_fd.
  int descriptor() const noexcept { return folder_.get(); }

  // Freezes the group: its processes, and those that join it, stop until
  // thaw(), and none forks meanwhile. True once all of them are frozen,
  // false when until came first or the group cannot be frozen.
  bool freeze(Clock::time_point until) const;
  void thaw() const;

  // Descriptors (pidfds) of the live processes in the group and the groups
  // below it, each seen in the group after it was opened: a descriptor is
  // never that of a process that took the id of one that left. The process
  // of the id except is left out (0 leaves none out).
  std::vector<UniqueFd> members(pid_t except = 0) const;

  // Kills every process in the group and below at once (SIGKILL); false
  // when that cannot be asked.
  bool kill() const;

  // Whether a live process is in the group or below (an ended one that is
  // not reaped is not).
  bool populated() const;
  // Waits until no live process is in it, or until (Clock::time_point::max()
  // waits without a limit); true when empty.
  bool wait_empty(Clock::time_point until) const;

  // Moves every process of the group and below into the group of the
  // folder to, frozen first so that none forks past the move; a process
  // moved out of the frozen group goes on. True once the group is empty;
  // false when a process could not be moved (the group is thawed then).
  bool move_members(const std::string &to) const;

  // Removes the groups below and then the group; false, with errno, when
  // one still holds a process. The object holds no group afterwards.
  bool remove();

private:
  // cgroup.events' text, and a wait until its key has the value.
  std::string events() const;
  bool waitFor(std::string_view key, int value, Clock::time_point until) const;

  std::string path_;
  std::string failure_;
  UniqueFd folder_;
  UniqueFd events_; // cgroup.events, which tells "populated" and "frozen"
};

} // namespace platform

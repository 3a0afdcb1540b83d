// Starting programs: posix_spawn with an argument vector whose first element
// is the program's own path, never through a shell; a child that must start
// in a cgroup v2 group comes from clone3, and does nothing before its exec
// but set up what follows. The child gets only the standard descriptors
// 0-2, default signal handling and the caller's environment. The caller either waits for it (its exit status
// or the signal that ended it) or lets it go on detached, reaped when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tavro/platform/export.h"

namespace platform {

constexpr std::uint32_t kProcessNoTimeLimit = 0xFFFFFFFFu;

// The program that runs another one with root's rights.
constexpr const char *kElevationProgram = "/usr/bin/pkexec";

struct ProcessOptions {
  // Bytes fed to the child's standard input, which then ends; without them
  // the child reads the caller's standard input.
  std::optional<std::string> input;
  // Whether the child's standard output and error are caught into the
  // result instead of going to the caller's.
  bool capture_output = false;
  // Descriptors of the caller's the child gets as its standard output and
  // error (a file, a device, a pipe) in place of the caller's own or the
  // caught ones; -1 keeps those.
  int output_fd = -1;
  int error_fd = -1;
  // How long a wait lasts before the child is killed (SIGKILL), in ms.
  std::uint32_t time_limit_ms = kProcessNoTimeLimit;
  // Runs the program with root's rights: through kElevationProgram when the
  // caller is not root (the program's path must then be absolute), as
  // itself when it is.
  bool elevated = false;
  // Variables set in the child's environment, {name, value}, replacing the
  // caller's of the same name; the rest of the caller's environment stays.
  std::vector<std::pair<std::string, std::string>> environment;
  // A descriptor of a cgroup v2 group's folder (process_group.h) that the
  // child is in from its first instruction on; -1 leaves it in the caller's.
  int cgroup_fd = -1;
  // Called with the child's pid once it has started, before the wait
  // (it must not throw).
  std::function<void(pid_t)> started;
  // With capture_output: called during the wait each time more of the
  // child's standard output has come, with all of it so far (for a caller
  // that times the first output; it must not throw).
  std::function<void(const std::string &)> output_arrived;
};

enum class ProcessEnd {
  kFailed,   // not started, or its end could not be learnt: error says why
  kExited,   // exit_code holds its status
  kSignaled, // signal holds the signal that ended it
  kTimedOut, // killed at the time limit
};

struct ProcessResult {
  ProcessEnd end = ProcessEnd::kFailed;
  std::uint32_t error = 0; // the system error number with kFailed
  int exit_code = -1;      // 0..255 when it exited
  int signal = 0;
  // The elevation program ran and refused (the user was not authorised or
  // dismissed the request): nothing ran as root.
  bool elevation_refused = false;
  // With kFailed: the child could not be made in the group of cgroup_fd
  // (the system has no such start, or the group takes no process), and
  // nothing ran.
  bool cgroup_refused = false;
  // With cgroup_refused: why, the errno value clone3 gave.
  int cgroup_errno = 0;
  std::string out; // with capture_output
  std::string err;
};

// Runs program with the arguments (argv is program, then the arguments) and
// waits for its end or the time limit.
TAVRO_PLATFORM_API ProcessResult process_run(const std::string &program,
                                             const std::vector<std::string> &arguments,
                                             const ProcessOptions &options = {});

// Starts program and lets it run on; a thread of this process feeds its
// input and reaps it when it ends. The child's pid, or -1 with the last-error
// word set. capture_output and a time limit are refused (87).
TAVRO_PLATFORM_API pid_t process_start_detached(const std::string &program,
                                                const std::vector<std::string> &arguments,
                                                const ProcessOptions &options = {});

} // namespace platform

// What the launcher tells: each package refused (with the reason), started
// and ended, each left unrun by a stop, packages that run without a group
// of their own, and a failure that ends the launcher. Each report is one
// line on the standard error stream and one entry in the event log under
// the source "runwarden"; control characters in names are escaped.
#pragma once

#include <string>

#include "launch_list.h"

namespace platform {
struct EventSource;
struct ProcessResult;
} // namespace platform

namespace launcher {

// Event ids of the launcher's reports.
enum : std::uint32_t {
  kEventStarted = 1,
  kEventEnded = 2,
  kEventRefused = 3,
  kEventFailure = 4,
  kEventNotRun = 5,
  kEventUngrouped = 6,
};

// The system's text for an error number, as part of a sentence (without
// its full stop and line break).
std::string systemReason(std::uint32_t error);

class Reporter {
public:
  Reporter();
  ~Reporter();
  Reporter(const Reporter &) = delete;
  Reporter &operator=(const Reporter &) = delete;

  // "refused PATH: REASON"
  void refused(const LaunchEntry &entry, const std::string &reason);
  // "started PATH ARGUMENTS"
  void started(const LaunchEntry &entry);
  // "PATH: exit code N" or "PATH: killed by signal N"
  void ended(const LaunchEntry &entry, const platform::ProcessResult &result);
  // "not run PATH: REASON"
  void notRun(const LaunchEntry &entry, const std::string &reason);
  // The message as it stands.
  void failure(const std::string &message);
  // "packages run without a group of their own, their processes told by
  // parent links: REASON"
  void ungrouped(const std::string &reason);

private:
  void report(std::uint16_t type, std::uint32_t id, const std::string &message);

  platform::EventSource *source_;
};

} // namespace launcher

// The program the tests start in place of the launcher (runwarden): each
// run appends what it was given to a record file and ends as the test told
// it, through the environment it inherits:
//   TAVRO_TEST_LAUNCHER_LOG      the record file (nothing is recorded without)
//   TAVRO_TEST_LAUNCHER_EXIT     its exit status, as a signed number (0 when
//                                unset; -1 exits with 255)
//   TAVRO_TEST_LAUNCHER_HOLD_MS  how long it runs before it ends (0)
// The build defines TAVRO_TEST_LAUNCHER as its path.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/testsupport/files.h"

namespace testsupport {

constexpr const char *kLauncherLogVariable = "TAVRO_TEST_LAUNCHER_LOG";
constexpr const char *kLauncherExitVariable = "TAVRO_TEST_LAUNCHER_EXIT";
constexpr const char *kLauncherHoldVariable = "TAVRO_TEST_LAUNCHER_HOLD_MS";

// The record of one run: "start <pid> <argc>\n", then each argument as
// "<length>:<bytes>\n", written at once; "end <pid>\n" when it ends.
inline std::string launcher_start_record(long pid, const std::vector<std::string> &argv) {
  std::string out = "start " + std::to_string(pid) + " " + std::to_string(argv.size()) + "\n";
  for (const std::string &arg : argv)
    out += std::to_string(arg.size()) + ":" + arg + "\n";
  return out;
}
inline std::string launcher_end_record(long pid) { return "end " + std::to_string(pid) + "\n"; }

// One event of the record file: a run's start with its argument vector
// (argv[0] included), or its end.
struct LauncherEvent {
  bool start = false;
  long pid = 0;
  std::vector<std::string> argv;
};

// The events of the record file in the order written; stops at anything
// malformed.
inline std::vector<LauncherEvent> read_launcher_events(const std::string &path) {
  const std::string text = read_log(path);
  std::vector<LauncherEvent> events;
  std::size_t at = 0;
  auto line = [&](std::string &out) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos)
      return false;
    out = text.substr(at, nl - at);
    at = nl + 1;
    return true;
  };
  std::string head;
  while (line(head)) {
    LauncherEvent e;
    char *end = nullptr;
    if (head.rfind("end ", 0) == 0) {
      e.pid = std::strtol(head.c_str() + 4, nullptr, 10);
      events.push_back(e);
      continue;
    }
    if (head.rfind("start ", 0) != 0)
      break;
    e.start = true;
    e.pid = std::strtol(head.c_str() + 6, &end, 10);
    unsigned long count = std::strtoul(end, nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
      std::size_t colon = text.find(':', at);
      if (colon == std::string::npos)
        return events;
      std::size_t length = std::strtoul(text.c_str() + at, nullptr, 10);
      if (colon + 1 + length >= text.size())
        return events;
      e.argv.push_back(text.substr(colon + 1, length));
      at = colon + 1 + length + 1;
    }
    events.push_back(std::move(e));
  }
  return events;
}

// The argument vectors of the runs that started, in order.
inline std::vector<std::vector<std::string>> read_launcher_runs(const std::string &path) {
  std::vector<std::vector<std::string>> runs;
  for (LauncherEvent &e : read_launcher_events(path))
    if (e.start)
      runs.push_back(std::move(e.argv));
  return runs;
}

} // namespace testsupport

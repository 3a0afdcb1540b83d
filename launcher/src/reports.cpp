// The launcher's reports on the standard error stream and in the event log.
#include "reports.h"

#include <cstdio>

#include "tavro/platform/errors.h"
#include "tavro/platform/eventlog.h"
#include "tavro/platform/process.h"
#include "tavro/platform/text.h"

namespace launcher {
namespace {

// Every name in a report goes through UTF-8 conversion and escape_controls, so a path holding a
// line break cannot split a report line.
std::string shown(const std::u16string &text) {
  return platform::escape_controls(platform::utf16_to_utf8(text));
}

std::string shownCommand(const LaunchEntry &entry) {
  std::string text = shown(entry.programPath);
  // Arguments are joined with single spaces and no quoting, so one argument holding a space reads
  // the same as two arguments.
  for (const std::u16string &argument : entry.arguments)
    text += " " + shown(argument);
  return text;
}

} // namespace

std::string systemReason(std::uint32_t error) {
  std::string text = platform::system_error_text(error);
  // Trailing line breaks, carriage returns and full stops are trimmed from the end one at a time,
  // so the text fits inside a sentence. When nothing is left, error 5 for example, the result is
  // "error 5".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(error) : text;
}

// Every report goes to this event source, which the destructor deregisters.
Reporter::Reporter() : source_(platform::event_source_register("runwarden")) {}

Reporter::~Reporter() { platform::event_source_deregister(source_); }

void Reporter::refused(const LaunchEntry &entry, const std::string &reason) {
  report(platform::kEventlogErrorType, kEventRefused, "refused " + shown(entry.programPath) + ": " + reason);
}

void Reporter::notRun(const LaunchEntry &entry, const std::string &reason) {
  report(platform::kEventlogWarningType, kEventNotRun, "not run " + shown(entry.programPath) + ": " + reason);
}

void Reporter::started(const LaunchEntry &entry) {
  report(platform::kEventlogInformationType, kEventStarted, "started " + shownCommand(entry));
}

void Reporter::ended(const LaunchEntry &entry, const platform::ProcessResult &result) {
  // A signalled end shows the signal number; every other end shows exit_code.
  std::string how = result.end == platform::ProcessEnd::kSignaled
                        ? "killed by signal " + std::to_string(result.signal)
                        : "exit code " + std::to_string(result.exit_code);
  report(platform::kEventlogInformationType, kEventEnded, shown(entry.programPath) + ": " + how);
}

void Reporter::failure(const std::string &message) {
  report(platform::kEventlogErrorType, kEventFailure, message);
}

void Reporter::ungrouped(const std::string &reason) {
  report(platform::kEventlogWarningType, kEventUngrouped,
         "packages run without a group of their own, their processes told by parent links: " +
             platform::escape_controls(reason));
}

// The line goes to stderr first and is flushed at once. It then goes to the event log as a single
// string, the message without the "runwarden: " prefix and line break, with category 0.
void Reporter::report(std::uint16_t type, std::uint32_t id, const std::string &message) {
  std::string line = "runwarden: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  const char *strings[] = {message.c_str()};
  platform::event_report(source_, type, 0, id, strings, 1);
}

} // namespace launcher

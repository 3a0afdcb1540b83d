// The voice installer's log file.
#include "install_log.h"

#include <cstdio>
#include <ctime>

#include "tavro/platform/append_file.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/event_log.h"

void InstallLog::open(const std::u16string &path) {
  path_ = platform::utf16_to_narrow(path);
  failed_ = false;
}

std::string logLine(const std::string &message, long long unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%H:%M:%S %m/%d/%y ", &local);
  return std::string(stamp, n) + message + "\r\n";
}

void InstallLog::writeLogLine(const std::string &message) noexcept {
  if (!isOpen())
    return;
  try {
    std::string line = logLine(message, static_cast<long long>(std::time(nullptr)));
    std::string why;
    failed_ = !platform::append_to_file(path_.c_str(), line.data(), line.size(), 0644, &why);
    if (failed_) {
      // The run's only report cannot be made: where it was to go, and why,
      // is said where a setup program and an administrator look.
      std::string text = "cannot write the log file " + path_ + ": " + why;
      std::fprintf(stderr, "%s: %s\n", entry_, platform::escape_controls(text).c_str());
      reportEngineEvent(entry_, kEventInstallLogRefused, {path_, why});
    }
  } catch (...) {
    failed_ = true;
  }
}

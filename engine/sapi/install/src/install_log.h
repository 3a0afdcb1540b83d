// The voice installer's log: lines appended to a file named on the command
// line, the only report of a run.
#pragma once

#include <string>

class InstallLog {
public:
  // No log until open names a file; entry names the entry point in the
  // report of a log that cannot be written.
  explicit InstallLog(const char *entry) : entry_(entry) {}

  // Names the log file; an empty path keeps the run without a log.
  void open(const std::u16string &path);

  // Appends "HH:MM:SS MM/DD/YY message" (local time) and CR LF, the message
  // stored one byte per character. Every line is one append that refuses
  // anything but a regular file (a symbolic link, folder or FIFO gives no
  // log) and creates a missing file with mode 0644. A failed append is
  // reported once, naming the file and the reason: one line on standard
  // error and event kEventInstallLogRefused. The log is then given up and
  // later lines are dropped.
  void writeLogLine(const std::string &message) noexcept;

  bool isOpen() const { return !path_.empty() && !failed_; }

private:
  const char *entry_;
  std::string path_;
  bool failed_ = false;
};

// The line writeLogLine appends for the message at the given time.
std::string logLine(const std::string &message, long long unixTime);

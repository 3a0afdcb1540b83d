// The launcher the tests start in place of runwarden: it records its
// argument vector, runs for as long as it is told, records its end and exits
// with the status it is told (test_launcher.h).
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tavro/testsupport/test_launcher.h"

namespace {

// Appends the record in one write, so that runs side by side never mix
// their lines.
void record(const char *path, const std::string &text) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    std::exit(120);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok)
    std::exit(121);
}

long number(const char *variable) {
  const char *text = std::getenv(variable);
  return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

} // namespace

int main(int argc, char **argv) {
  const char *log = std::getenv(testsupport::kLauncherLogVariable);
  const long pid = static_cast<long>(::getpid());
  if (log != nullptr)
    record(log, testsupport::launcher_start_record(pid, std::vector<std::string>(argv, argv + argc)));
  if (long hold = number(testsupport::kLauncherHoldVariable); hold > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
  if (log != nullptr)
    record(log, testsupport::launcher_end_record(pid));
  return static_cast<int>(number(testsupport::kLauncherExitVariable) & 255);
}

// Process lookups by name, and process descriptors to end and wait.
#include "processes.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tavro/common/text.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"

namespace procaid {

const ProcessEntry *findProcessByName(const std::vector<ProcessEntry> &snapshot, std::u16string_view name) {
  if (name.empty())
    return nullptr;
  for (const ProcessEntry &e : snapshot)
    if (!e.name.empty() && manager::equalsIgnoringAsciiCase(platform::utf8_to_utf16(e.name), name))
      return &e;
  return nullptr;
}

std::optional<ProcessEntry> findParentProcess(const std::vector<ProcessEntry> &snapshot,
                                              std::u16string_view name) {
  const ProcessEntry *child = findProcessByName(snapshot, name);
  if (child == nullptr || child->parent == 0)
    return std::nullopt;
  for (const ProcessEntry &e : snapshot)
    if (e.pid == child->parent)
      return e;
  return std::nullopt;
}

int killProcess(std::u16string_view name) {
  std::vector<ProcessEntry> snapshot = platform::process_snapshot();
  const ProcessEntry *process = findProcessByName(snapshot, name);
  if (process == nullptr)
    return 0;
  platform::UniqueFd fd = platform::process_open(*process);
  if (!fd)
    return -1;
  // As the installer ends a process: the result is not checked, unless the
  // caller may not signal the process at all.
  long sent = ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
  return sent != 0 && errno == EPERM ? -1 : 1;
}

bool waitForParentOf(std::u16string_view name) {
  std::optional<ProcessEntry> parent = findParentProcess(platform::process_snapshot(), name);
  if (!parent)
    return false;
  platform::UniqueFd fd = platform::process_open(*parent);
  if (!fd)
    return false;
  // The descriptor becomes readable when the process has ended.
  pollfd p{fd.get(), POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

} // namespace procaid

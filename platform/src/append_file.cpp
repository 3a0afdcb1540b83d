// Appending to log files.
#include "tavro/platform/append_file.h"

#include <cerrno>
#include <unistd.h>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"

#include "regular_file.h"

namespace platform {

bool append_to_file(const char *path, const void *data, std::size_t n, unsigned mode) noexcept {
  if (path == nullptr || (data == nullptr && n != 0)) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  std::uint32_t error = 0;
  int fd = open_outside_fd(path, kFileAppend, FileCreation::kOpenAlways, mode, &error);
  if (fd < 0) {
    set_last_error(error);
    return false;
  }
  auto *p = static_cast<const char *>(data);
  bool ok = true;
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      set_last_error_from_errno();
      ok = false;
      break;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  ::close(fd);
  return ok;
}

} // namespace platform

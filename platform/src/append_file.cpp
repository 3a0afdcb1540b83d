// Appending to log files.
#include "tavro/platform/append_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"

namespace platform {

bool append_to_file(const char *path, const void *data, std::size_t n, unsigned mode) noexcept {
  if (path == nullptr || (data == nullptr && n != 0)) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a reader before the type
  // test refuses it.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    set_last_error(errno == ELOOP || errno == ENXIO ? kErrorAccessDenied : error_from_errno(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_last_error(kErrorAccessDenied);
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

// Writing a whole buffer through a call that may move only part of it
// (write, send): the one such loop of the platform and the modules on it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

// Calls write(bytes, count), which returns what it moved or -1 with errno,
// until all n bytes have gone, again after an interrupted call. 0 when they
// all went; else the errno of the failing call, or EIO for a call that
// moved nothing.
template <class Write> int write_all(const void *data, std::size_t n, Write write) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t r = write(p, n);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return errno;
    if (r == 0)
      return EIO;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

// write_all on a file descriptor with write(2).
inline int write_all(int fd, const void *data, std::size_t n) {
  return write_all(data, n, [fd](const char *p, std::size_t count) { return ::write(fd, p, count); });
}

} // namespace platform

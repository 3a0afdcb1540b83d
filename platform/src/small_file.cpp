// Whole reads of kernel files.
#include "small_file.h"

#include <cerrno>
#include <unistd.h>

#include "tavro/platform/unique_fd.h"

namespace platform {

std::string read_small_file(int folder, const char *name) {
  std::string out;
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
  if (!fd)
    return out;
  char buffer[4096];
  ssize_t n;
  // Reads until read returns 0 at end of file or fails; a read interrupted by a signal (EINTR) is
  // retried, so the bytes kept stay whole.
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      out.append(buffer, static_cast<std::size_t>(n));
  // A failure after some reads returns the bytes read so far.
  return out;
}

} // namespace platform

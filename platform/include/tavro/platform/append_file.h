// Appending to log files that several processes write.
#pragma once

#include <cstddef>

#include "tavro/platform/export.h"

namespace platform {

// Appends the bytes to a regular file with one O_APPEND write, so that the
// lines of several processes never interleave; a missing file is created
// with mode (less the umask). A symbolic link, folder, FIFO or device is
// refused with kErrorAccessDenied. False with the last-error word set on
// failure.
TAVRO_PLATFORM_API bool append_to_file(const char *path, const void *data, std::size_t n,
                                       unsigned mode = 0644) noexcept;

} // namespace platform

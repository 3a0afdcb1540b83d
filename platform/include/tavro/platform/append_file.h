// Appending to log files that several processes write.
#pragma once

#include <cstddef>
#include <string>

#include "tavro/platform/export.h"

namespace platform {

// Appends the bytes to a regular file with one O_APPEND write, so that the
// lines of several processes never interleave; a missing file is created
// with mode (less the umask). The file is opened as file_open_outside opens
// it for appending: a symbolic link anywhere in the path, a folder, FIFO or
// device, and as root another user's file or a folder others may write are
// refused with kErrorAccessDenied. False with the last-error word set on
// failure; why, when given, then says what the path is and why it was
// refused or not written, without the path ("is a named pipe", "is another
// user's file", "its folder is another user's or open to others", ...).
TAVRO_PLATFORM_API bool append_to_file(const char *path, const void *data, std::size_t n,
                                       unsigned mode = 0644, std::string *why = nullptr) noexcept;

} // namespace platform

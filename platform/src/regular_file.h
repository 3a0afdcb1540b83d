// Opening regular files without blocking on anything else (shared by the
// file handles, the library loader, the log appender and the registry).
#pragma once

#include <cstdint>
#include <string>

#include "tavro/platform/file.h"

namespace platform {

// A read-only descriptor of the regular file at path, or -1 with the system
// error number in *error: a path that names a folder (kErrorAccessDenied) or
// a pipe, socket or device (kErrorBadFormat) is refused before it is opened,
// and the file opened is checked again, so a pipe swapped in meanwhile does
// not block either.
int open_regular_fd(const char *path, std::uint32_t *error) noexcept;

// The descriptor file_open_outside wraps, or -1 with the system error number
// in *error and, when why is given, what the path is and why it was refused
// (without the path) in *why.
int open_outside_fd(const char *path, unsigned access, FileCreation creation, unsigned mode,
                    std::uint32_t *error, std::string *why) noexcept;

} // namespace platform

// Opening regular files without blocking on anything else (shared by the
// file handles and the library loader).
#pragma once

#include <cstdint>

namespace platform {

// A read-only descriptor of the regular file at path, or -1 with the system
// error number in *error: a path that names a folder (kErrorAccessDenied) or
// a pipe, socket or device (kErrorBadFormat) is refused before it is opened,
// and the file opened is checked again, so a pipe swapped in meanwhile does
// not block either.
int open_regular_fd(const char *path, std::uint32_t *error) noexcept;

} // namespace platform

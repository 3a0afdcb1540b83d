// Dynamic libraries, loaded by absolute path only.
#pragma once

#include "tavro/platform/export.h"

namespace platform {

struct Library;

// Loads a library with every symbol bound now and none shared with others.
// Null on failure: a relative path gives kErrorInvalidParameter, a missing
// file kErrorModNotFound, a folder kErrorAccessDenied, a file that is not a
// loadable library kErrorBadFormat. A path that is not a regular file (a
// pipe, a device) is refused before it is opened, and a library file shorter
// than its program headers say (cut short) before it is mapped.
TAVRO_PLATFORM_API Library *library_load(const char *absolute_path) noexcept;

// An exported symbol, or null with kErrorProcNotFound.
TAVRO_PLATFORM_API void *library_symbol(Library *library, const char *name) noexcept;

// Unloads the library; the caller's last-error word is kept as it was.
TAVRO_PLATFORM_API bool library_free(Library *library) noexcept;

// The loader's text for the last failure of this thread (empty if none).
TAVRO_PLATFORM_API const char *library_error_text() noexcept;

// The absolute path of the library that holds the given address, written
// into buf (for a library loaded through the trusted-code helper, the path
// that was checked); false when it cannot be told.
TAVRO_PLATFORM_API bool library_path_of(const void *address, char *buf, unsigned size) noexcept;

} // namespace platform

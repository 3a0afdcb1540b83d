// Named mutexes of the user's session: lock files in the runtime folder held
// with flock, so a process that dies releases its names.
#pragma once

#include <string_view>

#include "tavro/platform/export.h"

namespace platform {

struct NamedMutex;

// Creates the named mutex owned by the caller. Null with the last-error word
// set: 183 (already exists) while any handle, of this process or another,
// holds the name; 87 for an empty name, ".", ".." or one holding '/' or NUL;
// others when the runtime folder or the lock file fails.
TAVRO_PLATFORM_API NamedMutex *named_mutex_create(std::u16string_view name) noexcept;

// Releases the name (null is accepted).
TAVRO_PLATFORM_API void named_mutex_close(NamedMutex *mutex) noexcept;

} // namespace platform

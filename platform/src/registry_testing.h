// Settings of the registry that only its tests change.
#pragma once

#include <cstddef>

#include "tavro/platform/export.h"

namespace platform {

// How long an operation waits for another process's lock before it fails
// with 1460 (10 seconds unless set).
TAVRO_PLATFORM_API void registry_set_lock_timeout_ms(unsigned ms) noexcept;

// A test's own call, made when set (null: none) once a writer of the
// registry has made a temporary file of a hive (the user hive's new file,
// the machine hive's copy in machine.writer/), with its path: for a test
// that stops the program there.
TAVRO_PLATFORM_API void registry_set_temporary_hook(void (*hook)(const char *path)) noexcept;

// How many hives the process keeps now (the current ones and those its
// handles and watches use).
TAVRO_PLATFORM_API std::size_t registry_hives_in_use() noexcept;

} // namespace platform

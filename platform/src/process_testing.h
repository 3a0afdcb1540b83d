// Settings of the process layer that only its tests change.
#pragma once

#include "tavro/platform/export.h"

namespace platform {

// The program that elevated starts go through when the caller is not root
// (kElevationProgram unless set); null restores the default.
TAVRO_PLATFORM_API void process_set_elevation_program(const char *path) noexcept;

} // namespace platform

// What the tests of a stopped writer look at (tavro/platform/staged.h).
#pragma once

#include "tavro/platform/export.h"

namespace platform {

// Whether a stop has begun: the handler of a stop signal has marked it,
// and the program is ending.
TAVRO_PLATFORM_API bool staged_stop_begun() noexcept;

} // namespace platform

// What only the number helpers' tests use.
#pragma once

#include <string>

#include "tavro/platform/export.h"

namespace platform {

// Shortest round-trip text of a double.
TAVRO_PLATFORM_API std::string format_double(double value);

} // namespace platform

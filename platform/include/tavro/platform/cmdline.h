// The process's command line in UTF-16.
#pragma once

#include <string>
#include <vector>

#include "tavro/platform/export.h"

namespace platform {

// The arguments the process was started with (program first), read from
// /proc/self/cmdline and decoded from UTF-8; empty when it cannot be read.
TAVRO_PLATFORM_API std::vector<std::u16string> command_line_tokens();

} // namespace platform

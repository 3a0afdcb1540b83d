// What only the process layer's tests use.
#pragma once

#include "tavro/platform/process.h"

namespace platform {

// Starts program and lets it run on; a thread of this process feeds its
// input and reaps it when it ends. The child's pid, or -1 with the last-error
// word set. capture_output and a time limit are refused (87).
TAVRO_PLATFORM_API pid_t process_start_detached(const std::string &program,
                                                const std::vector<std::string> &arguments,
                                                const ProcessOptions &options = {});

} // namespace platform

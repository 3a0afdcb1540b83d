// Settings of the event log that only its tests change.
#pragma once

#include "tavro/platform/export.h"

namespace platform {

// The syslog socket reports are sent to ("/dev/log" unless set); null
// restores the default.
TAVRO_PLATFORM_API void eventlog_set_syslog_socket(const char *path) noexcept;

} // namespace platform

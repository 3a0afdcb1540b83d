// Change notification of the registry: one-shot watches woken by commits of
// any process. Internal to the platform library.
#pragma once

#include <cstdint>

#include "tavro/platform/registry.h"

namespace platform::reg {

// Signals and drops every watch made through the handle.
void watch_handle_closed(const RegKey *key);

} // namespace platform::reg

// Handle values of open keys for 32-bit callers. Internal to the platform
// library.
#pragma once

#include "tavro/platform/registry.h"

namespace platform::reg {

// Drops the key's handle value, if it was given one; called when the key
// closes.
void forget_handle_value(const RegKey *key);

} // namespace platform::reg

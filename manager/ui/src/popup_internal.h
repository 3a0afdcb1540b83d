// What the popup's tests change: whether the desktop shows see-through
// windows (none: the popup's own decision from the desktop).
#pragma once

#include <optional>

namespace manager {

void overrideLayeredAlphaSupport(std::optional<bool> supported);

} // namespace manager

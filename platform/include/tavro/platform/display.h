// Whether the process has somewhere to show windows, asked before Qt starts
// (Qt ends a process whose display cannot be reached).
#pragma once

#include "tavro/platform/export.h"

namespace platform {

// True when the Qt platform the process would use can show windows: for the
// platforms that QT_QPA_PLATFORM lists (or, without it, Wayland in a Wayland
// session, then X11) the first one that works: "xcb" when a connection to
// the X server DISPLAY names opens, "wayland" when Qt has its Wayland plugin
// and the compositor's socket WAYLAND_DISPLAY names accepts a connection,
// and the platforms that need no display ("offscreen", "minimal", "vnc",
// ...) always. A display that is set but cannot be reached counts as none.
// Opens and closes a connection on each call.
TAVRO_PLATFORM_API bool has_display() noexcept;

} // namespace platform

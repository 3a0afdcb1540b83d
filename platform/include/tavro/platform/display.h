// Whether the process has somewhere to show windows, asked before Qt starts
// (Qt ends a process whose display cannot be reached).
#pragma once

#include "tavro/platform/export.h"

namespace platform {

// True when the Qt platform the process would use can show windows: for the
// platforms that QT_QPA_PLATFORM lists (or, without it, Wayland in a Wayland
// session, then X11) the first one that works: "xcb" when the X server
// DISPLAY names answers the start of a connection within 3 seconds and a
// connection to it then opens, "wayland" when Qt has its Wayland plugin and
// the compositor on the socket WAYLAND_DISPLAY names (a path, or a name in
// XDG_RUNTIME_DIR) answers a round trip (wl_display.sync) within 3 seconds
// of the connection's start, and the platforms that need no display
// ("offscreen", "minimal", "vnc", ...) always. A display that is set but
// cannot be reached, that accepts and does not answer, or whose answer is no
// message of its protocol, counts as none. Opens and closes its connections
// on each call and leaves no thread behind.
TAVRO_PLATFORM_API bool has_display() noexcept;

} // namespace platform

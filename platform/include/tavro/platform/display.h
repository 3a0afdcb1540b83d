// Whether the process has somewhere to show windows: a display named by
// DISPLAY or WAYLAND_DISPLAY, or a Qt platform named by QT_QPA_PLATFORM
// (Qt ends a process that makes a GUI application without one).
#pragma once

#include <cstdlib>
#include <initializer_list>

namespace platform {

inline bool has_display() {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return true;
  }
  return false;
}

} // namespace platform

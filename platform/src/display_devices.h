// The devices Qt's platforms without a display server draw on: eglfs and
// minimalegl need a DRM node (dri/card*), linuxfb the framebuffer fb0. Qt
// ends the process when such a platform starts without its device, so the
// display check counts the platform only where its device can be opened.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class DisplayDevice {
  kNone,        // a platform that needs no device
  kDrm,         // a DRM node: dri/card0, dri/card1, ...
  kFramebuffer, // the framebuffer fb0
};

// The device the platform (Qt's name, without options) needs.
DisplayDevice display_device_of(std::string_view platform) noexcept;

// Whether the device, kNone aside, can be opened for reading and writing
// without blocking in devices, the folder of the system's devices ("/dev";
// a test's own folder in its place).
bool display_device_opens(DisplayDevice device, const std::string &devices) noexcept;

} // namespace platform

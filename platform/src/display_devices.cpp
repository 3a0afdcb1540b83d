// The display check's probe of the devices Qt's platforms draw on.
#include "display_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "tavro/platform/unique_fd.h"

namespace platform {
namespace {

bool opens(const std::string &path) {
  return static_cast<bool>(UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
}

// Whether one of the DRM nodes in the folder opens; render nodes
// (renderD128, ...) cannot drive a screen and do not count.
bool drmNodeOpens(const std::string &folder) {
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return false;
  bool found = false;
  while (const dirent *entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, 4) == "card" && opens(folder + "/" + std::string(name))) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

} // namespace

DisplayDevice display_device_of(std::string_view platform) noexcept {
  if (platform == "eglfs" || platform == "minimalegl")
    return DisplayDevice::kDrm;
  if (platform == "linuxfb")
    return DisplayDevice::kFramebuffer;
  return DisplayDevice::kNone;
}

bool display_device_opens(DisplayDevice device, const std::string &devices) noexcept {
  try {
    switch (device) {
    case DisplayDevice::kDrm:
      return drmNodeOpens(devices + "/dri");
    case DisplayDevice::kFramebuffer:
      return opens(devices + "/fb0");
    case DisplayDevice::kNone:
      break;
    }
  } catch (const std::bad_alloc &) {
  }
  return false;
}

} // namespace platform

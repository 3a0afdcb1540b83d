// The display check: a connection to the X server or the Wayland compositor
// the environment names, made and closed before Qt starts.
#include "tavro/platform/display.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace platform {
namespace {

std::string_view environment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

bool x11Reachable() {
  if (environment("DISPLAY").empty())
    return false;
  // xcb_connect reads DISPLAY and the authority file as Qt's X11 platform
  // does; a refused or unauthorised connection has an error set.
  xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

bool waylandReachable() {
  std::string_view name = environment("WAYLAND_DISPLAY");
  if (name.empty())
    return false;
  std::string path(name);
  if (name.front() != '/') {
    std::string_view runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty())
      return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const bool reachable = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  ::close(fd);
  return reachable;
}

// Whether one of Qt's platform names can show windows; "name:options" as Qt
// reads it.
bool platformWorks(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find(':'));
  if (name == "xcb")
    return x11Reachable();
  if (name.substr(0, 7) == "wayland")
    return waylandReachable();
  for (std::string_view own :
       {"offscreen", "minimal", "minimalegl", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"})
    if (name == own)
      return true;
  return false;
}

} // namespace

bool has_display() noexcept {
  std::string_view list = environment("QT_QPA_PLATFORM");
  if (list.empty())
    return waylandReachable() || x11Reachable();
  // Qt tries the entries of a list in order and takes the first that starts.
  while (!list.empty()) {
    std::size_t end = list.find(';');
    if (platformWorks(list.substr(0, end)))
      return true;
    if (end == std::string_view::npos)
      break;
    list.remove_prefix(end + 1);
  }
  return false;
}

} // namespace platform

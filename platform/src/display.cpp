// The display check: a connection to the X server or the Wayland compositor
// the environment names, made and closed before Qt starts. libxcb is loaded
// by the first check that asks the X server, so that the programs that never
// show a window do not load it and the libraries under it.
#include "tavro/platform/display.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/unique_fd.h"

namespace platform {
namespace {

// The three entry points of libxcb the check calls.
struct XcbLibrary {
  decltype(&::xcb_connect) connect;
  decltype(&::xcb_connection_has_error) has_error;
  decltype(&::xcb_disconnect) disconnect;
};

// libxcb, loaded by the first call by the absolute path of its run-time
// name and never unloaded; null when it cannot be loaded or lacks an entry.
const XcbLibrary *xcbLibrary() {
  static const XcbLibrary *loaded = []() -> const XcbLibrary * {
    Library *library = library_load(TAVRO_XCB_LIBRARY);
    if (library == nullptr)
      return nullptr;
    static XcbLibrary xcb{};
    xcb.connect = reinterpret_cast<decltype(xcb.connect)>(library_symbol(library, "xcb_connect"));
    xcb.has_error =
        reinterpret_cast<decltype(xcb.has_error)>(library_symbol(library, "xcb_connection_has_error"));
    xcb.disconnect = reinterpret_cast<decltype(xcb.disconnect)>(library_symbol(library, "xcb_disconnect"));
    if (xcb.connect == nullptr || xcb.has_error == nullptr || xcb.disconnect == nullptr) {
      library_free(library);
      return nullptr;
    }
    return &xcb;
  }();
  return loaded;
}

std::string_view environment(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

bool x11Reachable() {
  if (environment("DISPLAY").empty())
    return false;
  // The check leaves the caller's last-error word as it found it.
  LastErrorKeeper keep;
  const XcbLibrary *xcb = xcbLibrary();
  if (xcb == nullptr)
    return false;
  // xcb_connect reads DISPLAY and the authority file as Qt's X11 platform
  // does; a refused or unauthorised connection has an error set.
  xcb_connection_t *connection = xcb->connect(nullptr, nullptr);
  const bool reachable = xcb->has_error(connection) == 0;
  xcb->disconnect(connection);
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
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

bool folderHasWaylandPlugin(const std::string &folder) {
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return false;
  bool found = false;
  while (const dirent *entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.substr(0, 11) == "libqwayland" && name.size() > 3 && name.substr(name.size() - 3) == ".so") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Whether Qt has a Wayland platform plugin in a folder it searches: those
// QT_QPA_PLATFORM_PLUGIN_PATH lists, "platforms" below those QT_PLUGIN_PATH
// lists, and its own. Without one, Qt ends the process at a compositor.
bool waylandPluginPresent() {
  auto anyIn = [](std::string_view list, const char *below) {
    while (!list.empty()) {
      std::size_t end = list.find(':');
      std::string_view folder = list.substr(0, end);
      if (!folder.empty() && folderHasWaylandPlugin(std::string(folder) + below))
        return true;
      if (end == std::string_view::npos)
        break;
      list.remove_prefix(end + 1);
    }
    return false;
  };
  return anyIn(environment("QT_QPA_PLATFORM_PLUGIN_PATH"), "") ||
         anyIn(environment("QT_PLUGIN_PATH"), "/platforms") ||
         folderHasWaylandPlugin(TAVRO_QT_PLATFORM_PLUGINS);
}

bool waylandWorks() { return waylandPluginPresent() && waylandReachable(); }

// Whether one of Qt's platform names can show windows; "name:options" as Qt
// reads it.
bool platformWorks(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find(':'));
  if (name == "xcb")
    return x11Reachable();
  if (name.substr(0, 7) == "wayland")
    return waylandWorks();
  for (std::string_view own :
       {"offscreen", "minimal", "minimalegl", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"})
    if (name == own)
      return true;
  return false;
}

} // namespace

bool has_display() noexcept {
  std::string_view list = environment("QT_QPA_PLATFORM");
  // Qt's own choice: Wayland first in a Wayland session, then X11.
  if (list.empty())
    return (environment("XDG_SESSION_TYPE") == "wayland" && waylandWorks()) || x11Reachable();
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

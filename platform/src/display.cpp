// The display check: a connection to each X server or Wayland compositor
// the environment names, in turn until one answers, made and closed before
// Qt starts. libxcb is loaded by the first check that asks the X server, so
// that the programs that never show a window do not load it and the
// libraries under it. libxcb and Qt's Wayland platform wait for the
// display's replies without a time limit, so the display is first asked on a
// socket of the check's own, with a deadline.
#include "tavro/platform/display.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/unique_fd.h"
#include "wayland_reply.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long an X server may take to answer the start of a connection, and a
// Wayland compositor a round trip, connection included: one that accepts and
// does not answer by then (a stalled forwarded display, a hung compositor)
// counts as unreachable.
constexpr std::chrono::milliseconds kAnswerWait{3000};

// The four entry points of libxcb the check calls.
struct XcbLibrary {
  decltype(&::xcb_parse_display) parse_display;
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
    xcb.parse_display =
        reinterpret_cast<decltype(xcb.parse_display)>(library_symbol(library, "xcb_parse_display"));
    xcb.connect = reinterpret_cast<decltype(xcb.connect)>(library_symbol(library, "xcb_connect"));
    xcb.has_error =
        reinterpret_cast<decltype(xcb.has_error)>(library_symbol(library, "xcb_connection_has_error"));
    xcb.disconnect = reinterpret_cast<decltype(xcb.disconnect)>(library_symbol(library, "xcb_disconnect"));
    if (xcb.parse_display == nullptr || xcb.connect == nullptr || xcb.has_error == nullptr ||
        xcb.disconnect == nullptr) {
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

// Waits until fd has one of the events or the deadline has passed; true for
// the event (or an error or hang-up, which the next call on fd reports).
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0)
      return true;
    if (n < 0 && errno != EINTR)
      return false;
  }
}

// A stream socket connected to the address by the deadline, else none.
UniqueFd connectBy(int family, const sockaddr *address, socklen_t size, Clock::time_point deadline) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd)
    return fd;
  if (::connect(fd.get(), address, size) != 0) {
    int error = errno;
    socklen_t length = sizeof error;
    if (error != EINPROGRESS || !waitFor(fd.get(), POLLOUT, deadline) ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return UniqueFd();
  }
  return fd;
}

// The Unix socket at path.
UniqueFd connectLocal(const std::string &path, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return UniqueFd();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return connectBy(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), sizeof address, deadline);
}

// The X server's local sockets for display number n: the abstract one, then
// the file.
UniqueFd connectUnix(int n, Clock::time_point deadline) {
  std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  std::memcpy(abstract.sun_path + 1, path.data(), path.size());
  UniqueFd fd =
      connectBy(AF_UNIX, reinterpret_cast<const sockaddr *>(&abstract),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()), deadline);
  return fd ? std::move(fd) : connectLocal(path, deadline);
}

// The X server's TCP port 6000 + n on host (a name or an address, an IPv6
// address also in brackets), trying each address the host has.
UniqueFd connectTcp(std::string host, int family, int n, Clock::time_point deadline) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(6000 + n).c_str(), &hints, &found) != 0)
    return UniqueFd();
  UniqueFd fd;
  for (addrinfo *a = found; a != nullptr && !fd; a = a->ai_next)
    fd = connectBy(a->ai_family, a->ai_addr, a->ai_addrlen, deadline);
  ::freeaddrinfo(found);
  return fd;
}

// A connection to the X server that DISPLAY names, reached as libxcb reaches
// it: "[protocol/]host:n[.screen]", where an empty host or "unix" is the
// local socket (an empty host without a protocol then TCP on localhost),
// another host TCP, and a DISPLAY that begins with '/' the socket at that
// path. None when none is reached by the deadline.
UniqueFd connectXServer(const XcbLibrary &xcb, const std::string &display, Clock::time_point deadline) {
  if (display.front() == '/')
    return connectLocal(display, deadline);
  char *parsedHost = nullptr;
  int n = 0;
  int screen = 0;
  if (xcb.parse_display(display.c_str(), &parsedHost, &n, &screen) == 0)
    return UniqueFd();
  std::string host(parsedHost != nullptr ? parsedHost : "");
  std::free(parsedHost);
  std::size_t slash = display.find('/');
  std::string protocol = slash != std::string::npos ? display.substr(0, slash) : std::string();
  if (protocol == "unix" || (protocol.empty() && host == "unix"))
    return connectUnix(n, deadline);
  if (protocol.empty() && host.empty()) {
    UniqueFd fd = connectUnix(n, deadline);
    return fd ? std::move(fd) : connectTcp("localhost", AF_UNSPEC, n, deadline);
  }
  if (protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6")
    return connectTcp(host,
                      protocol == "inet"    ? AF_INET
                      : protocol == "inet6" ? AF_INET6
                                            : AF_UNSPEC,
                      n, deadline);
  return UniqueFd(); // a protocol libxcb does not have
}

// Whether the X server on fd answers the start of a connection (its byte
// order and protocol version, no authorisation) by the deadline: any reply
// counts, a refusal or a request to authenticate as well as an acceptance.
bool answersSetup(int fd, Clock::time_point deadline) {
  static const unsigned char kSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (::send(fd, kSetup, sizeof kSetup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kSetup))
    return false;
  unsigned char header[8];
  std::size_t got = 0;
  while (got < sizeof header) {
    if (!waitFor(fd, POLLIN, deadline))
      return false;
    ssize_t n = ::recv(fd, header + got, sizeof header - got, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      return false;
    if (n > 0)
      got += static_cast<std::size_t>(n);
  }
  return header[0] <= 2; // failed, success or authenticate
}

bool x11Reachable() {
  std::string_view display = environment("DISPLAY");
  if (display.empty())
    return false;
  // The check leaves the caller's last-error word as it found it.
  LastErrorKeeper keep;
  const XcbLibrary *xcb = xcbLibrary();
  if (xcb == nullptr)
    return false;
  {
    const Clock::time_point deadline = Clock::now() + kAnswerWait;
    UniqueFd probe = connectXServer(*xcb, std::string(display), deadline);
    if (!probe || !answersSetup(probe.get(), deadline))
      return false;
  }
  // The server answers: xcb_connect reads DISPLAY and the authority file as
  // Qt's X11 platform does; a refused or unauthorised connection has an
  // error set.
  xcb_connection_t *connection = xcb->connect(nullptr, nullptr);
  const bool reachable = xcb->has_error(connection) == 0;
  xcb->disconnect(connection);
  return reachable;
}

// Whether the compositor on fd answers a round trip (wayland_reply.h) by
// the deadline.
bool answersRoundTrip(int fd, Clock::time_point deadline) {
  unsigned char sync[kWaylandSyncSize];
  wayland_sync_request(sync);
  if (::send(fd, sync, sizeof sync, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof sync))
    return false;
  // A message passed over leaves the buffer once whole; one that does not
  // fit is no Wayland message (the reader says so).
  unsigned char buffer[kWaylandMaxMessage];
  std::size_t have = 0;
  while (true) {
    if (!waitFor(fd, POLLIN, deadline))
      return false;
    ssize_t n = ::recv(fd, buffer + have, sizeof buffer - have, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      return false;
    if (n < 0)
      continue;
    have += static_cast<std::size_t>(n);
    WaylandReading reading = wayland_read_answer(buffer, have);
    if (reading.answer != WaylandAnswer::kMore)
      return reading.answer == WaylandAnswer::kAnswered;
    std::memmove(buffer, buffer + reading.used, have - reading.used);
    have -= reading.used;
  }
}

// The compositor's socket as libwayland finds it: WAYLAND_DISPLAY, else
// "wayland-0".
std::string compositorName() {
  std::string_view name = environment("WAYLAND_DISPLAY");
  return name.empty() ? std::string("wayland-0") : std::string(name);
}

bool waylandReachable() {
  const std::string name = compositorName();
  std::string path = name;
  if (name.front() != '/') {
    std::string_view runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty())
      return false;
    path = std::string(runtime) + "/" + path;
  }
  // The check leaves the caller's last-error word as it found it.
  LastErrorKeeper keep;
  const Clock::time_point deadline = Clock::now() + kAnswerWait;
  UniqueFd fd = connectLocal(path, deadline);
  return fd && answersRoundTrip(fd.get(), deadline);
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

// The display an entry of Qt's platform list shows on, as messages name it.
std::string displayOf(std::string_view name) {
  if (name == "xcb")
    return "the X server " + std::string(environment("DISPLAY"));
  if (name.substr(0, 7) == "wayland")
    return "the Wayland compositor " + compositorName();
  return "the platform " + std::string(name);
}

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

DisplayChoice choiceOf(std::string_view entry) {
  return {std::string(entry), displayOf(entry.substr(0, entry.find(':')))};
}

} // namespace

DisplayChoice choose_display() {
  std::string_view list = environment("QT_QPA_PLATFORM");
  if (list.empty()) {
    // A compositor is asked first wherever one is named, whatever the
    // session's type says (one started from a console has "tty"); only an
    // X11 session asks its X server first.
    const std::string_view session = environment("XDG_SESSION_TYPE");
    const bool compositorNamed = !environment("WAYLAND_DISPLAY").empty() || session == "wayland";
    const bool x11First = session == "x11";
    if (x11First && x11Reachable())
      return choiceOf("xcb");
    if (compositorNamed && waylandWorks())
      return choiceOf("wayland");
    if (!x11First && x11Reachable())
      return choiceOf("xcb");
    return {};
  }
  // The entries in order, as Qt would try them.
  while (!list.empty()) {
    std::size_t end = list.find(';');
    std::string_view entry = list.substr(0, end);
    if (!entry.empty() && platformWorks(entry))
      return choiceOf(entry);
    if (end == std::string_view::npos)
      break;
    list.remove_prefix(end + 1);
  }
  return {};
}

} // namespace platform

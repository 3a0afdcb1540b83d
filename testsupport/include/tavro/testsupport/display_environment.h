// The variables that name a display, set for a scope: those a case names
// take its values, the others are cleared; all are put back afterwards. And
// displays that do not answer: an X display nobody serves, one that never
// replies, and a Wayland compositor that never replies.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class DisplayEnvironment {
public:
  static constexpr const char *kNames[] = {"DISPLAY",         "WAYLAND_DISPLAY",
                                           "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                           "QT_PLUGIN_PATH",  "QT_QPA_PLATFORM_PLUGIN_PATH"};

  explicit DisplayEnvironment(const std::map<std::string, std::string> &values) {
    for (const char *name : kNames) {
      const char *old = std::getenv(name);
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      auto value = values.find(name);
      if (value != values.end())
        ::setenv(name, value->second.c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  ~DisplayEnvironment() {
    for (const auto &[name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  DisplayEnvironment(const DisplayEnvironment &) = delete;
  DisplayEnvironment &operator=(const DisplayEnvironment &) = delete;

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Whether Qt has its Wayland platform plugin (Debian's qt6-wayland) in its
// own plugin folder: without it Qt never connects to a compositor.
inline bool qt_wayland_plugin_installed() {
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(TAVRO_QT_PLATFORM_PLUGINS, error))
    if (entry.path().filename().string().rfind("libqwayland", 0) == 0)
      return true;
  return false;
}

// A display number no X server listens on: ":97" unless its socket is
// there.
inline std::string unreachable_x_display() {
  for (int n = 97; n < 200; ++n)
    if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
      return ":" + std::to_string(n);
  return ":199";
}

// An X display that accepts connections and never answers, as a stalled
// forwarded display does: a listener on 127.0.0.1 at port 6000 + N for the
// first free N from 300, whose connections the system completes and nobody
// ever answers. display() is "127.0.0.1:N", empty when no port was free.
class SilentXDisplay {
public:
  SilentXDisplay() {
    for (int n = 300; n < 400 && fd_ < 0; ++n) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
          ::listen(fd, SOMAXCONN) == 0) {
        fd_ = fd;
        display_ = "127.0.0.1:" + std::to_string(n);
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  ~SilentXDisplay() {
    for (int fd : accepted_)
      ::close(fd);
    if (fd_ >= 0)
      ::close(fd_);
  }
  SilentXDisplay(const SilentXDisplay &) = delete;
  SilentXDisplay &operator=(const SilentXDisplay &) = delete;

  const std::string &display() const { return display_; }

  // Takes the connections made since the last call (kept open, never
  // answered); how many there were.
  std::size_t acceptWaiting() {
    std::size_t n = 0;
    for (int fd; fd_ >= 0 && (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n)
      accepted_.push_back(fd);
    return n;
  }

private:
  int fd_ = -1;
  std::string display_;
  std::vector<int> accepted_;
};

// A Wayland compositor that accepts connections and never answers, as a hung
// one does: a Unix socket listening at path, removed with the object.
// display() is the value for WAYLAND_DISPLAY (the path), empty when the
// socket could not be made (a path too long for a socket address).
class SilentCompositor {
public:
  explicit SilentCompositor(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
      return;
    path.copy(address.sun_path, path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(fd, SOMAXCONN) == 0) {
      fd_ = fd;
      display_ = path;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  ~SilentCompositor() {
    for (int fd : accepted_)
      ::close(fd);
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(display_.c_str());
    }
  }
  SilentCompositor(const SilentCompositor &) = delete;
  SilentCompositor &operator=(const SilentCompositor &) = delete;

  const std::string &display() const { return display_; }

  // Takes the connections made since the last call (kept open, never
  // answered); how many there were.
  std::size_t acceptWaiting() {
    std::size_t n = 0;
    for (int fd; fd_ >= 0 && (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n)
      accepted_.push_back(fd);
    return n;
  }

private:
  int fd_ = -1;
  std::string display_;
  std::vector<int> accepted_;
};

} // namespace testsupport

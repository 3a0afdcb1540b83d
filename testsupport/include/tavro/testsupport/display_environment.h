// The variables that name a display, set for a scope: those a case names
// take its values, the others are cleared; all are put back afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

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

// A display number no X server listens on: ":97" unless its socket is
// there.
inline std::string unreachable_x_display() {
  for (int n = 97; n < 200; ++n)
    if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
      return ":" + std::to_string(n);
  return ":199";
}

} // namespace testsupport

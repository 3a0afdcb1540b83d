// Environment variables set for a scope, then put back as they were
// (standard library only).
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnvironment {
public:
  explicit ScopedEnvironment(const std::map<std::string, std::string> &values) {
    for (const auto &[name, value] : values) {
      // The old value is copied into saved_ before setenv runs, because the pointer getenv returns
      // may be invalidated by a later setenv.
      const char *old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto &[name, old] : saved_) {
      // A name that was unset before construction is removed again rather than set to "", so its
      // absence is restored too.
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // A copy would restore the same names a second time when it was destroyed.
  ScopedEnvironment(const ScopedEnvironment &) = delete;
  ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace testsupport

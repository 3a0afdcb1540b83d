// The calling thread's last-error word, one per thread for the whole process.
// It lives in libtavro_platform.so so that every library of the process reads
// the value another one left.
#pragma once

#include <cstdint>

#include "tavro/platform/export.h"

namespace platform {

TAVRO_PLATFORM_API std::uint32_t get_last_error() noexcept;
TAVRO_PLATFORM_API void set_last_error(std::uint32_t value) noexcept;

// Keeps the last-error word of the current thread unchanged over a scope.
class LastErrorKeeper {
public:
  LastErrorKeeper() noexcept : saved_(get_last_error()) {}
  ~LastErrorKeeper() { set_last_error(saved_); }
  LastErrorKeeper(const LastErrorKeeper &) = delete;
  LastErrorKeeper &operator=(const LastErrorKeeper &) = delete;

private:
  std::uint32_t saved_;
};

} // namespace platform

// The per-thread last-error word.
#include "tavro/platform/last_error.h"

namespace platform {
namespace {
thread_local std::uint32_t t_last_error = 0;
}

std::uint32_t get_last_error() noexcept { return t_last_error; }
void set_last_error(std::uint32_t value) noexcept { t_last_error = value; }

} // namespace platform

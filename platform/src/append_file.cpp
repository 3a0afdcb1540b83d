// Appending to log files.
#include "tavro/platform/append_file.h"

#include <cstring>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/platform/write_all.h"

#include "regular_file.h"

namespace platform {

// Opens path for appending, creating it with mode when absent, and writes all n bytes. Any failure
// sets the last error and returns false, with a reason in why when why is given. Null data is
// allowed only with an n of 0.
bool append_to_file(const char *path, const void *data, std::size_t n, unsigned mode,
                    std::string *why) noexcept {
  if (path == nullptr || (data == nullptr && n != 0)) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  std::uint32_t error = 0;
  // UniqueFd closes the descriptor on every return.
  UniqueFd fd(open_outside_fd(path, kFileAppend, FileCreation::kOpenAlways, mode, &error, why));
  if (!fd) {
    set_last_error(error);
    return false;
  }
  if (int e = write_all(fd.get(), data, n); e != 0) {
    set_last_error(error_from_errno(e));
    if (why != nullptr) {
      // Building the reason may throw. The exception is dropped, since the error code is already
      // set and the function is noexcept.
      try {
        *why = std::string("cannot be written: ") + std::strerror(e);
      } catch (...) {
      }
    }
    return false;
  }
  return true;
}

} // namespace platform

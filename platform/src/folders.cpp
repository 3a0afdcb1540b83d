// Well-known folders.
#include "tavro/platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"

namespace platform {

std::string user_data_folder() {
  const char *xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/')
    return xdg;
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return std::string(home) + "/.local/share";
  struct passwd pw {};
  struct passwd *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && pw.pw_dir != nullptr)
    return std::string(pw.pw_dir) + "/.local/share";
  return "/nonexistent/.local/share";
}

bool make_folders(const std::string &path, unsigned mode) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return true;
    set_last_error(kErrorPathNotFound);
    return false;
  }
  if (errno != ENOENT) {
    set_last_error_from_errno();
    return false;
  }
  try {
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash), mode))
      return false;
  } catch (...) {
    set_last_error(kErrorNotEnoughMemory);
    return false;
  }
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
    return true;
  set_last_error_from_errno();
  return false;
}

} // namespace platform

// Well-known folders.
#include "tavro/platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"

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

namespace {

thread_local std::string t_runtime_folder_error;

bool refuse_runtime_folder(std::uint32_t error, const std::string &path, const std::string &why) {
  set_last_error(error);
  try {
    t_runtime_folder_error = "the runtime folder " + escape_controls(path) + " " + why;
  } catch (...) {
    t_runtime_folder_error.clear();
  }
  return false;
}

} // namespace

bool private_folder(const std::string &path, PrivateFolderMode mode) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    // A missing parent is "path not found", as callers expect.
    if (errno == ENOENT)
      set_last_error(kErrorPathNotFound);
    else
      set_last_error_from_errno();
    return false;
  }
  // What lives here is the user's alone: a folder someone else owns or a
  // link to one would hand it to that user.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    set_last_error_from_errno();
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  if ((st.st_mode & 077) == 0)
    return true;
  if (mode == PrivateFolderMode::kRefuse) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  if (::chmod(path.c_str(), 0700) != 0) {
    set_last_error_from_errno();
    return false;
  }
  return true;
}

bool runtime_folder(std::string &out) {
  t_runtime_folder_error.clear();
  const char *xdg = std::getenv("XDG_RUNTIME_DIR");
  const char *tmp = std::getenv("TMPDIR");
  std::string path;
  if (xdg != nullptr && xdg[0] == '/')
    path = std::string(xdg) + "/tavro";
  else if (::geteuid() == 0)
    path = "/run/tavro";
  else
    path =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tavro-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return refuse_runtime_folder(error_from_errno(errno), path,
                                 std::string("cannot be made: ") + std::strerror(errno));
  // Locks and sockets of the user live here: a folder someone else owns or
  // a link to one would hand them to that user, so it is never used.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return refuse_runtime_folder(error_from_errno(errno), path,
                                 std::string("cannot be examined: ") + std::strerror(errno));
  const std::string remedy = "; remove it, or set XDG_RUNTIME_DIR to a folder of your own";
  if (S_ISLNK(st.st_mode))
    return refuse_runtime_folder(kErrorAccessDenied, path, "is a symbolic link" + remedy);
  if (!S_ISDIR(st.st_mode))
    return refuse_runtime_folder(kErrorAccessDenied, path, "is not a folder" + remedy);
  if (st.st_uid != ::geteuid())
    return refuse_runtime_folder(kErrorAccessDenied, path,
                                 "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                                     std::to_string(::geteuid()) + ")" + remedy);
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    return refuse_runtime_folder(error_from_errno(errno), path,
                                 std::string("cannot be made private: ") + std::strerror(errno));
  out = std::move(path);
  return true;
}

std::string runtime_folder_error_text() { return t_runtime_folder_error; }

} // namespace platform

// Well-known folders.
#include "tavro/platform/folders.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"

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
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST)
      return true;
    set_last_error_from_errno();
    return false;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  bool ok = fd && ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0;
  if (!ok)
    set_last_error_from_errno();
  return ok;
}

namespace {

// Where making a folder of the user's own stopped.
enum class FolderFault {
  kNone,
  kCannotMake,
  kCannotExamine,
  kLink,
  kNotFolder,
  kForeignOwner,
  kNotPrivate,
  kCannotRepair,
};

// The outcome of own_folder: the last-error word to give and the reason,
// with the errno of a failed call and the owner of another user's folder
// for the text.
struct FolderCheck {
  FolderFault fault = FolderFault::kNone;
  std::uint32_t error = kErrorSuccess;
  int errno_value = 0;
  uid_t owner = 0;
};

FolderCheck folder_call_failed(FolderFault fault) noexcept {
  return {fault, error_from_errno(errno), errno, 0};
}

FolderCheck folder_refused(FolderFault fault, uid_t owner = 0) noexcept {
  return {fault, kErrorAccessDenied, 0, owner};
}

// Makes path with mode 0700 when it is missing and checks that it is the
// user's alone. What lives there is the user's: a folder someone else owns
// or a link to one would hand it to that user, so neither is ever used.
// Access for group or others is taken away (kRepair) or refused (kRefuse).
FolderCheck own_folder(const std::string &path, PrivateFolderMode mode) noexcept {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return folder_call_failed(FolderFault::kCannotMake);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return folder_call_failed(FolderFault::kCannotExamine);
  if (S_ISLNK(st.st_mode))
    return folder_refused(FolderFault::kLink);
  if (!S_ISDIR(st.st_mode))
    return folder_refused(FolderFault::kNotFolder);
  if (st.st_uid != ::geteuid())
    return folder_refused(FolderFault::kForeignOwner, st.st_uid);
  if ((st.st_mode & 077) == 0)
    return {};
  if (mode == PrivateFolderMode::kRefuse)
    return folder_refused(FolderFault::kNotPrivate);
  if (::chmod(path.c_str(), 0700) != 0)
    return folder_call_failed(FolderFault::kCannotRepair);
  return {};
}

// Why own_folder refused, as it follows the folder's name in a message.
std::string folder_fault_text(const FolderCheck &check) {
  switch (check.fault) {
  case FolderFault::kCannotMake:
    return std::string("cannot be made: ") + std::strerror(check.errno_value);
  case FolderFault::kCannotExamine:
    return std::string("cannot be examined: ") + std::strerror(check.errno_value);
  case FolderFault::kLink:
    return "is a symbolic link";
  case FolderFault::kNotFolder:
    return "is not a folder";
  case FolderFault::kForeignOwner:
    return "belongs to user " + std::to_string(check.owner) + ", not to this user (" +
           std::to_string(::geteuid()) + ")";
  case FolderFault::kCannotRepair:
    return std::string("cannot be made private: ") + std::strerror(check.errno_value);
  case FolderFault::kNotPrivate: // the runtime folder is repaired, never refused for it
  case FolderFault::kNone:
    break;
  }
  return "";
}

// A link, a file or another user's folder in its place is something the
// user can remove.
bool user_can_remove(FolderFault fault) {
  return fault == FolderFault::kLink || fault == FolderFault::kNotFolder ||
         fault == FolderFault::kForeignOwner;
}

thread_local std::string t_runtime_folder_error;

} // namespace

bool private_folder(const std::string &path, PrivateFolderMode mode) {
  FolderCheck check = own_folder(path, mode);
  if (check.fault == FolderFault::kNone)
    return true;
  // A missing parent is "path not found", as callers expect.
  if (check.fault == FolderFault::kCannotMake && check.errno_value == ENOENT)
    set_last_error(kErrorPathNotFound);
  else
    set_last_error(check.error);
  return false;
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
  // Locks and sockets of the user live here.
  FolderCheck check = own_folder(path, PrivateFolderMode::kRepair);
  if (check.fault == FolderFault::kNone) {
    out = std::move(path);
    return true;
  }
  set_last_error(check.error);
  try {
    t_runtime_folder_error = "the runtime folder " + escape_controls(path) + " " + folder_fault_text(check);
    if (user_can_remove(check.fault))
      t_runtime_folder_error += "; remove it, or set XDG_RUNTIME_DIR to a folder of your own";
  } catch (...) {
    t_runtime_folder_error.clear();
  }
  return false;
}

std::string runtime_folder_error_text() { return t_runtime_folder_error; }

} // namespace platform

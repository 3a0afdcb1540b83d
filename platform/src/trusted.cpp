// The trusted-code helper: folders and files checked from a base folder down
// on descriptors, and libraries loaded from the descriptor that was checked.
#include "tavro/platform/trusted.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"

#include "trusted_names.h"

namespace platform {

struct TrustedCode {
  UniqueFd fd; // the checked descriptor, at the number load_path names
  std::string load_path;
};

namespace {

bool fail(TrustFailure *failure, std::uint32_t error, const std::string &path, const std::string &why) {
  set_last_error(error);
  if (failure != nullptr) {
    failure->error = error;
    try {
      failure->message = escape_controls(path) + " " + why;
    } catch (...) {
      failure->message.clear();
    }
  }
  return false;
}

std::string owner_text(uid_t uid) {
  return "is owned by user " + std::to_string(uid) + ", not by root or this user";
}

// Whether the opened entry may be trusted: of the kind asked, owned by root
// or the effective user, and writable by nobody else.
bool check_opened(int fd, const std::string &shown, bool folder, TrustFailure *failure) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fail(failure, error_from_errno(errno), shown,
                std::string("cannot be examined: ") + std::strerror(errno));
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return fail(failure, kErrorAccessDenied, shown, folder ? "is not a folder" : "is not a regular file");
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return fail(failure, kErrorAccessDenied, shown, owner_text(st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(failure, kErrorAccessDenied, shown, "is writable by group or others");
  return true;
}

// Opens one entry below dir (the base itself when dir is AT_FDCWD) without
// following a link, and checks it. The entry is looked at before it is
// opened, so that a pipe or device is never opened and the message says
// what it is; the descriptor is then checked again, as the entry may have
// been swapped meanwhile.
int open_checked(int dir, const char *name, const std::string &shown, bool folder, bool last_is_file_missing,
                 TrustFailure *failure) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      fail(failure, last_is_file_missing ? kErrorFileNotFound : kErrorPathNotFound, shown, "does not exist");
    else
      fail(failure, error_from_errno(errno), shown,
           std::string("cannot be examined: ") + std::strerror(errno));
    return -1;
  }
  if (S_ISLNK(st.st_mode)) {
    fail(failure, kErrorAccessDenied, shown, "is a symbolic link");
    return -1;
  }
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    fail(failure, kErrorAccessDenied, shown, folder ? "is not a folder" : "is not a regular file");
    return -1;
  }
  int flags = folder ? O_PATH | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    fail(failure, errno == ELOOP ? kErrorAccessDenied : error_from_errno(errno), shown,
         std::string("cannot be opened: ") + std::strerror(errno));
    return -1;
  }
  if (!check_opened(fd.get(), shown, folder, failure))
    return -1;
  // Regular files ignore the flag; cleared so that the descriptor behaves
  // like any other.
  if (!folder)
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

bool below(const std::string &path, const std::string &base) {
  if (path == base)
    return true;
  if (base == "/")
    return true;
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

int open_trusted(const std::string &base, const std::string &path, TrustedKind kind, TrustFailure *failure) {
  if (!is_normalised_path(base)) {
    fail(failure, kErrorInvalidParameter, base, "is not an absolute path without empty, '.' or '..' parts");
    return -1;
  }
  if (!is_normalised_path(path)) {
    fail(failure, kErrorInvalidParameter, path, "is not an absolute path without empty, '.' or '..' parts");
    return -1;
  }
  if (!below(path, base)) {
    fail(failure, kErrorInvalidParameter, path, "is not below " + escape_controls(base));
    return -1;
  }
  bool path_is_base = path == base;
  if (path_is_base && kind == TrustedKind::kFile) {
    fail(failure, kErrorAccessDenied, path, "is not a regular file");
    return -1;
  }
  UniqueFd dir(open_checked(AT_FDCWD, base.c_str(), base, true, false, failure));
  if (!dir || path_is_base)
    return dir.release();
  // Every part below the base, each opened from the folder above it.
  std::size_t start = base == "/" ? 1 : base.size() + 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    bool last = slash == std::string::npos;
    std::string name = path.substr(start, last ? std::string::npos : slash - start);
    std::string shown = last ? path : path.substr(0, slash);
    bool folder = !last || kind == TrustedKind::kFolder;
    UniqueFd next(open_checked(dir.get(), name.c_str(), shown, folder, last && !folder, failure));
    if (!next || last)
      return next.release();
    dir = std::move(next);
    start = slash + 1;
  }
}

// --- names of checked library files ------------------------------------------

// The checked path of each load path handed out, for library_path_of.
std::mutex g_names_lock;
std::map<std::string, std::string> *g_checked_paths = nullptr; // never freed

std::string load_path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the loaded object h was mapped from the file st describes: the
// mapping that holds its dynamic section names the file's device and inode.
bool loaded_from(void *h, const struct stat &st) {
  struct link_map *map = nullptr;
  if (::dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr)
    return false;
  auto address = reinterpret_cast<std::uintptr_t>(map->l_ld);
  std::FILE *maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr)
    return false;
  bool same = false;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    std::uintptr_t from = 0, to = 0;
    unsigned long long offset = 0, inode = 0;
    unsigned major_number = 0, minor_number = 0;
    char perms[8];
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %x:%x %llu", &from, &to, perms, &offset,
                    &major_number, &minor_number, &inode) != 7)
      continue;
    if (address < from || address >= to)
      continue;
    same = major_number == major(st.st_dev) && minor_number == minor(st.st_dev) && inode == st.st_ino;
    break;
  }
  std::fclose(maps);
  return same;
}

// Whether the load path of descriptor number fd, which holds the file st
// describes, is free for it: no loaded object carries that name, or the
// object that does was mapped from that very file (the loader then hands
// back the object that was checked).
bool load_name_free(int fd, const struct stat &st) {
  void *h = ::dlopen(load_path_of(fd).c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr)
    return true;
  bool same = loaded_from(h, st);
  ::dlclose(h);
  return same;
}

// Moves fd to a number whose load path no loaded object carries for another
// file. The loader takes an object whose name matches the path it is given
// without opening the file, so the name of a library that was loaded from a
// descriptor and never unloaded must not be handed out for another file.
// Numbers are tried upwards from fd, each a duplicate that is closed again
// when its name is taken, so the search holds one extra descriptor at most
// and ends only at a free name or at the process's descriptor limit. The
// new descriptor (fd is then closed), or -1 with errno set and fd closed.
int unique_load_number(UniqueFd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return -1;
  if (load_name_free(fd.get(), st))
    return fd.release();
  int next_try = fd.get() + 1;
  while (true) {
    UniqueFd candidate(::fcntl(fd.get(), F_DUPFD_CLOEXEC, next_try));
    if (!candidate) {
      // Past the descriptor limit (EINVAL) or out of descriptors: no name
      // of its own can be given.
      if (errno == EINVAL)
        errno = EMFILE;
      return -1;
    }
    if (load_name_free(candidate.get(), st))
      return candidate.release();
    next_try = candidate.get() + 1;
  }
}

} // namespace

std::string install_root() {
  const char *root = std::getenv("TAVRO_INSTALL_ROOT");
  if (root != nullptr && is_normalised_path(root))
    return root;
  return TAVRO_DEFAULT_INSTALL_ROOT;
}

bool is_normalised_path(std::string_view path) noexcept {
  if (path.empty() || path[0] != '/')
    return false;
  if (path == "/")
    return true;
  path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (slash == std::string_view::npos)
      return true;
    path.remove_prefix(slash + 1);
  }
}

int trusted_open(const std::string &base, const std::string &path, TrustedKind kind,
                 TrustFailure *failure) noexcept {
  try {
    return open_trusted(base, path, kind, failure);
  } catch (...) {
    set_last_error(kErrorNotEnoughMemory);
    if (failure != nullptr)
      failure->error = kErrorNotEnoughMemory;
    return -1;
  }
}

TrustedCode *trusted_code_open(const std::string &base, const std::string &path,
                               TrustFailure *failure) noexcept {
  try {
    UniqueFd fd(open_trusted(base, path, TrustedKind::kFile, failure));
    if (!fd)
      return nullptr;
    std::lock_guard<std::mutex> g(g_names_lock);
    fd = UniqueFd(unique_load_number(std::move(fd)));
    if (!fd) {
      fail(failure, error_from_errno(errno), path,
           std::string("cannot be given a load name of its own: ") + std::strerror(errno));
      return nullptr;
    }
    std::string load_path = load_path_of(fd.get());
    auto *code = new TrustedCode{std::move(fd), std::move(load_path)};
    if (g_checked_paths == nullptr)
      g_checked_paths = new std::map<std::string, std::string>;
    (*g_checked_paths)[code->load_path] = path;
    return code;
  } catch (...) {
    set_last_error(kErrorNotEnoughMemory);
    if (failure != nullptr)
      failure->error = kErrorNotEnoughMemory;
    return nullptr;
  }
}

const char *trusted_code_load_path(const TrustedCode *code) noexcept {
  return code != nullptr ? code->load_path.c_str() : "";
}

void trusted_code_close(TrustedCode *code) noexcept { delete code; }

Library *trusted_library_load(const std::string &base, const std::string &path,
                              TrustFailure *failure) noexcept {
  TrustedCode *code = trusted_code_open(base, path, failure);
  if (code == nullptr)
    return nullptr;
  Library *library = library_load(code->load_path.c_str());
  if (library == nullptr)
    fail(failure, get_last_error(), path, std::string("cannot be loaded: ") + library_error_text());
  trusted_code_close(code);
  return library;
}

bool checked_path_of_load_path(const char *load_path, std::string &out) {
  std::lock_guard<std::mutex> g(g_names_lock);
  if (g_checked_paths == nullptr)
    return false;
  auto it = g_checked_paths->find(load_path);
  if (it == g_checked_paths->end())
    return false;
  out = it->second;
  return true;
}

} // namespace platform

// The install root and the check of paths of code.
#include "tavro/sapi/code_paths.h"

#include <sys/stat.h>

#include <cstdlib>

std::string installRoot() {
  const char *root = std::getenv("TAVRO_INSTALL_ROOT");
  if (root != nullptr && isNormalisedPath(root))
    return root;
  return TAVRO_DEFAULT_INSTALL_ROOT;
}

bool isNormalisedPath(std::string_view path) {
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

namespace {

bool safeEntry(const std::string &path, PathKind kind) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return false;
  bool right_kind = kind == PathKind::kFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  return right_kind && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool isTrustedPath(const std::string &path, const std::string &base, PathKind kind) {
  if (!isNormalisedPath(path) || !isNormalisedPath(base))
    return false;
  if (path == base)
    return safeEntry(path, kind);
  std::string prefix = base == "/" ? base : base + "/";
  if (path.compare(0, prefix.size(), prefix) != 0 || !safeEntry(base, PathKind::kFolder))
    return false;
  // Every folder between base and path, then path itself.
  for (std::size_t slash = path.find('/', prefix.size()); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!safeEntry(path.substr(0, slash), PathKind::kFolder))
      return false;
  }
  return safeEntry(path, kind);
}

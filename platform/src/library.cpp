// Library loading on dlopen.
#include "tavro/platform/library.h"

#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"

namespace platform {
namespace {
thread_local char t_error_text[512];

void keep_text(const char *text) {
  std::strncpy(t_error_text, text, sizeof t_error_text - 1);
  t_error_text[sizeof t_error_text - 1] = 0;
}

void keep_dlerror() {
  const char *e = dlerror();
  keep_text(e != nullptr ? e : "");
}
} // namespace

Library *library_load(const char *absolute_path) noexcept {
  t_error_text[0] = 0;
  if (absolute_path == nullptr || absolute_path[0] != '/') {
    keep_text("the path is not absolute");
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  struct stat st {};
  if (::stat(absolute_path, &st) != 0) {
    keep_text("no such file");
    set_last_error(kErrorModNotFound);
    return nullptr;
  }
  void *h = dlopen(absolute_path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    keep_dlerror();
    set_last_error(kErrorBadFormat);
    return nullptr;
  }
  return static_cast<Library *>(h);
}

void *library_symbol(Library *library, const char *name) noexcept {
  if (library == nullptr || name == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  dlerror();
  void *p = dlsym(library, name);
  if (p == nullptr) {
    keep_dlerror();
    set_last_error(kErrorProcNotFound);
  }
  return p;
}

bool library_free(Library *library) noexcept {
  LastErrorKeeper keep;
  if (library == nullptr)
    return false;
  return dlclose(library) == 0;
}

const char *library_error_text() noexcept { return t_error_text; }

bool library_path_of(const void *address, char *buf, unsigned size) noexcept {
  Dl_info info{};
  if (buf == nullptr || size == 0 || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return false;
  if (std::strlen(info.dli_fname) + 1 > size)
    return false;
  std::strcpy(buf, info.dli_fname);
  return buf[0] == '/';
}

} // namespace platform

// Library loading on dlopen.
#include "tavro/platform/library.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/unique_fd.h"

#include "regular_file.h"
#include "trusted_names.h"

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

bool read_exact(int fd, void *buffer, std::size_t n, std::uint64_t at) {
  return ::pread(fd, buffer, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
}

bool cut_short(std::int64_t size, std::uint64_t needed) {
  char text[160];
  std::snprintf(text, sizeof text,
                "the file ends at byte %lld, before byte %llu that its program headers map",
                static_cast<long long>(size), static_cast<unsigned long long>(needed));
  keep_text(text);
  return false;
}

// Whether the file holds every byte its program headers map. The loader maps
// segments straight from the file, so a library cut short (a broken
// download) would fault with SIGBUS at the first touch instead of failing.
// Files that are not ELF of this process's kind are left to the loader, which
// refuses them before it maps anything.
bool segments_in_file(int fd, std::int64_t size) {
  ElfW(Ehdr) header{};
  auto n = ::pread(fd, &header, sizeof header, 0);
  if (n < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return true;
  const unsigned char native_class = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
  const unsigned char native_data = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (n >= EI_NIDENT && (header.e_ident[EI_CLASS] != native_class || header.e_ident[EI_DATA] != native_data))
    return true;
  if (n < static_cast<ssize_t>(sizeof header))
    return cut_short(size, sizeof header);
  if (header.e_phnum == 0)
    return true;
  if (header.e_phentsize != sizeof(ElfW(Phdr))) {
    keep_text("the program headers have a size of another kind of library");
    return false;
  }
  std::uint64_t table_end = header.e_phoff + static_cast<std::uint64_t>(header.e_phnum) * sizeof(ElfW(Phdr));
  if (header.e_phoff > static_cast<std::uint64_t>(size) || table_end > static_cast<std::uint64_t>(size))
    return cut_short(size, table_end);
  std::vector<ElfW(Phdr)> table(header.e_phnum);
  if (!read_exact(fd, table.data(), table.size() * sizeof(ElfW(Phdr)), header.e_phoff))
    return cut_short(size, table_end);
  for (const ElfW(Phdr) & p : table) {
    if (p.p_filesz == 0)
      continue;
    std::uint64_t end = p.p_offset + p.p_filesz;
    if (end < p.p_offset || end > static_cast<std::uint64_t>(size))
      return cut_short(size, end);
  }
  return true;
}

// Refuses a path that is not a regular file (without opening it, so a pipe
// never blocks) and a file that is shorter than its program headers say.
bool loadable_file(const char *path) {
  std::uint32_t error = 0;
  UniqueFd fd(open_regular_fd(path, &error));
  if (!fd) {
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) {
      keep_text("no such file");
      error = kErrorModNotFound;
    } else {
      keep_text(error == kErrorBadFormat ? "not a regular file" : system_error_text(error).c_str());
    }
    set_last_error(error);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd.get(), &st) == 0 && segments_in_file(fd.get(), static_cast<std::int64_t>(st.st_size));
  if (!ok)
    set_last_error(kErrorBadFormat);
  return ok;
}
} // namespace

Library *library_load(const char *absolute_path) noexcept {
  t_error_text[0] = 0;
  if (absolute_path == nullptr || absolute_path[0] != '/') {
    keep_text("the path is not absolute");
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  if (!loadable_file(absolute_path))
    return nullptr;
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
  // A library loaded from a checked descriptor is known by the path checked.
  std::string checked;
  const char *name = info.dli_fname;
  try {
    if (checked_path_of_load_path(name, checked))
      name = checked.c_str();
  } catch (...) {
    return false;
  }
  if (std::strlen(name) + 1 > size)
    return false;
  std::strcpy(buf, name);
  return buf[0] == '/';
}

} // namespace platform

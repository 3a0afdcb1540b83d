// Code and configuration a process may trust: files reached from a trusted
// base folder down without symbolic links, each folder and the file owned by
// root or by the process's effective user and writable by nobody else. The
// checked descriptor is what is then read or loaded, so nothing can be
// swapped in between.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/platform/export.h"

namespace platform {

struct Library;

// The folder installed code lies under: $TAVRO_INSTALL_ROOT when it is an
// absolute normalised path, else the build's setting (/opt/tavro).
TAVRO_PLATFORM_API std::string install_root();

// An absolute path without empty, "." or ".." parts and without a trailing
// '/' ("/" itself is one).
TAVRO_PLATFORM_API bool is_normalised_path(std::string_view path) noexcept;

// Why a path was not trusted: the system error number and a message that
// names the offending path (control characters escaped) and says why.
// kErrorInvalidParameter: the path or the base is not normalised, or the
// path is not the base or below it; kErrorPathNotFound / kErrorFileNotFound:
// a folder or the file is missing; kErrorAccessDenied: a symbolic link, an
// entry of the wrong kind, another user's entry, or one that group or
// others may write.
struct TrustFailure {
  std::uint32_t error = 0;
  std::string message;
};

enum class TrustedKind { kFile, kFolder };

// Opens path, the base itself or a path below it, checking the base and
// every folder below it down to path: each is reached with O_NOFOLLOW, is a
// folder (path of kind kFile a regular file), is owned by root or the
// effective user, and is not writable by group or others. Folders above the
// base are not checked. A pipe or device is refused before it is opened.
// Returns a descriptor the caller closes: kFile read-only, kFolder an
// O_PATH descriptor for openat and fstat. -1 on failure, with *failure
// filled (when given) and the last-error word set.
TAVRO_PLATFORM_API int trusted_open(const std::string &base, const std::string &path, TrustedKind kind,
                                    TrustFailure *failure = nullptr) noexcept;

// A library file that trusted_open accepted, held open under a path that
// names its descriptor (/proc/self/fd/N) and that no library loaded in this
// process carries for another file: any loader handed load_path() loads the
// very file that was checked. Closed with trusted_code_close once the load
// is done. library_path_of reports the checked path for a library loaded
// through it.
struct TrustedCode;

// Null on failure, as trusted_open; also when no descriptor number below
// the process's descriptor limit has a load path of its own, since the
// loader would hand back another library for a name already loaded (the
// message then says so, the error is the system's, usually
// kErrorTooManyOpenFiles). The number of libraries loaded through it is
// bounded by that limit only.
TAVRO_PLATFORM_API TrustedCode *trusted_code_open(const std::string &base, const std::string &path,
                                                  TrustFailure *failure = nullptr) noexcept;
TAVRO_PLATFORM_API const char *trusted_code_load_path(const TrustedCode *code) noexcept;
TAVRO_PLATFORM_API void trusted_code_close(TrustedCode *code) noexcept;

// Loads the library at path through trusted_code_open and library_load.
// Null on failure: a refused path with *failure filled as trusted_open
// does; a file the loader refuses with the loader's error (failure's
// message then holds the path and library_error_text()).
TAVRO_PLATFORM_API Library *trusted_library_load(const std::string &base, const std::string &path,
                                                 TrustFailure *failure = nullptr) noexcept;

} // namespace platform

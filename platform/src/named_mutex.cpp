// Named mutexes as flock-held lock files.
#include "tavro/platform/named_mutex.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "tavro/platform/errors.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"

namespace platform {

using namespace std::literals;

struct NamedMutex {
  UniqueFd fd; // its lock goes with it
};

NamedMutex *named_mutex_create(std::u16string_view name) noexcept {
  if (name.empty() || name == u"." || name == u".." ||
      name.find_first_of(u"/\0"sv) != std::u16string_view::npos) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  try {
    std::string folder;
    if (!runtime_folder(folder))
      return nullptr;
    std::string path = folder + "/" + utf16_to_utf8(name) + ".lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      set_last_error_from_errno();
      return nullptr;
    }
    // The file stays when released: removing it would let a waiter lock a
    // file that a newcomer no longer finds.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      set_last_error(errno == EWOULDBLOCK ? kErrorAlreadyExists : error_from_errno(errno));
      return nullptr;
    }
    return new NamedMutex{std::move(fd)};
  } catch (const std::bad_alloc &) {
    set_last_error(kErrorNotEnoughMemory);
    return nullptr;
  }
}

void named_mutex_close(NamedMutex *mutex) noexcept { delete mutex; }

} // namespace platform

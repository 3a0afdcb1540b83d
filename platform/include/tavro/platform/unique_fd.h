// A file descriptor with one owner: closed exactly once, when its owner
// goes or lets it go, on every path out of a function.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace platform {

// Owns a descriptor (or none, -1). Moving hands the descriptor on; closing
// never changes errno, so a failing path may close first and report errno
// after. A close whose result matters is done by hand on release().
class UniqueFd {
public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    reset(other.release());
    return *this;
  }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // The descriptor, no longer owned: the caller closes it.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and owns fd (-1: none).
  void reset(int fd = -1) noexcept {
    int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd) {
      int e = errno;
      ::close(old);
      errno = e;
    }
  }

private:
  int fd_ = -1;
};

} // namespace platform

// Named pipes for tests of writers that never wait for a reader: the reader
// is there before the writer starts, and reading ends when the writer has
// closed or a time limit has passed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tavro/testsupport/wait.h"

namespace testsupport {

// A reader of the named pipe at path, opened without blocking (so a writer
// finds a reader at once). Invalid (ok() false) when the pipe cannot be
// opened.
class FifoReader {
public:
  explicit FifoReader(const std::string &path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() { close(); }
  FifoReader(const FifoReader &) = delete;
  FifoReader &operator=(const FifoReader &) = delete;

  bool ok() const { return fd_ >= 0; }

  // What writers sent until the last of them closed, or until the deadline
  // (a limit given is stretched, wait.h; a reader that times out returns
  // what came so far). A pipe that no writer ever opened gives "" then.
  std::string read_until_closed(Deadline deadline) {
    std::string out;
    while (fd_ >= 0) {
      auto left = deadline.left();
      if (left.count() <= 0)
        break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char buffer[65536];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // End of data after a writer closed (POLLHUP), or a hang-up alone.
      if (n == 0 && (p.revents & POLLHUP) != 0)
        break;
    }
    return out;
  }

  // The bytes waiting in the pipe now, without waiting for more.
  std::string read_available() {
    std::string out;
    char buffer[65536];
    ssize_t n = 0;
    while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

} // namespace testsupport

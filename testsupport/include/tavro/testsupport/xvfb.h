// An X server of the test's own: Xvfb on a free display number, with no
// window manager and so no notification area, ended with the object.
#pragma once

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tavro/testsupport/programs.h"

namespace testsupport {

class Xvfb {
public:
  // Starts Xvfb (found on PATH) and waits up to 20 s until it accepts
  // clients; running() tells whether it does.
  Xvfb() {
    const std::string program = find_program("Xvfb");
    if (program.empty())
      return;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server writes its display number to the descriptor once it
      // listens; it never resets when its last client goes (a reset refuses
      // the clients that come meanwhile).
      int fd = ::dup(ready[1]);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string number = std::to_string(fd);
      ::execl(program.c_str(), "Xvfb", "-displayfd", number.c_str(), "-nolisten", "tcp", "-noreset",
              "-screen", "0", "1024x768x24", static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    std::string text;
    pollfd wait{ready[0], POLLIN, 0};
    while (pid_ > 0 && text.find('\n') == std::string::npos && ::poll(&wait, 1, 20000) > 0) {
      char buffer[32];
      ssize_t got = ::read(ready[0], buffer, sizeof buffer);
      if (got <= 0)
        break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (text.find('\n') != std::string::npos)
      display_ = ":" + text.substr(0, text.find('\n'));
  }
  ~Xvfb() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  bool running() const { return !display_.empty(); }
  // The value for DISPLAY, as ":N".
  const std::string &display() const { return display_; }
  // The server's Unix socket.
  std::string socketPath() const { return "/tmp/.X11-unix/X" + display_.substr(1); }

private:
  pid_t pid_ = -1;
  std::string display_;
};

} // namespace testsupport

// A Wayland compositor of the test's own: weston with its headless backend
// (no screen to draw on, no input) and its kiosk shell, in a runtime folder
// of its own, ended with the object. It logs every request its clients make
// (WAYLAND_DEBUG=server) to a file there, so a test can tell when a client
// has made a window.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace testsupport {

class Weston {
public:
  // Starts weston (found on PATH) on the socket called name in its runtime
  // folder and waits until it takes connections, as the waits for
  // processes wait (eventually_progressing, kServerQuiet; its log is its
  // progress): a compositor that ends, stalls or spins before it does is
  // the test's own fault, which fault() names. running() tells whether it
  // takes connections.
  explicit Weston(const std::string &name = "wayland-5") : name_(name) {
    const std::string program = find_program("weston");
    if (program.empty()) {
      startFault_ = "the test's weston did not start: there is no program weston on PATH";
      return;
    }
    const std::string log = logPath();
    std::vector<std::string> args = {"weston",
                                     "--backend=headless-backend.so",
                                     "--shell=kiosk-shell.so",
                                     "--no-config",
                                     "--idle-time=0",
                                     "--socket=" + name};
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtimeFolder(), "WAYLAND_DEBUG=server"};
    if (const char *path = std::getenv("PATH"))
      environment.push_back(std::string("PATH=") + path);
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : environment)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(out, 2);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) {
      startFault_ = std::string("the test's weston did not start: fork: ") + std::strerror(errno);
      return;
    }
    const Waited waited =
        eventually_progressing([&] { return takesConnections(); }, ProcessSet::descendants_of(pid_),
                               [&] { return read_log(log).size(); }, kServerQuiet);
    if ((running_ = static_cast<bool>(waited)))
      return;
    startFault_ = "the test's weston did not start on " + socketPath() + ": " + waited.why();
    HangMemory::name(waited, "the test's weston, starting on " + socketPath());
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~Weston() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Weston(const Weston &) = delete;
  Weston &operator=(const Weston &) = delete;

  bool running() const { return running_; }
  // The value for XDG_RUNTIME_DIR that finds its socket by name.
  std::string runtimeFolder() const { return runtime_.path().string(); }
  // The socket's name in that folder, and its path.
  const std::string &socketName() const { return name_; }
  std::string socketPath() const { return runtime_.file(name_); }

  // "" while the compositor runs and takes clients on its socket; else the
  // test's own fault, said as such ("the test's weston did not start: ...",
  // "the test's compositor PATH has ended ...", "... cannot be reached at
  // ...").
  std::string fault() const {
    if (!running_)
      return startFault_;
    const std::string why = served_fault(pid_, socketPath());
    return why.empty() ? why : "the test's compositor " + socketPath() + " " + why;
  }

  // How many toplevel windows its clients have asked for so far
  // (xdg_surface.get_toplevel).
  std::size_t toplevels() const {
    const std::string log = read_log(logPath());
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find(".get_toplevel(", at)) != std::string::npos; ++at)
      ++n;
    return n;
  }

private:
  std::string logPath() const { return runtime_.file("weston.log"); }

  bool takesConnections() const {
    const std::string path = socketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
      return false;
    path.copy(address.sun_path, path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
      ::close(fd);
    return connected;
  }

  SocketDir runtime_;
  std::string name_;
  mutable pid_t pid_ = -1; // -1 once fault() found it ended
  bool running_ = false;
  std::string startFault_; // why it is not running
};

} // namespace testsupport

// An X server of the test's own: Xvfb with no window manager and so no
// notification area, ended with the object. By default it never resets,
// listens on its local sockets only and lets every local client in; it can
// also run as a desktop's X server or xvfb-run's does: resetting when its
// last client leaves, and with an authority file whose cookie its clients
// must send; and listen on TCP too.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace testsupport {

class Xvfb {
public:
  struct Options {
    // Resets when its last client leaves, as a server started without
    // -noreset does: a client that connects meanwhile is refused.
    bool resets = false;
    // Takes only clients that send the cookie of its authority file, as
    // xvfb-run makes it: `xauth add :N . COOKIE` in a file of its own,
    // which XAUTHORITY then names for the clients (see authority()).
    bool authority = false;
    // Listens on its TCP port (6000 + its number) too, on every address of
    // the machine, IPv4 and IPv6.
    bool tcp = false;
  };

  Xvfb() : Xvfb(Options{}) {}
  // Starts Xvfb (found on PATH) and waits until it accepts clients, as the
  // waits for processes wait (eventually_progressing, kServerQuiet): a
  // server that ends, stalls or spins before it does is the test's own
  // fault, which fault() names. running() tells whether it accepts
  // clients. With an authority file the display number is chosen first, as
  // xvfb-run chooses it (the first free one from 200), since the file names
  // it; a server that ends there (another took the number meanwhile) is
  // started on the next one. Else the server takes the first free one.
  explicit Xvfb(Options options) {
    const std::string program = find_program("Xvfb");
    if (program.empty()) {
      startFault_ = "the test's Xvfb did not start: there is no program Xvfb on PATH";
      return;
    }
    if (!options.authority) {
      start(program, options, -1);
      return;
    }
    if (find_program("xauth").empty()) {
      startFault_ = "the test's Xvfb did not start: there is no program xauth on PATH for its authority file";
      return;
    }
    files_ = std::make_unique<TempDir>();
    authority_ = files_->file("Xauthority");
    cookie_ = randomCookie();
    startFault_ = "the test's Xvfb did not start: no display number from 200 to 299 was free";
    for (int n = 200; n < 300 && !running(); ++n) {
      if (::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
        continue;
      if (!authorise(":" + std::to_string(n))) {
        startFault_ =
            "the test's Xvfb did not start: xauth could not add its cookie for :" + std::to_string(n);
        return;
      }
      if (!start(program, options, n))
        return;
    }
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
  // The server's Unix socket file, which libxcb falls back to ("" where
  // the server did not start).
  std::string socketPath() const { return running() ? "/tmp/.X11-unix/X" + display_.substr(1) : ""; }
  // The server's abstract Unix socket, as a relay names its target
  // ("@/tmp/.X11-unix/XN"), where libxcb reaches it first. Only a running
  // server holds it, and it goes with the server. The socket file does not:
  // a server that ends closes its sockets and only then removes the file of
  // its number, so that one started meanwhile on that number (the first
  // free one) loses its file to it, and a client that reaches it there
  // finds nothing. A relay in front of it uses this.
  std::string socketAddress() const { return running() ? "@" + socketPath() : ""; }
  // The authority file, the value for XAUTHORITY; "" without one.
  const std::string &authority() const { return authority_; }
  // The cookie of its authority file, as xauth reads it (hexadecimal), and
  // its bytes; "" without one.
  const std::string &cookie() const { return cookie_; }
  std::string cookieBytes() const {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < cookie_.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(cookie_.substr(i, 2), nullptr, 16)));
    return bytes;
  }

  // "" while the server runs and takes clients on its socket; else the
  // test's own fault, said as such ("the test's Xvfb did not start: ...",
  // "the test's X server :N has ended ...", "... cannot be reached at
  // ...").
  std::string fault() const {
    if (!running())
      return startFault_;
    const std::string why = served_fault(pid_, socketAddress());
    return why.empty() ? why : "the test's X server " + display_ + " " + why;
  }
  // The server's process, for a wait that waits for it.
  ProcessSet processes() const { return ProcessSet::descendants_of(pid_); }

  // Adds the server's cookie to its authority file for another display name
  // (a relay in front of the server, say "127.0.0.1:N"), as `xauth add`
  // does; whether it did. False without an authority file.
  bool authorise(const std::string &display) const {
    if (authority_.empty())
      return false;
    return runs(find_program("xauth"), {"xauth", "-q", "-f", authority_, "add", display, ".", cookie_});
  }

private:
  static std::string randomCookie() {
    std::random_device random;
    std::string hex;
    for (int i = 0; i < 16; ++i) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(random() & 0xff));
      hex += byte;
    }
    return hex;
  }

  // Starts the program with the arguments (argv[0] first), its standard
  // streams on /dev/null; its pid, or -1. Everything the child needs is made
  // before the fork: the test's own threads may hold the allocator's lock at
  // that moment.
  static pid_t spawnQuietly(const std::string &program, std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Whether the program ran with the arguments and exited with 0.
  static bool runs(const std::string &program, std::vector<std::string> args) {
    pid_t pid = spawnQuietly(program, std::move(args));
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Starts the server on display number n (the first free one for -1) and
  // waits until it listens. False where it did not and trying the next
  // number would not help: it stalled or spun, or could not be started.
  bool start(const std::string &program, const Options &options, int n) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      startFault_ = std::string("the test's Xvfb did not start: pipe: ") + std::strerror(errno);
      return false;
    }
    // The server writes its display number to its end of the pipe once it
    // listens.
    const int serverEnd = ::fcntl(ready[1], F_DUPFD, 3);
    std::vector<std::string> args = {"Xvfb"};
    if (n >= 0)
      args.push_back(":" + std::to_string(n));
    args.insert(args.end(),
                {"-displayfd", std::to_string(serverEnd), options.tcp ? "-listen" : "-nolisten", "tcp"});
    if (!options.resets)
      args.push_back("-noreset");
    if (!authority_.empty())
      args.insert(args.end(), {"-auth", authority_});
    args.insert(args.end(), {"-screen", "0", "1024x768x24"});
    pid_ = serverEnd >= 0 ? spawnQuietly(program, std::move(args)) : -1;
    if (serverEnd >= 0)
      ::close(serverEnd);
    ::close(ready[1]);
    ::fcntl(ready[0], F_SETFL, O_NONBLOCK);
    std::string text;
    bool closed = false;
    const auto read = [&] {
      char buffer[32];
      ssize_t got;
      while ((got = ::read(ready[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
      closed = closed || got == 0;
      return text.size();
    };
    Waited waited(Waited::State::kEnded, "it could not be started");
    if (pid_ > 0)
      waited = eventually_progressing(
          [&] {
            read();
            return text.find('\n') != std::string::npos || closed;
          },
          processes(), read, kServerQuiet);
    ::close(ready[0]);
    if (text.find('\n') != std::string::npos) {
      display_ = ":" + text.substr(0, text.find('\n'));
      return true;
    }
    const std::string on = n >= 0 ? " on :" + std::to_string(n) : "";
    startFault_ = "the test's Xvfb did not start" + on + ": " +
                  (waited ? "it closed its display pipe without a number" : waited.why());
    HangMemory::name(waited, "the test's Xvfb, starting" + on);
    // It did not start (on a number another server took meanwhile, say).
    // Asked to end first, so that a server that stalled removes its lock
    // and socket files; killed where it does not end.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::kill(pid_, SIGCONT);
      if (!eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
    return waited.state() == Waited::State::kEnded || waited;
  }

  mutable pid_t pid_ = -1; // -1 once fault() found it ended
  std::string display_;
  std::string startFault_; // why it is not running
  std::unique_ptr<TempDir> files_;
  std::string authority_;
  std::string cookie_;
};

} // namespace testsupport

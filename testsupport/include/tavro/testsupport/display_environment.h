// The variables that name a display, set for a scope: those a case names
// take its values, the others are cleared; all are put back afterwards. And
// the tests' own displays, each on a listening socket (a Unix socket in a
// SocketDir, or an X display's TCP port on 127.0.0.1): an X display and a
// Wayland compositor that accept and never answer, an X display that
// answers part of its setup reply and stalls, a compositor that answers as
// a test says, and displays in front of a real one that relay the first
// connections and close or stall later ones, or close those that come
// while it resets.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tavro/testsupport/files.h"

namespace testsupport {

class DisplayEnvironment {
public:
  static constexpr const char *kNames[] = {"DISPLAY",         "WAYLAND_DISPLAY",
                                           "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                           "QT_PLUGIN_PATH",  "QT_QPA_PLATFORM_PLUGIN_PATH"};

  explicit DisplayEnvironment(const std::map<std::string, std::string> &values) {
    for (const char *name : kNames) {
      const char *old = std::getenv(name);
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      auto value = values.find(name);
      if (value != values.end())
        ::setenv(name, value->second.c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  ~DisplayEnvironment() {
    for (const auto &[name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  DisplayEnvironment(const DisplayEnvironment &) = delete;
  DisplayEnvironment &operator=(const DisplayEnvironment &) = delete;

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Whether Qt has its Wayland platform plugin (Debian's qt6-wayland) in its
// own plugin folder: the file of the plugin for "wayland", or the one
// named ("libqwayland-egl.so" for "wayland-egl"). Without it Qt never
// connects to a compositor on that platform.
inline bool qt_wayland_plugin_installed(const char *file = "libqwayland-generic.so") {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(TAVRO_QT_PLATFORM_PLUGINS) / file, error);
}

// The Unix socket address a test names as a path, or as "@name" for an
// abstract one (as ss shows it); false for one too long.
inline bool unix_address(const std::string &name, sockaddr_un &address, socklen_t &size) {
  address = {};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path)
    return false;
  name.copy(address.sun_path, name.size());
  if (!name.empty() && name.front() == '@') {
    address.sun_path[0] = '\0';
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  } else {
    size = sizeof address;
  }
  return true;
}

// A connection to the Unix socket a test names (unix_address); -1, with
// errno, when it cannot be made.
inline int connect_unix(const std::string &name) {
  sockaddr_un address;
  socklen_t size = 0;
  if (!unix_address(name, address, size)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), size) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = -1;
  }
  return fd;
}

// Why a test's own server (the process pid, serving the Unix socket a test
// names as unix_address reads it) fails the test: "" while it runs and
// takes connections there; else "has ended (...)" or "cannot be reached at
// NAME (why)". A process found ended is reaped and pid set to -1, so that
// nobody signals its number again.
inline std::string served_fault(pid_t &pid, const std::string &path) {
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
    pid = -1;
    return WIFEXITED(status) ? "has ended (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                             : "has ended (signal " + std::to_string(WTERMSIG(status)) + ")";
  }
  if (pid <= 0)
    return "has ended";
  const int fd = connect_unix(path);
  if (fd < 0)
    return "cannot be reached at " + path + " (" + std::strerror(errno) + ")";
  ::close(fd);
  return "";
}

// A display number no X server listens on: ":97" unless its socket is
// there.
inline std::string unreachable_x_display() {
  for (int n = 97; n < 200; ++n)
    if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
      return ":" + std::to_string(n);
  return ":199";
}

// A listening socket a test serves a display on. display() names it as the
// environment does: the Unix socket's path, or "127.0.0.1:N" for the TCP
// port 6000 + N; empty when the socket could not be made.
//
// The TCP port is the kernel's choice (port 0), so no other socket, of this
// test or of one that runs beside it, holds it meanwhile, and none the
// kernel keeps waiting (TIME_WAIT) after a connection closed keeps it from
// being had; the display's number follows from the port (the kernel's
// ports lie above 6000).
class ListeningSocket {
public:
  // A Unix socket called name in the folder (a SocketDir: below a long
  // temporary folder its path would not fit a socket address).
  ListeningSocket(const SocketDir &folder, const std::string &name) {
    const std::string path = folder.file(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
      return;
    path.copy(address.sun_path, path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(fd, SOMAXCONN) == 0) {
      fd_ = fd;
      display_ = path;
      path_ = path;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  // An X display on 127.0.0.1 at a TCP port the kernel chooses: its
  // number is the port - 6000.
  ListeningSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(fd, SOMAXCONN) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0 &&
        ntohs(address.sin_port) > 6000) {
      fd_ = fd;
      display_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  virtual ~ListeningSocket() {
    for (int fd : accepted_)
      ::close(fd);
    if (fd_ >= 0)
      ::close(fd_);
    if (!path_.empty())
      ::unlink(path_.c_str());
  }
  ListeningSocket(const ListeningSocket &) = delete;
  ListeningSocket &operator=(const ListeningSocket &) = delete;

  const std::string &display() const { return display_; }

  // Takes the connections made since the last call (kept open, never
  // answered); how many there were.
  std::size_t acceptWaiting() {
    std::size_t n = 0;
    for (int fd; fd_ >= 0 && (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n)
      accepted_.push_back(fd);
    return n;
  }

protected:
  int listener() const { return fd_; }

private:
  int fd_ = -1;
  std::string display_;
  std::string path_;
  std::vector<int> accepted_;
};

// An X display that accepts connections and never answers, as a stalled
// forwarded display does: the system completes its connections, nobody
// ever answers them.
class SilentXDisplay : public ListeningSocket {
public:
  SilentXDisplay() = default;
};

// A Wayland compositor that accepts connections and never answers, as a hung
// one does.
class SilentCompositor : public ListeningSocket {
public:
  SilentCompositor(const SocketDir &folder, const std::string &name) : ListeningSocket(folder, name) {}
};

// A ListeningSocket served by a thread of its own: it takes each connection
// (accepted) and hands each connection it watches to readable when there is
// something to read or it was closed. A class built on it calls start()
// at the end of its constructor and stop() at the start of its destructor,
// so that the thread never runs beside a half-made or half-gone object.
class ServedSocket : public ListeningSocket {
public:
  using ListeningSocket::ListeningSocket;
  ~ServedSocket() override { stop(); }

protected:
  void start() {
    if (listener() < 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
      return;
    thread_ = std::thread([this] { serve(); });
  }
  void stop() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : watched_)
      ::close(fd);
    watched_.clear();
    for (int &fd : stop_)
      if (fd >= 0)
        ::close(std::exchange(fd, -1));
  }

  virtual void accepted(int fd) = 0;
  virtual void readable(int fd) = 0;
  // Connections the thread watches, and ends (closing them).
  void watch(int fd) { watched_.push_back(fd); }
  void close(int fd) {
    std::erase(watched_, fd);
    ::close(fd);
  }

private:
  void serve() {
    while (true) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener(), POLLIN, 0}};
      for (int fd : watched_)
        fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0)
        continue;
      if (fds[0].revents != 0)
        break;
      if (fds[1].revents != 0)
        for (int fd; (fd = ::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
          accepted(fd);
      for (std::size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents != 0 && std::find(watched_.begin(), watched_.end(), fds[i].fd) != watched_.end())
          readable(fds[i].fd);
    }
  }

  int stop_[2] = {-1, -1};
  std::vector<int> watched_;
  std::thread thread_;
};

// A compositor of the test's own: it reads each connection's first request
// (12 bytes: wl_display.sync with the new callback's id) and writes back
// what reply gives for that id, a byte at a time so that the reader gets it
// in pieces; an empty reply is never sent (the connection stays open),
// kClose closes the connection.
class FakeCompositor : public ServedSocket {
public:
  static constexpr const char *kClose = "close";
  using Reply = std::function<std::string(std::uint32_t callback)>;

  FakeCompositor(const SocketDir &folder, const std::string &name, Reply reply)
      : ServedSocket(folder, name), reply_(std::move(reply)) {
    start();
  }
  ~FakeCompositor() override { stop(); }

  // The well-formed sync requests it was sent.
  std::size_t syncs() const { return syncs_; }

private:
  void accepted(int fd) override {
    got_[fd].clear();
    watch(fd);
  }
  void readable(int fd) override {
    std::string &got = got_[fd];
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      close(fd);
      return;
    }
    // More than the one request is not read.
    if (got.size() >= 12)
      return;
    got.append(buffer, static_cast<std::size_t>(n));
    if (got.size() < 12)
      return;
    std::uint32_t request[3];
    std::memcpy(request, got.data(), sizeof request);
    if (request[0] != 1 || request[1] != (12u << 16 | 0))
      return; // not wl_display.sync: no answer
    ++syncs_;
    const std::string reply = reply_(request[2]);
    if (reply == kClose) {
      close(fd);
      return;
    }
    for (char byte : reply) {
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Reply reply_;
  std::map<int, std::string> got_;
  std::atomic<std::size_t> syncs_{0};
};

// An X display that answers the start of each connection with the first
// bytes of a setup reply and then stalls, as a server that stops partway
// does: the header of an acceptance that promises 64 bytes more, which
// never come.
class PartlyAnsweringXDisplay : public ServedSocket {
public:
  // The header: success, protocol 11.0, 16 units (64 bytes) to follow.
  static constexpr unsigned char kHeader[8] = {1, 0, 11, 0, 0, 0, 16, 0};

  PartlyAnsweringXDisplay() { start(); }
  ~PartlyAnsweringXDisplay() override { stop(); }

  // The connections it answered so far.
  std::size_t answered() const { return answered_; }

private:
  void accepted(int fd) override { watch(fd); }
  void readable(int fd) override {
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      answeredFds_.erase(fd);
      close(fd);
      return;
    }
    // Once answered, what comes next is read and dropped.
    if (!answeredFds_.insert(fd).second)
      return;
    if (::send(fd, kHeader, sizeof kHeader, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kHeader))
      ++answered_;
  }

  std::set<int> answeredFds_;
  std::atomic<std::size_t> answered_{0};
};

// A display whose listen queue is full, as a stopped server's is once a
// client has come: a Unix socket with room for no connection waiting
// (listen backlog 0) and one connection waiting there that nobody takes.
// The system holds back every further connection: a non-blocking one fails
// with EAGAIN, a blocking one (libxcb's) waits for room. display() names it
// as the environment does; empty when it could not be made.
class FullQueueDisplay {
public:
  // A compositor's socket called name in the folder (a SocketDir).
  FullQueueDisplay(const SocketDir &folder, const std::string &name) {
    const std::string path = folder.file(name);
    if (listenFull(path)) {
      display_ = path;
      path_ = path;
    }
  }
  // An X display ":N" on its abstract socket ("@/tmp/.X11-unix/XN", where
  // libxcb reaches it first), N the first number from 400 whose lock file
  // (/tmp/.XN-lock, holding this process's pid as an X server's holds its
  // own) it could make, so that no X server starts on N meanwhile.
  FullQueueDisplay() {
    for (int n = 400; n < 500 && display_.empty(); ++n) {
      const std::string number = std::to_string(n);
      if (::access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0)
        continue;
      const std::string lock = "/tmp/.X" + number + "-lock";
      const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (fd < 0)
        continue;
      char pid[16];
      const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
      const bool written = ::write(fd, pid, static_cast<std::size_t>(length)) == length;
      ::close(fd);
      if (written && listenFull("@/tmp/.X11-unix/X" + number)) {
        display_ = ":" + number;
        lock_ = lock;
      } else {
        ::unlink(lock.c_str());
      }
    }
  }
  ~FullQueueDisplay() {
    for (int fd : held_)
      ::close(fd);
    if (listener_ >= 0)
      ::close(listener_);
    if (!path_.empty())
      ::unlink(path_.c_str());
    if (!lock_.empty())
      ::unlink(lock_.c_str());
  }
  FullQueueDisplay(const FullQueueDisplay &) = delete;
  FullQueueDisplay &operator=(const FullQueueDisplay &) = delete;

  const std::string &display() const { return display_; }

  // Whether a further connection is held back now (EAGAIN): the queue is
  // still full.
  bool full() const {
    if (display_.empty())
      return false;
    sockaddr_un address;
    socklen_t size = 0;
    unix_address(address_, address, size);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool heldBack =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 && errno == EAGAIN;
    if (fd >= 0)
      ::close(fd);
    return heldBack;
  }

  // Makes room in the queue, as a stopped server does when it goes on: the
  // connection that filled it is taken (accepted), and the next ones wait
  // there for next(). Whether there is room.
  bool resume() {
    if (listener_ < 0 || ::listen(listener_, SOMAXCONN) != 0)
      return false;
    const int waiting = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (waiting < 0)
      return false;
    held_.push_back(waiting);
    return true;
  }

  // The next connection after resume(), taken (the caller closes it), as
  // soon as it comes and at most within the wait; -1 without one.
  int next(std::chrono::milliseconds within) {
    pollfd p{listener_, POLLIN, 0};
    if (listener_ < 0 || ::poll(&p, 1, static_cast<int>(within.count())) != 1)
      return -1;
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }

private:
  // Listens at the Unix socket a test names (unix_address) with room for
  // no connection waiting, and fills that room with non-blocking
  // connections until one is held back; whether it did.
  bool listenFull(const std::string &name) {
    sockaddr_un address;
    socklen_t size = 0;
    if (!unix_address(name, address, size))
      return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      return false;
    std::vector<int> waiting;
    bool full = false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0;
    if (bound && ::listen(fd, 0) == 0) {
      for (int tries = 0; tries < 8 && !full; ++tries) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (client < 0)
          break;
        if (::connect(client, reinterpret_cast<sockaddr *>(&address), size) == 0) {
          waiting.push_back(client);
          continue;
        }
        full = errno == EAGAIN && !waiting.empty();
        ::close(client);
        if (!full)
          break;
      }
    }
    if (full) {
      listener_ = fd;
      address_ = name;
      held_ = std::move(waiting);
      return true;
    }
    for (int client : waiting)
      ::close(client);
    ::close(fd);
    if (bound && name.front() != '@')
      ::unlink(name.c_str());
    return false;
  }

  int listener_ = -1;
  std::string address_; // as unix_address reads it
  std::string display_;
  std::string path_; // the socket file, removed with the object
  std::string lock_; // an X display's lock file, removed with the object
  std::vector<int> held_;
};

// A display in front of a real one's Unix socket (the X server's or the
// compositor's, at target, as unix_address reads it: for an X server its
// abstract one, Xvfb::socketAddress()): each connection it takes is
// relayed there, or closed at once, or held open and never answered, as
// fate() says. It relays bytes only, not the descriptors a local X server
// hands a client with shared memory (which Qt then waits for): a Qt client
// of an X display relayed runs with QT_XCB_NO_MITSHM=1
// (kQtWithoutSharedMemory).
//
// A connection it was to relay whose server it could not reach is the
// test's own fault, not the client's: it is closed too, but counted apart
// (unreachable(), fault()), never as one it closed by its fate.
class RelayedDisplay : public ServedSocket {
public:
  enum class Fate { kRelay, kClose, kHold };
  static constexpr std::pair<const char *, const char *> kQtWithoutSharedMemory{"QT_XCB_NO_MITSHM", "1"};

  ~RelayedDisplay() override {
    stop();
    for (int fd : held_)
      ::close(fd);
  }

  // The connections closed at once by their fate so far, and those relayed
  // now.
  std::size_t closed() const { return closed_; }
  std::size_t relaying() const { return relaying_; }
  // The connections it was to relay and could not, the server behind it
  // not reached.
  std::size_t unreachable() const { return unreachable_; }
  // "" while every connection it was to relay reached the server behind
  // it; else the test's own fault, said as such: "the test's X server
  // behind the relay could not be reached (N times: why)", or "the test's
  // compositor ...".
  std::string fault() const {
    const std::size_t times = unreachable_;
    if (times == 0)
      return "";
    return "the test's " + std::string(x_ ? "X server" : "compositor") +
           " behind the relay could not be reached (" + std::to_string(times) +
           (times == 1 ? " time: " : " times: ") + std::strerror(unreachableError_) + ")";
  }

protected:
  // An X display on 127.0.0.1 at a port the kernel chooses, or a
  // compositor's socket called name in the folder. The subclass calls
  // start().
  explicit RelayedDisplay(const std::string &target) : target_(target), x_(true) {}
  RelayedDisplay(const SocketDir &folder, const std::string &name, const std::string &target)
      : ServedSocket(folder, name), target_(target), x_(false) {}

  // The fate of the next connection, on the serving thread.
  virtual Fate fate() = 0;
  // A relayed connection ended (either end closed), leaving `left` relayed;
  // relaying() says so once this returns. On the serving thread.
  virtual void relayEnded(std::size_t left) { (void)left; }

private:
  // A connection to the server behind it; -1, with errno, when it cannot
  // be reached.
  int connectTarget() const { return connect_unix(target_); }
  void accepted(int fd) override {
    const Fate what = fate();
    if (what == Fate::kHold) {
      held_.push_back(fd);
      return;
    }
    if (what == Fate::kClose) {
      ++closed_;
      ::close(fd);
      return;
    }
    const int target = connectTarget();
    if (target < 0) {
      unreachableError_ = errno;
      ++unreachable_;
      ::close(fd);
      return;
    }
    peer_[fd] = target;
    peer_[target] = fd;
    relaying_ = peer_.size() / 2;
    watch(fd);
    watch(target);
  }
  void readable(int fd) override {
    const int other = peer_[fd];
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    for (ssize_t sent = 0, once = 0; n > 0 && sent < n; sent += once)
      if ((once = ::send(other, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL)) <= 0)
        n = 0;
    if (n > 0)
      return;
    peer_.erase(fd);
    peer_.erase(other);
    close(fd);
    close(other);
    const std::size_t left = peer_.size() / 2;
    relayEnded(left);
    relaying_ = left;
  }

  std::string target_;
  std::map<int, int> peer_; // each relayed end and its other end
  std::vector<int> held_;
  const bool x_;
  std::atomic<std::size_t> closed_{0};
  std::atomic<std::size_t> relaying_{0};
  std::atomic<int> unreachableError_{0};
  std::atomic<std::size_t> unreachable_{0};
};

// A display that answers a check and fails the client that connects a
// moment later: it relays its first `passed` connections and closes every
// later one at once (later kClose: a display gone) or holds it open and
// never answers it (kHold: a forwarded display or a compositor that hangs).
template <RelayedDisplay::Fate later> class FailingAfterTheCheck : public RelayedDisplay {
public:
  // An X display on 127.0.0.1 in front of the X server's socket.
  FailingAfterTheCheck(const std::string &target, int passed) : RelayedDisplay(target), passed_(passed) {
    start();
  }
  // A compositor's socket called name in the folder, in front of the
  // compositor's socket.
  FailingAfterTheCheck(const SocketDir &folder, const std::string &name, const std::string &target,
                       int passed)
      : RelayedDisplay(folder, name, target), passed_(passed) {
    start();
  }
  ~FailingAfterTheCheck() override { stop(); }

private:
  Fate fate() override { return taken_++ < passed_ ? Fate::kRelay : later; }

  int passed_;
  int taken_ = 0;
};

using VanishingDisplay = FailingAfterTheCheck<RelayedDisplay::Fate::kClose>;
using StallingDisplay = FailingAfterTheCheck<RelayedDisplay::Fate::kHold>;

// An X display that resets as a server started without -noreset does, in
// front of one that never resets (so that a test decides when it happens):
// once the last connection it relayed has ended, it closes every connection
// it gets in the next half second, as the server refuses clients while it
// resets.
class ResettingDisplay : public RelayedDisplay {
public:
  static constexpr std::chrono::milliseconds kResetTime{500};

  // An X display on 127.0.0.1 in front of the X server's socket.
  explicit ResettingDisplay(const std::string &target) : RelayedDisplay(target) { start(); }
  ~ResettingDisplay() override { stop(); }

  // Whether it relays nothing and its reset is over: a start now meets it
  // as a new client meets an idle server. (A client that ended a moment
  // ago may not have been seen to end yet: wait for this after it.)
  bool idle() const { return relaying() == 0 && Clock::now().time_since_epoch().count() >= resetUntil_; }

private:
  using Clock = std::chrono::steady_clock;

  Fate fate() override {
    return Clock::now().time_since_epoch().count() < resetUntil_ ? Fate::kClose : Fate::kRelay;
  }
  void relayEnded(std::size_t left) override {
    if (left == 0)
      resetUntil_ = (Clock::now() + kResetTime).time_since_epoch().count();
  }

  // The end of the reset under way; read by the test's thread too.
  std::atomic<Clock::rep> resetUntil_{0};
};

} // namespace testsupport

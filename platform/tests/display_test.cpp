// The display check: a display that is named but cannot be reached counts
// as none, for X11, Wayland and Qt's platform lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tavro/platform/display.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/xvfb.h"

namespace {

// A Unix socket at path that listens (as a compositor's does) or, closed,
// is left behind as a file nobody answers on.
class Socket {
public:
  Socket(const std::string &path, bool listening) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd_, 4), 0);
    if (!listening) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0)
      ::close(fd_);
  }

private:
  int fd_ = -1;
};

// A Wayland message as the wire carries it: the object, the size and the
// opcode, the arguments, each word in host order.
std::string waylandMessage(std::uint32_t object, std::uint32_t opcode, const std::vector<std::uint32_t> &args,
                           std::uint32_t size = 0) {
  const auto length = size != 0 ? size : static_cast<std::uint32_t>(8 + 4 * args.size());
  std::vector<std::uint32_t> words = {object, length << 16 | opcode};
  words.insert(words.end(), args.begin(), args.end());
  return std::string(reinterpret_cast<const char *>(words.data()), words.size() * 4);
}

// A compositor of the test's own on a Unix socket at path: a thread takes
// each connection, reads its first request (12 bytes: wl_display.sync with
// the new callback's id) and writes back what reply gives for that id, a
// byte at a time so that the check reads it in pieces; an empty reply is
// never sent (the connection stays open), kClose closes the connection.
class FakeCompositor {
public:
  static constexpr const char *kClose = "close";
  using Reply = std::function<std::string(std::uint32_t callback)>;

  FakeCompositor(const std::string &path, Reply reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(listener_, SOMAXCONN), 0);
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeCompositor() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]})
      ::close(fd);
  }
  FakeCompositor(const FakeCompositor &) = delete;
  FakeCompositor &operator=(const FakeCompositor &) = delete;

  // The well-formed sync requests it was sent.
  std::size_t syncs() const { return syncs_; }

private:
  struct Client {
    int fd;
    std::string got;
  };

  void serve() {
    std::vector<Client> clients;
    while (true) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Client &c : clients)
        fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0)
        continue;
      if (fds[0].revents != 0)
        break;
      if (fds[1].revents != 0)
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
          clients.push_back({fd, {}});
      for (std::size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents != 0)
          answer(clients[i - 2]);
    }
    for (const Client &c : clients)
      if (c.fd >= 0)
        ::close(c.fd);
  }

  void answer(Client &c) {
    char buffer[64];
    ssize_t n = ::read(c.fd, buffer, sizeof buffer);
    if (n <= 0 || c.got.size() >= 12) {
      // The client is gone, or sent more than the one request: no more
      // reading from it.
      if (n <= 0) {
        ::close(c.fd);
        c.fd = -1;
      }
      return;
    }
    c.got.append(buffer, static_cast<std::size_t>(n));
    if (c.got.size() < 12)
      return;
    std::uint32_t request[3];
    std::memcpy(request, c.got.data(), sizeof request);
    if (request[0] != 1 || request[1] != (12u << 16 | 0))
      return; // not wl_display.sync: no answer
    ++syncs_;
    const std::string reply = reply_(request[2]);
    if (reply == kClose) {
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    for (char byte : reply) {
      if (::send(c.fd, &byte, 1, MSG_NOSIGNAL) != 1)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Reply reply_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<std::size_t> syncs_{0};
  std::thread thread_;
};

// The answer a compositor gives a round trip: wl_callback.done, then
// wl_display.delete_id for the callback.
std::string roundTripAnswer(std::uint32_t callback) {
  return waylandMessage(callback, 0, {7}) + waylandMessage(1, 1, {callback});
}

TEST(Display, ANamedDisplayCountsOnlyWhenItAnswers) {
  testsupport::TempDir runtime;
  FakeCompositor compositor(runtime.file("wayland-9"), roundTripAnswer);
  Socket gone(runtime.file("wayland-gone"), false);
  const std::string nowhere = testsupport::unreachable_x_display();
  // Qt's Wayland plugin, as Qt finds it: an empty stand-in is enough, as the
  // check only looks for it.
  testsupport::TempDir plugins;
  std::filesystem::create_directories(plugins.path() / "platforms");
  testsupport::write_file(plugins.path() / "platforms" / "libqwayland-generic.so", "");
  const std::string withPlugin = (plugins.path() / "platforms").string();
  const bool systemPlugin = testsupport::qt_wayland_plugin_installed();
  struct Case {
    std::map<std::string, std::string> environment;
    bool display;
    const char *why;
  } cases[] = {
      {{}, false, "nothing named"},
      {{{"DISPLAY", nowhere}}, false, "an X display nobody serves"},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false, "X11 asked for without DISPLAY"},
      {{{"WAYLAND_DISPLAY", "tavro-none"}}, false, "a compositor socket that is not there"},
      {{{"WAYLAND_DISPLAY", "wayland-gone"}}, false, "a socket file nobody listens on"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "tavro-none"}},
       false,
       "Wayland asked for, none there"},
      {{{"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       true,
       "a compositor in the runtime folder, in a Wayland session"},
      {{{"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", runtime.file("wayland-9")},
        {"QT_PLUGIN_PATH", "/nowhere:" + plugins.path().string()}},
       true,
       "... named by its full path, the plugin found through QT_PLUGIN_PATH"},
      {{{"WAYLAND_DISPLAY", "wayland-9"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       false,
       "a compositor outside a Wayland session: Qt takes X11"},
      {{{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       true,
       "Wayland asked for"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}},
       systemPlugin,
       "a compositor, and Qt without a Wayland plugin of its own"},
      {{{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_PLUGIN_PATH", runtime.path().string()}},
       systemPlugin,
       "Wayland asked for, and no plugin where Qt looks"},
      {{{"QT_QPA_PLATFORM", "xcb"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       false,
       "X11 asked for: Wayland does not count"},
      {{{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", nowhere}}, true, "a platform that needs no display"},
      {{{"QT_QPA_PLATFORM", "minimal:enable_fonts"}}, true, "... with options"},
      {{{"QT_QPA_PLATFORM", "xcb;offscreen"}}, true, "a list: the first entry that works"},
      {{{"QT_QPA_PLATFORM", "xcb;wayland"}, {"DISPLAY", nowhere}}, false, "a list where none works"},
      {{{"QT_QPA_PLATFORM", "bogus"}}, false, "a platform Qt does not have"},
  };
  for (const Case &c : cases) {
    testsupport::DisplayEnvironment names(c.environment);
    testsupport::ScopedEnvironment folder({{"XDG_RUNTIME_DIR", runtime.path().string()}});
    EXPECT_EQ(platform::has_display(), c.display) << c.why;
  }
  EXPECT_GE(compositor.syncs(), 1u) << "the checks asked the compositor";
}

// The number of entries of a /proc/self folder: open descriptors, threads.
std::size_t entries(const char *folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder))
    ++n;
  return n;
}

// An X display that accepts connections and never answers counts as none,
// within a bounded wait, whatever form DISPLAY names it in; each check
// leaves no descriptor or thread behind. The cases run at once, each in a
// child that must end within 10 s.
TEST(Display, AnXServerThatNeverAnswersCountsAsNone) {
  testsupport::SilentXDisplay silent;
  ASSERT_FALSE(silent.display().empty()) << "no free port for the silent display";
  const std::string address = silent.display();
  const std::string nowhere = testsupport::unreachable_x_display();
  struct Case {
    std::map<std::string, std::string> environment;
    bool display;
    const char *why;
  } cases[] = {
      {{{"DISPLAY", address}}, false, "an X display that accepts and never answers"},
      {{{"DISPLAY", "tcp/" + address}}, false, "... named with its protocol"},
      {{{"DISPLAY", "inet/" + address + ".0"}}, false, "... and a screen"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", address}}, false, "X11 asked for"},
      {{{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", address}}, true, "a list goes on past it"},
  };
  std::vector<pid_t> children;
  for (const Case &c : cases) {
    pid_t child = ::fork();
    if (child == 0) {
      testsupport::DisplayEnvironment names(c.environment);
      {
        // libxcb is loaded by the first check that asks an X server.
        testsupport::DisplayEnvironment first({{"DISPLAY", nowhere}});
        if (platform::has_display())
          ::_exit(2);
      }
      const std::size_t descriptors = entries("/proc/self/fd");
      const std::size_t threads = entries("/proc/self/task");
      if (platform::has_display() != c.display)
        ::_exit(3);
      ::_exit(entries("/proc/self/fd") == descriptors && entries("/proc/self/task") == threads ? 0 : 4);
    }
    children.push_back(child);
  }
  ASSERT_EQ(children.size(), std::size(cases));
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_GT(children[i], 0) << cases[i].why;
    EXPECT_TRUE(testsupport::wait_within(children[i], std::chrono::seconds(10), status))
        << cases[i].why << ": no answer within 10 s";
    // 2: a display nobody serves counted; 3: the wrong answer; 4: a
    // descriptor or thread left behind.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << cases[i].why << ": " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  EXPECT_GE(silent.acceptWaiting(), 1u) << "the checks reached the silent display";
}

// A Wayland compositor counts only when it answers a round trip with Wayland
// messages within the check's wait: one that accepts and never answers, one
// that answers with bytes of another protocol or a message that cannot be
// one, one that refuses the client or closes the connection is none, within
// a bounded wait; each check leaves no descriptor or thread behind. The
// cases run at once, each in a child that must end within 10 s (a hang).
TEST(Display, AWaylandCompositorCountsOnlyWhenItAnswersARoundTrip) {
  testsupport::TempDir runtime;
  testsupport::TempDir plugins;
  testsupport::write_file(plugins.file("libqwayland-generic.so"), "");
  auto compositor = [&](const char *name, FakeCompositor::Reply reply) {
    return std::make_unique<FakeCompositor>(runtime.file(name), std::move(reply));
  };
  auto constant = [](std::string bytes) { return [bytes](std::uint32_t) { return bytes; }; };
  std::unique_ptr<FakeCompositor> compositors[] = {
      compositor("answers", roundTripAnswer),
      compositor("deletes-first",
                 [](std::uint32_t id) { return waylandMessage(1, 1, {id}) + waylandMessage(id, 0, {7}); }),
      compositor("silent", constant("")),
      compositor("closes", constant(FakeCompositor::kClose)),
      compositor("refuses",
                 [](std::uint32_t) {
                   // wl_display.error: object 1, code 1, the string "no" (its
                   // length with the NUL, padded to a word).
                   return waylandMessage(1, 0, {1, 1, 3, 'n' | 'o' << 8});
                 }),
      compositor("http", constant("HTTP/1.1 400 Bad Request\r\n\r\n")),
      compositor("zeros", constant(std::string(16, '\0'))),
      compositor("short", [](std::uint32_t id) { return waylandMessage(id, 0, {7}, 4); }),
      compositor("unaligned", [](std::uint32_t id) { return waylandMessage(id, 0, {7}, 10); }),
      compositor("done-without-serial", [](std::uint32_t id) { return waylandMessage(id, 0, {}); }),
  };
  const std::string wayland = "wayland";
  struct Case {
    std::map<std::string, std::string> environment;
    bool display;
    const char *why;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "answers"}}, true, "done, then delete_id: an answer"},
      {{{"WAYLAND_DISPLAY", runtime.file("answers")}}, true, "... the socket named by its path"},
      {{{"WAYLAND_DISPLAY", "deletes-first"}}, true, "delete_id before done: still an answer"},
      {{{"WAYLAND_DISPLAY", "silent"}}, false, "accepts and never answers"},
      {{{"WAYLAND_DISPLAY", runtime.file("silent")}}, false, "... named by its path"},
      {{{"WAYLAND_DISPLAY", "silent"}, {"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", wayland}},
       false,
       "... in a Wayland session"},
      {{{"WAYLAND_DISPLAY", "silent"}, {"QT_QPA_PLATFORM", "wayland;offscreen"}},
       true,
       "a list goes on past it"},
      {{{"WAYLAND_DISPLAY", "closes"}}, false, "closes the connection"},
      {{{"WAYLAND_DISPLAY", "refuses"}}, false, "wl_display.error: the client is refused"},
      {{{"WAYLAND_DISPLAY", "http"}}, false, "another protocol's answer"},
      {{{"WAYLAND_DISPLAY", "zeros"}}, false, "object 0 is no object"},
      {{{"WAYLAND_DISPLAY", "short"}}, false, "a message shorter than its header"},
      {{{"WAYLAND_DISPLAY", "unaligned"}}, false, "a size that is not a number of words"},
      {{{"WAYLAND_DISPLAY", "done-without-serial"}}, false, "done without its argument"},
      {{{"WAYLAND_DISPLAY", "missing"}}, false, "no socket there"},
  };
  // Each child is a fresh program, not a fork of this one: the compositors'
  // threads may hold a lock of the allocator at the moment of a fork.
  std::vector<pid_t> children;
  for (const Case &c : cases) {
    std::map<std::string, std::string> environment = {
        {"QT_QPA_PLATFORM", wayland}, {"QT_QPA_PLATFORM_PLUGIN_PATH", plugins.path().string()}};
    for (const auto &[name, value] : c.environment)
      environment[name] = value;
    if (environment["QT_QPA_PLATFORM"].empty())
      environment.erase("QT_QPA_PLATFORM");
    testsupport::DisplayEnvironment names(environment);
    testsupport::ScopedEnvironment folder({{"XDG_RUNTIME_DIR", runtime.path().string()},
                                           {"TAVRO_TEST_DISPLAY", std::string(c.display ? "1" : "0")}});
    children.push_back(testsupport::start_self_test("Display.DISABLED_OneCheckThatLeavesNothing"));
  }
  ASSERT_EQ(children.size(), std::size(cases));
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_GT(children[i], 0) << cases[i].why;
    EXPECT_TRUE(
        testsupport::wait_within(children[i], testsupport::run_limit(std::chrono::seconds(10)), status))
        << cases[i].why << ": no answer within 10 s";
    // 1: the wrong answer, or a descriptor or thread left behind.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << cases[i].why << ": " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  for (const auto &c : compositors)
    EXPECT_GE(c->syncs(), 1u) << "each compositor was asked a round trip";
}

// Runs in a fresh process: one check in the environment it was given, which
// answers as $TAVRO_TEST_DISPLAY says ("1": a display) and leaves no
// descriptor or thread behind.
TEST(Display, DISABLED_OneCheckThatLeavesNothing) {
  const char *expected = std::getenv("TAVRO_TEST_DISPLAY");
  ASSERT_NE(expected, nullptr);
  const std::size_t descriptors = entries("/proc/self/fd");
  const std::size_t threads = entries("/proc/self/task");
  EXPECT_EQ(platform::has_display(), std::string(expected) == "1");
  EXPECT_EQ(entries("/proc/self/fd"), descriptors);
  EXPECT_EQ(entries("/proc/self/task"), threads);
}

bool xcbMapped() { return testsupport::read_file("/proc/self/maps").find("/libxcb.so") != std::string::npos; }

// Runs in a fresh process: one check, with libxcb loaded by it as
// $TAVRO_TEST_XCB_LOADS says ("1") or not.
TEST(Display, DISABLED_OneCheck) {
  ASSERT_FALSE(xcbMapped()) << "the test program has libxcb already: the case cannot tell";
  EXPECT_FALSE(platform::has_display());
  const char *loads = std::getenv("TAVRO_TEST_XCB_LOADS");
  ASSERT_NE(loads, nullptr);
  EXPECT_EQ(xcbMapped(), std::string(loads) == "1");
}

// libxcb is loaded only when the check asks an X server (DISPLAY is set and
// X11 is Qt's choice), so that a program that shows no window never loads
// it and the libraries under it.
TEST(Display, LibxcbIsLoadedOnlyToAskAnXServer) {
  const std::string nowhere = testsupport::unreachable_x_display();
  struct Case {
    std::map<std::string, std::string> display;
    bool loads;
    const char *why;
  } cases[] = {
      {{}, false, "nothing named: no server to ask"},
      {{{"WAYLAND_DISPLAY", "tavro-none"}}, false, "a compositor named, none there"},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false, "X11 asked for without DISPLAY"},
      {{{"DISPLAY", nowhere}}, true, "an X display named: the server is asked (and does not answer)"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", nowhere}}, true, "X11 asked for, DISPLAY named"},
  };
  for (const Case &c : cases) {
    testsupport::DisplayEnvironment names(c.display);
    testsupport::ScopedEnvironment loads({{"TAVRO_TEST_XCB_LOADS", std::string(c.loads ? "1" : "0")}});
    EXPECT_EQ(testsupport::wait_exit_code(testsupport::start_self_test("Display.DISABLED_OneCheck")), 0)
        << c.why;
  }
}

TEST(Display, AnXServerThatAnswers) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_TRUE(server.running());
  struct Case {
    std::map<std::string, std::string> environment;
    bool display;
  } cases[] = {
      {{{"DISPLAY", server.display()}}, true},
      {{{"DISPLAY", "unix" + server.display() + ".0"}}, true},
      {{{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}}, true},
      {{{"DISPLAY", server.display()}, {"WAYLAND_DISPLAY", "tavro-none"}}, true},
      {{{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "wayland"}}, false},
  };
  for (const Case &c : cases) {
    testsupport::DisplayEnvironment names(c.environment);
    EXPECT_EQ(platform::has_display(), c.display)
        << c.environment.size() << " " << c.environment.rbegin()->first;
  }
}

} // namespace

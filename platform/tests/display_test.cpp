// The display check: a display that is named but cannot be reached counts
// as none, for X11, Wayland and Qt's platform lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tavro/platform/display.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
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

// Whether Qt's own plugin folder holds a Wayland plugin (Debian's qt6-wayland).
bool systemWaylandPlugin() {
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(TAVRO_QT_PLATFORM_PLUGINS, error))
    if (entry.path().filename().string().rfind("libqwayland", 0) == 0)
      return true;
  return false;
}

TEST(Display, ANamedDisplayCountsOnlyWhenItAnswers) {
  testsupport::TempDir runtime;
  Socket compositor(runtime.file("wayland-9"), true);
  Socket gone(runtime.file("wayland-gone"), false);
  const std::string nowhere = testsupport::unreachable_x_display();
  // Qt's Wayland plugin, as Qt finds it: an empty stand-in is enough, as the
  // check only looks for it.
  testsupport::TempDir plugins;
  std::filesystem::create_directories(plugins.path() / "platforms");
  testsupport::write_file(plugins.path() / "platforms" / "libqwayland-generic.so", "");
  const std::string withPlugin = (plugins.path() / "platforms").string();
  const bool systemPlugin = systemWaylandPlugin();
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

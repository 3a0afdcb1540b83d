// The display check: a display that is named but cannot be reached counts
// as none, for X11, Wayland and Qt's platform lists.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tavro/platform/display.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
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

TEST(Display, ANamedDisplayCountsOnlyWhenItAnswers) {
  testsupport::TempDir runtime;
  Socket compositor(runtime.file("wayland-9"), true);
  Socket gone(runtime.file("wayland-gone"), false);
  const std::string nowhere = testsupport::unreachable_x_display();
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
      {{{"WAYLAND_DISPLAY", "wayland-9"}}, true, "a compositor in the runtime folder"},
      {{{"WAYLAND_DISPLAY", runtime.file("wayland-9")}}, true, "... named by its full path"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}}, true, "Wayland asked for"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-9"}},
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

TEST(Display, AnXServerThatAnswers) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_TRUE(server.running());
  struct Case {
    std::map<std::string, std::string> environment;
    bool display;
  } cases[] = {
      {{{"DISPLAY", server.display()}}, true},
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

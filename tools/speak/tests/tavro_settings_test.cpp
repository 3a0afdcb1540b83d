// tavro-settings: its command line, the voices, dialog libraries and
// displays it refuses before any dialog shows, and its exit status once a
// dialog has shown (the dialog itself is tested with its library).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "build_voice_registry.h"
#include "tavro/platform/write_all.h"
#include "tavro/speak/settings_options.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/xvfb.h"

namespace {

TEST(SettingsOptions, ReadsAVoiceAndAnInterfaceType) {
  struct Case {
    std::vector<std::string> args;
    const char *error; // null: accepted
    const char *voice;
    const char *ui;
  } cases[] = {
      {{}, nullptr, "", "EngineProperties"},
      {{"-v", "Brena", "--ui", "AddRemoveWord"}, nullptr, "Brena", "AddRemoveWord"},
      {{"--voice", "TAVRO 2 Brena"}, nullptr, "TAVRO 2 Brena", "EngineProperties"},
      {{"-v"}, "-v needs a voice", "", ""},
      {{"-v", ""}, "-v needs a voice", "", ""},
      {{"--ui"}, "--ui needs a user interface type", "", ""},
      {{"--speed", "3"}, "unknown argument --speed", "", ""},
      {{"Brena"}, "unknown argument Brena", "", ""},
  };
  for (const Case &c : cases) {
    speak::SettingsOptions o;
    std::optional<std::string> error = speak::parseSettingsOptions(c.args, o);
    EXPECT_EQ(error.value_or(""), c.error != nullptr ? c.error : "");
    if (c.error == nullptr) {
      EXPECT_EQ(o.voice, c.voice);
      EXPECT_EQ(o.ui, c.ui);
    }
  }
}

// Runs tavro-settings on the build's registry with only the display
// variables given.
testsupport::RunResult settings(const std::vector<std::string> &args,
                                const std::map<std::string, std::string> &display) {
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
  testsupport::DisplayEnvironment names(display);
  return testsupport::run_program(TAVRO_SETTINGS, args);
}

TEST(TavroSettings, RefusesWhatItCannotShow) {
  const std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
  const std::string nowhere = testsupport::unreachable_x_display();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> display;
    int status;
    const char *message;
  } cases[] = {
      {{"-v", "Nobody"}, offscreen, 1, "no voice named Nobody"},
      {{"--bogus"}, offscreen, 2, "unknown argument --bogus"},
      {{"-v", "Brena"}, {}, 1, "no display"},
      // Displays that are named but cannot be reached: no abort from Qt.
      {{"-v", "Brena"}, {{"DISPLAY", nowhere}}, 1, "no display"},
      {{"-v", "Brena"}, {{"QT_QPA_PLATFORM", "xcb"}}, 1, "no display"},
      {{"-v", "Brena"}, {{"WAYLAND_DISPLAY", "tavro-none"}}, 1, "no display"},
      {{"-v", "Brena", "--ui", "TAVRO Wizard"}, offscreen, 1, "has no TAVRO Wizard interface"},
      {{"--help"}, {}, 0, ""},
  };
  for (const Case &c : cases) {
    testsupport::RunResult r = settings(c.args, c.display);
    EXPECT_EQ(r.status, c.status) << c.args.front() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A display that accepts and never answers is no display: tavro-settings
// says so and ends within 10 s (a hang is the failure), for an X display and
// for a Wayland compositor, asked for or taken in a Wayland session (the
// compositor only where Qt has its Wayland plugin, else Qt never asks it).
TEST(TavroSettings, ADisplayThatNeverAnswersIsNoDisplay) {
  testsupport::SilentXDisplay silentX;
  ASSERT_FALSE(silentX.display().empty()) << "no free port for the silent display";
  testsupport::TempDir runtime;
  testsupport::SilentCompositor silentWayland(runtime.file("wayland-0"));
  ASSERT_FALSE(silentWayland.display().empty()) << "no socket for the silent compositor";
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
  struct Case {
    std::map<std::string, std::string> display;
    bool wayland;
    const char *why;
  } cases[] = {
      {{{"DISPLAY", silentX.display()}}, false, "an X display"},
      {{{"WAYLAND_DISPLAY", silentWayland.display()}, {"QT_QPA_PLATFORM", "wayland"}},
       true,
       "a compositor, Wayland asked for"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
       true,
       "a compositor in the runtime folder, in a Wayland session"},
  };
  testsupport::ScopedEnvironment folder({{"XDG_RUNTIME_DIR", runtime.path().string()}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TAVRO_REQUIRE_ROW(!c.wayland || testsupport::qt_wayland_plugin_installed(),
                      "Qt's Wayland platform plugin (qt6-wayland)");
    testsupport::DisplayEnvironment names(c.display);
    testsupport::RunResult r = testsupport::run_program_within(
        testsupport::run_limit(std::chrono::seconds(10)), TAVRO_SETTINGS, {"-v", "Brena"});
    EXPECT_FALSE(r.timed_out) << "still waiting on the display after 10 s";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tavro-settings: no display that can be reached"), std::string::npos) << r.err;
    EXPECT_GE(c.wayland ? silentWayland.acceptWaiting() : silentX.acceptWaiting(), 1u)
        << "the check asked the silent display";
  }
}

// An X display that answers the display check and is gone when Qt connects
// a moment later: a listener on 127.0.0.1 (port 6000 + N, N free from 330)
// that relays its first `served` connections to the X server's socket and
// closes every later one at once. display() is "127.0.0.1:N", empty when no
// port was free.
class VanishingXDisplay {
public:
  VanishingXDisplay(const std::string &serverSocket, int served) : server_(serverSocket), served_(served) {
    for (int n = 330; n < 430 && listener_ < 0; ++n) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
          ::listen(fd, SOMAXCONN) == 0) {
        listener_ = fd;
        display_ = "127.0.0.1:" + std::to_string(n);
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    if (listener_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
      return;
    thread_ = std::thread([this] { relay(); });
  }
  ~VanishingXDisplay() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0)
        ::close(fd);
  }
  VanishingXDisplay(const VanishingXDisplay &) = delete;
  VanishingXDisplay &operator=(const VanishingXDisplay &) = delete;

  const std::string &display() const { return display_; }

private:
  // The X server's socket, for a relayed connection.
  int connectServer() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    server_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  }

  void relay() {
    std::map<int, int> peer; // each relayed end and its other end
    int accepted = 0;
    while (true) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto &[fd, other] : peer)
        fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0)
        continue;
      if (fds[0].revents != 0)
        break;
      if (fds[1].revents != 0) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int server = client >= 0 && accepted++ < served_ ? connectServer() : -1;
        if (server >= 0) {
          peer[client] = server;
          peer[server] = client;
        } else if (client >= 0) {
          ::close(client);
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0 || peer.count(fds[i].fd) == 0)
          continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        const int other = peer[fds[i].fd];
        auto send = [other](const char *p, std::size_t count) {
          return ::send(other, p, count, MSG_NOSIGNAL);
        };
        if (n > 0 && platform::write_all(buffer, static_cast<std::size_t>(n), send) == 0)
          continue;
        peer.erase(fds[i].fd);
        peer.erase(other);
        ::close(fds[i].fd);
        ::close(other);
      }
    }
    for (const auto &[fd, other] : peer)
      ::close(fd);
  }

  std::string server_;
  int served_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string display_;
  std::thread thread_;
};

// Asks every top-level window shown on the X display to close, as a window
// manager's close button does (WM_PROTOCOLS, WM_DELETE_WINDOW); how many
// it asked.
std::size_t closeShownWindows(const std::string &display) {
  xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
  std::size_t asked = 0;
  auto atom = [&](const std::string &name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  };
  xcb_query_tree_reply_t *tree = nullptr;
  if (xcb_connection_has_error(connection) == 0)
    tree = xcb_query_tree_reply(
        connection,
        xcb_query_tree(connection, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root), nullptr);
  if (tree != nullptr) {
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    const xcb_window_t *windows = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, windows[i]), nullptr);
      const bool shown = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!shown)
        continue;
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = windows[i];
      event.type = protocols;
      event.data.data32[0] = deleteWindow;
      event.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(connection, 0, windows[i], XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char *>(&event));
      ++asked;
    }
    std::free(tree);
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  return asked;
}

// tavro-settings exits 0 only once the dialog was shown and closed. On an X
// display the dialog shows (the test closes it); on one that answers the
// command's own display check and is gone when Qt connects a moment later
// (the dialog library used to ask the display again there, found none,
// showed nothing and the command exited 0), nothing shows and the command
// says there is no display, with exit status 1.
TEST(TavroSettings, ExitsZeroOnlyWhenTheDialogWasShownAndClosed) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_TRUE(server.running());
  // The check makes two connections: its own question, then libxcb's.
  VanishingXDisplay vanishing("/tmp/.X11-unix/X" + server.display().substr(1), 2);
  ASSERT_FALSE(vanishing.display().empty()) << "no free port for the relayed display";
  testsupport::TempDir home;
  // Qt's X11 platform asks the session bus through libdbus, and fontconfig
  // keeps its caches: both to the end of the process, which the leak
  // checker is told.
  const std::string suppressions = home.file("leaks.supp");
  testsupport::write_file(suppressions, "leak:libdbus-1.so\nleak:libfontconfig.so\n");
  struct Case {
    std::string display;
    int status;
    const char *message;
    const char *why;
  } cases[] = {
      {server.display(), 0, "", "the dialog shown, then closed"},
      {vanishing.display(), 1, "tavro-settings: no display that can be reached",
       "the display gone a moment later"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::DisplayEnvironment names({{"DISPLAY", c.display}});
    std::atomic<bool> ended{false};
    std::atomic<std::size_t> closed{0};
    std::thread closer([&] {
      while (!ended) {
        closed += closeShownWindows(server.display());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    testsupport::RunOptions options;
    options.time_limit_ms =
        static_cast<std::uint32_t>(testsupport::run_limit(std::chrono::seconds(60)).count());
    options.environment = {
        {"TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY}, {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT},
        {"TAVRO_EVENTLOG", home.file("events.log")},  {"XDG_DATA_HOME", home.file("data")},
        {"XDG_CONFIG_HOME", home.file("config")},     {"LSAN_OPTIONS", "suppressions=" + suppressions}};
    testsupport::RunResult r = testsupport::run_program(TAVRO_SETTINGS, {"-v", "Brena"}, options);
    ended = true;
    closer.join();
    EXPECT_FALSE(r.timed_out) << "no end within a minute";
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(closed > 0, c.status == 0) << "a window shown: " << closed;
  }
}

// A dialog library the engine cannot use shows nothing, and DisplayUI says
// nothing of it: on a display where a dialog could show, tavro-settings
// names the library with the reason and ends with 1 (it used to end with 0
// for all but the trust check's refusals). One the trust check refuses is
// reported in the event log too. The build's voice is
// registered in a registry of its own with an install root that holds the
// engine library and, below x64, only what each case puts there.
TEST(TavroSettings, ARefusedDialogLibraryIsNamedWithTheReason) {
  testsupport::TempDir dir;
  const std::string root = dir.file("root");
  std::filesystem::create_directories(root + "/lib");
  std::filesystem::copy_file(std::string(TAVRO_BUILD_INSTALL_ROOT) + "/lib/libtavro_sapi5.so",
                             root + "/lib/libtavro_sapi5.so");
  ASSERT_EQ(speaktest::registerBuildVoice(dir.file("registry"), root), "");

  const std::string x64 = root + "/x64";
  const std::string library = x64 + "/libvoicedesk.so";
  // The trust check and the loader refuse the file before anything runs
  // in it: a stand-in does.
  auto place = [&](const std::string &from) {
    std::filesystem::create_directory(x64);
    if (from.empty())
      testsupport::write_file(library, "a dialog library");
    else
      std::filesystem::copy_file(from, library);
    std::filesystem::permissions(library, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
  };
  struct Case {
    const char *why;
    std::function<void()> prepare;
    std::string reason; // the message's end, after the library's path
    bool logged;        // a refusal of the trust check, in the event log too
    bool needsRoot;
  } cases[] = {
      {"another user's x64 folder",
       [&] {
         place("");
         ASSERT_EQ(::chown(x64.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
       },
       x64 + " is owned by user 65534", true, true},
      {"a library others may write",
       [&] {
         place("");
         std::filesystem::permissions(library, std::filesystem::perms::all);
       },
       library + " is writable by group or others", true, false},
      {"no x64 folder", [] {}, x64 + " does not exist", false, false},
      {"no library in x64", [&] { std::filesystem::create_directory(x64); }, library + " does not exist",
       false, false},
      {"a file that is no library", [&] { place(""); }, "it cannot be loaded: ", false, false},
      {"a library without the dialog's entry points", [&] { place(TAVRO_MARKER_LIBRARY); },
       "it lacks the entry points ShowSapiDialog and LoadLocalizedString", false, false},
      {"no InstallDir: no library to name",
       [&] {
         place("");
         testsupport::RunOptions options;
         options.environment = {{"TAVRO_REGISTRY_DIR", dir.file("registry")}};
         testsupport::RunResult deleted = testsupport::run_program(
             TAVRO_REG_TOOL,
             {"--view", "32", "delete", "HKLM\\Software\\TAVRO\\TAVRO SAPI OEM Tavro Build\\brena", "--value",
              "InstallDir"},
             options);
         ASSERT_EQ(deleted.status, 0) << deleted.err;
       },
       "InstallDir is not set", false, false},
  };
  const std::string events = dir.file("events.log");
  testsupport::DisplayEnvironment names({{"QT_QPA_PLATFORM", std::string("offscreen")}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TAVRO_REQUIRE_ROW(!c.needsRoot || ::geteuid() == 0, "root, to give a folder to another user");
    std::filesystem::remove_all(x64);
    c.prepare();
    testsupport::write_file(events, "");
    testsupport::RunOptions options;
    options.environment = {{"TAVRO_REGISTRY_DIR", dir.file("registry")},
                           {"TAVRO_INSTALL_ROOT", root},
                           {"TAVRO_EVENTLOG", events}};
    testsupport::RunResult r = testsupport::run_program(TAVRO_SETTINGS, {"-v", "Brena"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string from = c.reason == "InstallDir is not set" ? "" : " from " + library;
    const std::string said =
        "tavro-settings: the settings dialog of the voice TAVRO SAPI OEM Tavro Build brena is not loaded" +
        from + ": " + c.reason;
    EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string logged = testsupport::read_file(events);
    if (!c.logged) {
      EXPECT_EQ(logged, "");
      continue;
    }
    EXPECT_NE(
        logged.find("\t4113\tTAVRO 2 Voice TAVRO SAPI OEM Tavro Build brena\t" + library + "\t" + c.reason),
        std::string::npos)
        << logged;
  }
}

} // namespace

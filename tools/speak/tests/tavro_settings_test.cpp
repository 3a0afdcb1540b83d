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
#include "tavro/testsupport/display_choices.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/weston.h"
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

// Runs tavro-settings with the options, watched as the waits for the
// display tests' programs watch a run (kDisplayQuiet: longer than Qt's
// 10 s on a display that stalls): a run found idle or spinning is a hang,
// killed (timed_out), and fails the test, naming how.
testsupport::RunResult runSettings(const std::vector<std::string> &args, testsupport::RunOptions options) {
  testsupport::WatchedRunResult r = testsupport::run_program_watched(
      TAVRO_SETTINGS, args, std::move(options), [] { return 0; }, testsupport::kDisplayQuiet);
  EXPECT_FALSE(r.timed_out) << "tavro-settings hung: " << r.hang;
  return r;
}

// Runs tavro-settings on the build's registry with only the display
// variables given, and a runtime folder of its own (where Qt looks for a
// compositor, and which it makes in the temporary folder when none is
// named).
testsupport::RunResult settings(const std::vector<std::string> &args,
                                const std::map<std::string, std::string> &display) {
  ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
  ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
  testsupport::DisplayEnvironment names(display);
  testsupport::TempDir runtime;
  testsupport::RunOptions options;
  options.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
  return runSettings(args, options);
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

// Without a display that answers, the command says why, one line for each
// display it asked, in the words of the check's cause, and ends with 1:
// none named, one that never answers (3 s), one that refuses, one nobody
// serves, a platform whose device the machine lacks.
TEST(TavroSettings, SaysWhyNoDisplayAnswered) {
  testsupport::DisplayCauses displays;
  TAVRO_REQUIRE(displays.missing().empty(), displays.missing());
  ASSERT_EQ(displays.fault(), "");
  const std::vector<testsupport::DisplayCauses::Row> rows = displays.rows();
  ASSERT_FALSE(rows.empty());
  for (const testsupport::DisplayCauses::Row &row : rows) {
    SCOPED_TRACE(row.why);
    testsupport::ScopedEnvironment more(row.more);
    testsupport::RunResult r = settings({"-v", "Brena"}, row.display);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "tavro-settings: no display that can be reached to show the dialog on: " + row.cause + "\n");
  }
  EXPECT_GE(displays.silentX.acceptWaiting(), 1u) << "the check asked the silent display";
}

// A display that accepts and never answers is no display: tavro-settings
// says so and ends (a run that stops progressing while it waits on the
// display is a hang, the failure), for an X display and for a Wayland
// compositor, asked for or taken in a Wayland session (the compositor only
// where Qt has its Wayland plugin, else Qt never asks it).
TEST(TavroSettings, ADisplayThatNeverAnswersIsNoDisplay) {
  testsupport::SilentXDisplay silentX;
  ASSERT_FALSE(silentX.display().empty()) << "no free port for the silent display";
  testsupport::SocketDir runtime;
  testsupport::SilentCompositor silentWayland(runtime, "wayland-0");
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
    testsupport::DisplayRunResult r =
        testsupport::run_display_program(TAVRO_SETTINGS, {"-v", "Brena"}, {}, [] { return 0; });
    EXPECT_FALSE(r.timed_out) << "still waiting on the display: " << r.hang;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tavro-settings: no display that can be reached"), std::string::npos) << r.err;
    EXPECT_GE(c.wayland ? silentWayland.acceptWaiting() : silentX.acceptWaiting(), 1u)
        << "the check asked the silent display";
  }
}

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

// How a run of `tavro-settings -v Brena` on a display ended.
struct DialogRun {
  testsupport::DisplayRunResult result;
  std::size_t closed = 0; // windows the X server was asked to close
  bool ended = false;     // the compositor had a window, and the program was ended
};

// Runs `tavro-settings -v Brena` with the display variables given (and
// XDG_RUNTIME_DIR runtime, or a folder of its own where that is empty) on
// the build's voice, ending it as a user would: every window shown on the X
// server is asked to close, as a window manager's close button does; once
// the compositor (when one is given) has a new toplevel window, the program
// is ended with SIGTERM, as the headless compositor has no input to close
// it with. A run found idle or spinning (run_display_program: the windows
// it showed and its standard error are its progress) is killed: timed_out,
// and the result's hang says which.
DialogRun runDialog(const std::map<std::string, std::string> &display, const std::string &runtime,
                    const testsupport::Xvfb &x, const testsupport::Weston *wayland) {
  testsupport::TempDir home;
  testsupport::TempDir ownRuntime;
  // Qt's X11 platform asks the session bus through libdbus, and fontconfig
  // keeps its caches: both to the end of the process, which the leak
  // checker is told.
  const std::string suppressions = home.file("leaks.supp");
  testsupport::write_file(suppressions, "leak:libdbus-1.so\nleak:libfontconfig.so\n");
  testsupport::DisplayEnvironment names(display);
  const std::size_t toplevels = wayland != nullptr ? wayland->toplevels() : 0;
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> closed{0};
  std::atomic<bool> ended{false};
  std::thread user([&] {
    while (!stop) {
      closed += closeShownWindows(x.display());
      if (!ended && pid > 0 && wayland != nullptr && wayland->toplevels() > toplevels) {
        ended = true;
        ::kill(pid, SIGTERM);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  testsupport::RunOptions options;
  options.started = [&](pid_t started) { pid = started; };
  options.environment = {
      {"TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY}, {"TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT},
      {"TAVRO_EVENTLOG", home.file("events.log")},  {"XDG_DATA_HOME", home.file("data")},
      {"XDG_CONFIG_HOME", home.file("config")},     {"LSAN_OPTIONS", "suppressions=" + suppressions}};
  options.environment.emplace_back("XDG_RUNTIME_DIR", runtime.empty() ? ownRuntime.path().string() : runtime);
  DialogRun run;
  run.result = testsupport::run_display_program(TAVRO_SETTINGS, {"-v", "Brena"}, options, [&] {
    return std::make_pair(closed.load(), wayland != nullptr ? wayland->toplevels() : 0);
  });
  stop = true;
  user.join();
  run.closed = closed;
  run.ended = ended;
  return run;
}

// tavro-settings exits 0 only once the dialog was shown and closed. On an X
// display the dialog shows (the test closes it); on one that answers the
// command's own display check and is gone when Qt connects a moment later
// (the dialog library used to ask the display again there, found none,
// showed nothing and the command exited 0), nothing shows and the command
// says there is no display, with exit status 1; so too for a compositor
// gone when Qt connects (Qt's Wayland platform ends the process itself
// there). A start whose check had no answer within its 3 s (a busy
// machine; the command says so) starts again, with a relay of its own, up
// to kStartsAgain times; a relay that could not reach the test's own server
// behind it, or a server that ended, fails the test as the test's own
// fault.
TEST(TavroSettings, ExitsZeroOnlyWhenTheDialogWasShownAndClosed) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::SocketDir relays;
  std::unique_ptr<testsupport::Weston> compositor;
  if (!testsupport::find_program("weston").empty() && testsupport::qt_wayland_plugin_installed())
    compositor = std::make_unique<testsupport::Weston>();
  if (compositor != nullptr) {
    ASSERT_EQ(compositor->fault(), "");
  }
  enum class Shown { kOnTheServer, kGoneX, kGoneCompositor };
  struct Case {
    Shown where;
    int status;
    const char *message;
    const char *why;
  } cases[] = {
      {Shown::kOnTheServer, 0, "tavro-settings: Qt started on xcb (the X server ",
       "the dialog shown, then closed"},
      {Shown::kGoneX, 1,
       "tavro-settings: no display that can be reached to show the dialog on: Qt could not start on the X "
       "server ",
       "the display gone a moment later"},
      {Shown::kGoneCompositor, 1,
       "tavro-settings: no display that can be reached to show the dialog on: Qt could not start on the "
       "Wayland compositor ",
       "a compositor gone a moment later"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TAVRO_REQUIRE_ROW(c.where != Shown::kGoneCompositor || compositor != nullptr,
                      "weston and Qt's Wayland platform plugin (qt6-wayland)");
    for (int again = 0;; ++again) {
      // A relay of its own for each start: the check makes one connection
      // (held until Qt has made its own, or for its round trip), and the
      // relay closes the next.
      std::unique_ptr<testsupport::VanishingDisplay> relay;
      std::map<std::string, std::string> display{{"DISPLAY", server.display()}};
      if (c.where == Shown::kGoneX) {
        relay = std::make_unique<testsupport::VanishingDisplay>(server.socketAddress(), 1);
        display = {{"DISPLAY", relay->display()}};
      } else if (c.where == Shown::kGoneCompositor) {
        const std::string name = "wayland-" + std::to_string(again);
        relay = std::make_unique<testsupport::VanishingDisplay>(relays, name, compositor->socketPath(), 1);
        display = {{"WAYLAND_DISPLAY", relay->display()}};
      }
      ASSERT_TRUE(relay == nullptr || !relay->display().empty()) << "no socket for the relay";
      DialogRun run = runDialog(display, "", server, nullptr);
      // The test's own servers first: where one failed, nothing the run did
      // tells of the program.
      std::string fault = relay != nullptr ? relay->fault() : "";
      if (fault.empty())
        fault = c.where == Shown::kGoneCompositor ? compositor->fault() : server.fault();
      ASSERT_EQ(fault, "") << "the run said:\n" << run.result.err;
      // How the run ended, before what it said: found idle or spinning, or
      // killed by a signal, it fails whatever it said.
      ASSERT_FALSE(run.result.timed_out) << "the run was found " << run.result.hang << "\n" << run.result.err;
      ASSERT_NE(run.result.status, -1) << "the run was killed by a signal:\n" << run.result.err;
      const std::string named =
          c.where == Shown::kGoneCompositor ? "the Wayland compositor " : "the X server ";
      const testsupport::BusyMachineLine busy =
          testsupport::busy_machine_line(*run.result.errors, named + display.begin()->second, c.status == 0);
      if (!busy.line.empty() && run.result.status == 1) {
        ASSERT_TRUE(busy.holds()) << "the run said " << busy.said()
                                  << ", before the time it names had passed";
        ASSERT_LT(again, testsupport::kStartsAgain)
            << "no display in " << again + 1 << " starts: " << busy.said();
        std::printf("%s: starts again: %s\n", c.why, busy.said().c_str());
        continue;
      }
      EXPECT_EQ(run.result.status, c.status) << run.result.err;
      EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
      EXPECT_EQ(run.closed > 0, c.status == 0) << "a window shown: " << run.closed;
      if (relay != nullptr) {
        EXPECT_GE(relay->closed(), 1u) << "the relay closed Qt's connection";
      }
      break;
    }
  }
}

// An X server that resets when its last client leaves refuses the clients
// that come while it resets: the dialog shows on it all the same, three
// starts out of three, without and with an authority file (as xvfb-run
// makes it), through a relay that resets as such a server does (the check
// used to close its connections just before Qt connected, and Qt's was
// refused every time). The test's own connection, which closes the dialog,
// goes to the server behind the relay. (On a real Xvfb that resets it would
// reset the server itself as it comes and goes.) A start whose check had no
// answer within its 3 s, or on which Qt did not start within its 10 s (a
// busy machine; the command says so), starts again, up to kStartsAgain
// times; a relay that could not reach the test's own server behind it, or
// a server that ended, fails the test as the test's own fault.
TEST(TavroSettings, ShowsOnAnXServerThatResets) {
  testsupport::ResettingXServers servers;
  TAVRO_REQUIRE(servers.missing().empty(), servers.missing());
  ASSERT_EQ(servers.fault(), "");
  std::size_t relayed = 0;
  for (const testsupport::ResettingXServers::Row &row : servers.rows()) {
    if (row.relay == nullptr)
      continue;
    ++relayed;
    testsupport::ScopedEnvironment environment(row.environment);
    for (int start = 1, again = 0; start <= 3;) {
      SCOPED_TRACE(std::string(row.why) + ", start " + std::to_string(start) + ", taken again " +
                   std::to_string(again) + " times");
      // The last start's end has reset the relay: the next waits for that
      // to end, as a start does on a real server.
      const testsupport::Waited idle = testsupport::relay_idle(*row.relay, row.server);
      ASSERT_TRUE(idle) << "the relay still relays the last start's connections: " << idle.why();
      DialogRun run = runDialog({{"DISPLAY", row.display}}, "", row.server, nullptr);
      // The test's own servers first: where one failed, nothing the run did
      // tells of the program.
      std::string fault = row.relay->fault();
      if (fault.empty())
        fault = row.server.fault();
      ASSERT_EQ(fault, "") << "the run said:\n" << run.result.err;
      // How the run ended, before what it said: found idle or spinning, or
      // killed by a signal, it fails whatever it said.
      ASSERT_FALSE(run.result.timed_out) << "the run was found " << run.result.hang << "\n" << run.result.err;
      ASSERT_NE(run.result.status, -1) << "the run was killed by a signal:\n" << run.result.err;
      const testsupport::BusyMachineLine busy =
          testsupport::busy_machine_line(*run.result.errors, "the X server " + row.display, true);
      if (!busy.line.empty() && run.result.status == 1) {
        ASSERT_TRUE(busy.holds()) << "the run said " << busy.said()
                                  << ", before the time it names had passed";
        ASSERT_LE(++again, testsupport::kStartsAgain)
            << "no display in " << again << " starts: " << busy.said();
        std::printf("%s, start %d: starts again: %s\n", row.why, start, busy.said().c_str());
        continue;
      }
      ++start;
      again = 0;
      EXPECT_EQ(run.result.status, 0) << run.result.err;
      EXPECT_NE(run.result.err.find("tavro-settings: Qt started on xcb (the X server " + row.display),
                std::string::npos)
          << run.result.err;
      EXPECT_GE(run.closed, 1u) << "the dialog shown";
    }
    EXPECT_EQ(row.relay->closed(), 0u) << row.why << ": a connection came while the relay reset";
  }
  EXPECT_EQ(relayed, 2u);
}

// A display that stops answering ends the command within its time, for
// good: one that answers part of the check's setup reply and stalls is no
// display (the check waited on it for good), and one that answers the check
// and stalls when Qt connects, an X server or a compositor beside a
// working X server (Qt waited on it for good), ends it with 1 once Qt has
// had its 10 s, with one line naming the display.
TEST(TavroSettings, ADisplayThatStallsEndsTheCommandWithinItsTime) {
  testsupport::DisplayChoices displays;
  TAVRO_REQUIRE(displays.missing().empty(), displays.missing());
  ASSERT_EQ(displays.fault(), "");
  const testsupport::Xvfb &server = displays.x;
  testsupport::PartlyAnsweringXDisplay partly;
  testsupport::StallingDisplay stallingX(server.socketAddress(), 1);
  testsupport::SocketDir relays;
  testsupport::StallingDisplay stallingWayland(relays, "wayland-1", displays.wayland.socketPath(), 1);
  ASSERT_FALSE(partly.display().empty() || stallingX.display().empty() || stallingWayland.display().empty())
      << "no free port or socket for a display";
  const std::string noDisplay = "tavro-settings: no display that can be reached";
  const std::string stalled = noDisplay + " to show the dialog on: Qt did not start on ";
  struct Case {
    std::map<std::string, std::string> display;
    std::string message;
    const char *why;
  } cases[] = {
      {{{"DISPLAY", partly.display()}},
       noDisplay + " to show the dialog on: the X server " + partly.display() +
           " did not answer within 3 seconds\n",
       "part of a setup reply, then a stall"},
      {{{"DISPLAY", stallingX.display()}},
       stalled + "the X server " + stallingX.display() + " within 10 seconds\n",
       "an X server that stalls when Qt connects"},
      {{{"WAYLAND_DISPLAY", relays.file("wayland-1")}, {"DISPLAY", server.display()}},
       stalled + "the Wayland compositor " + relays.file("wayland-1") + " within 10 seconds\n",
       "a compositor that stalls when Qt connects, beside a working X server"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    DialogRun run = runDialog(c.display, "", server, nullptr);
    // The test's own servers first: where one failed, nothing the run did
    // tells of the program.
    for (const std::string &fault :
         {stallingX.fault(), stallingWayland.fault(), server.fault(), displays.wayland.fault()})
      ASSERT_EQ(fault, "") << run.result.err;
    EXPECT_FALSE(run.result.timed_out) << "the run was found " << run.result.hang;
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
    EXPECT_EQ(run.closed, 0u) << "a window shown";
  }
  EXPECT_GE(partly.answered(), 1u) << "the check asked the display";
}

// Which display the dialog shows on: the first that answers, in the order
// the display check asks them, with QT_QPA_PLATFORM unset or naming Qt's
// list. Each row ends (a run that stops progressing is a hang, the
// failure): an X row closes
// the dialog (exit status 0), a Wayland row ends the program once the
// compositor has its window, and without a display that answers the
// command exits 1. Standard error says where Qt started.
void showsOnTheDisplayThatAnswers(bool qtList) {
  testsupport::DisplayChoices displays;
  TAVRO_REQUIRE(displays.missing().empty(), displays.missing());
  ASSERT_EQ(displays.fault(), "");
  const std::vector<testsupport::DisplayChoiceRow> rows = displays.rows(qtList);
  ASSERT_FALSE(rows.empty());
  for (const testsupport::DisplayChoiceRow &row : rows) {
    SCOPED_TRACE(row.why);
    DialogRun run = runDialog(row.display, row.runtime, displays.x, &displays.wayland);
    const testsupport::DisplayRunResult &r = run.result;
    EXPECT_FALSE(r.timed_out) << "the run was found " << r.hang;
    if (row.platform.empty()) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("tavro-settings: no display that can be reached"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(r.err.find("tavro-settings: Qt started on " + row.platform + " ("), std::string::npos) << r.err;
    if (row.platform == "xcb") {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_GE(run.closed, 1u) << "the dialog shown on the X server";
    } else {
      EXPECT_TRUE(run.ended) << "the compositor had the dialog's window\n" << r.err;
    }
  }
}

TEST(TavroSettings, ShowsOnTheDisplayThatAnswers) { showsOnTheDisplayThatAnswers(false); }

TEST(TavroSettings, ShowsOnTheDisplayThatAnswersInQtsList) { showsOnTheDisplayThatAnswers(true); }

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
    testsupport::RunResult r = runSettings({"-v", "Brena"}, options);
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

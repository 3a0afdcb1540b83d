// The displays a windowed program chooses among, as the tests of each such
// program run it: an X server (Xvfb) and a Wayland compositor (weston) that
// answer, an X display and a compositor that accept and never answer, and
// the table of environments naming them with the platform Qt must start on;
// the displays it finds none among, one of each cause; and the X servers
// that reset when their last client leaves, which each such program must
// show on all the same. With the rules of the runs on them: a hang is a run
// that stopped progressing, and a start a busy machine broke starts again.
// Include it only from tests that link the platform library (run.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/weston.h"
#include "tavro/testsupport/xvfb.h"

namespace testsupport {

// How long a display test's program may stand still (processor time, a
// thread waiting to run, what the test sees of it) before the wait takes
// it for a hang, as the terminal test's waits do: longer than Qt's 10 s on
// a display that stalls, which a program spends waiting.
inline constexpr std::chrono::seconds kDisplayQuiet{15};

// run_program (run.h) for a display test's run, whose length depends on the
// machine's load and on the display: no fixed limit. The run is a hang,
// and the program is killed (timed_out), once neither the program and its
// descendants (ProcessProgress: processor time, a thread waiting to run)
// nor output() (what the test sees of it; a value that compares with ==)
// has moved for the quiet time, or at the deadline (stretched; a bound for
// a wait that never ends, as the terminal test's).
template <typename Output>
RunResult run_display_program(const std::string &program, const std::vector<std::string> &args,
                              RunOptions options, Output output, Quiet quiet = kDisplayQuiet,
                              Deadline deadline = std::chrono::minutes(5)) {
  std::mutex mutex;
  std::condition_variable changed;
  pid_t started = -1;
  bool ended = false;
  bool hung = false;
  const std::function<void(pid_t)> alsoStarted = options.started;
  options.started = [&](pid_t pid) {
    if (alsoStarted)
      alsoStarted(pid);
    std::lock_guard<std::mutex> lock(mutex);
    started = pid;
    changed.notify_all();
  };
  std::thread watch([&] {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started > 0 || ended; });
    if (ended)
      return;
    const pid_t pid = started;
    lock.unlock();
    const bool moved = eventually_progressing(
        [&] {
          std::lock_guard<std::mutex> held(mutex);
          return ended;
        },
        ProcessSet::descendants_of(pid), output, quiet, deadline);
    lock.lock();
    // The process layer reaps the program only once it has ended, so that
    // until `ended` its pid is its own.
    if (!moved && !ended) {
      hung = true;
      ::kill(pid, SIGKILL);
    }
  });
  RunResult result = run_program(program, args, options);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }
  watch.join();
  result.timed_out = result.timed_out || hung;
  return result;
}

// A case that needs a start's display check to find the display first (a
// display gone after the check, an X server that resets) loses its premise
// when a busy machine makes the check miss its 3 seconds, or Qt its 10 on a
// display that works: the start is then no run of the case, and it starts
// again, up to kStartsAgain times for each run, the product's line logged.
// It does only then: a wrong choice, a crash, no line at all, or a test's
// own server that failed (a relay that could not reach its server) fails
// the case at once.
inline constexpr int kStartsAgain = 3;

// The line of the program's standard error (said) that says a busy machine
// broke the premise on the display named (as the product names it, "the X
// server :1"): its check had no answer from it within its 3 seconds, or,
// where qtToo, Qt did not start on it within its 10 seconds; "" where no
// line says so.
inline std::string busy_machine_line(const std::string &said, const std::string &display, bool qtToo) {
  const std::string noAnswer = display + " did not answer within 3 seconds";
  const std::string qtLate = "Qt did not start on " + display + " within 10 seconds";
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = std::min(said.find('\n', at), said.size());
    const std::string line = said.substr(at, end - at);
    if (line.find(noAnswer) != std::string::npos || (qtToo && line.find(qtLate) != std::string::npos))
      return line;
    at = end + 1;
  }
  return "";
}

struct DisplayChoiceRow {
  const char *why;
  // The display variables (for DisplayEnvironment) and XDG_RUNTIME_DIR.
  std::map<std::string, std::string> display;
  std::string runtime;
  // The platform Qt starts on: "xcb", "wayland", or "" where no display
  // answers.
  std::string platform;
};

class DisplayChoices {
public:
  // The value the rows give QT_QPA_PLATFORM when they set it.
  static constexpr const char *kQtList = "wayland;xcb";

  // What the rows need that is missing, "" when nothing is: each test
  // passes it to TAVRO_REQUIRE.
  std::string missing() const {
    if (!x.running())
      return "a running Xvfb";
    if (!wayland.running())
      return "a running weston (scripts/setup installs it)";
    if (!qt_wayland_plugin_installed())
      return "Qt's Wayland platform plugin (qt6-wayland)";
    if (silentX.display().empty() || silentWayland.display().empty())
      return "a free port and socket for the silent displays";
    return "";
  }

  // The rows, with QT_QPA_PLATFORM unset or, with qtList, set to kQtList;
  // without qtList also the rows of a platform that needs a device the
  // machine lacks, named in QT_QPA_PLATFORM (where it has the device, they
  // are left out).
  std::vector<DisplayChoiceRow> rows(bool qtList) const {
    const std::string working = wayland.socketName();
    const std::string westonFolder = wayland.runtimeFolder();
    const std::string silentFolder = silentRuntime.path().string();
    struct Row {
      const char *why;
      std::map<std::string, std::string> display;
      std::string runtime;
      const char *platform;
      const char *listPlatform; // with QT_QPA_PLATFORM=kQtList
    } table[] = {
        // A compositor that never answers beside a working X server: Qt tried
        // it first and waited on it for good.
        {"a silent compositor named beside a working X server",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", x.display()}},
         silentFolder,
         "xcb",
         "xcb"},
        {"... in a Wayland session",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", x.display()}, {"XDG_SESSION_TYPE", "wayland"}},
         silentFolder,
         "xcb",
         "xcb"},
        {"... found as wayland-0 in a Wayland session",
         {{"DISPLAY", x.display()}, {"XDG_SESSION_TYPE", "wayland"}},
         silentFolder,
         "xcb",
         "xcb"},
        {"... in an X11 session: the X server first",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", x.display()}, {"XDG_SESSION_TYPE", "x11"}},
         silentFolder,
         "xcb",
         "xcb"},
        // A working compositor counts whatever the session's type: one
        // started from a console login has "tty" or none.
        {"a working compositor alone, no session type",
         {{"WAYLAND_DISPLAY", working}},
         westonFolder,
         "wayland",
         "wayland"},
        {"... a console's session",
         {{"WAYLAND_DISPLAY", working}, {"XDG_SESSION_TYPE", "tty"}},
         westonFolder,
         "wayland",
         "wayland"},
        {"... a Wayland session",
         {{"WAYLAND_DISPLAY", working}, {"XDG_SESSION_TYPE", "wayland"}},
         westonFolder,
         "wayland",
         "wayland"},
        {"... an X11 session without an X server",
         {{"WAYLAND_DISPLAY", working}, {"XDG_SESSION_TYPE", "x11"}},
         westonFolder,
         "wayland",
         "wayland"},
        {"... named by its path",
         {{"WAYLAND_DISPLAY", wayland.socketPath()}},
         silentFolder,
         "wayland",
         "wayland"},
        {"a working compositor beside a working X server",
         {{"WAYLAND_DISPLAY", working}, {"DISPLAY", x.display()}},
         westonFolder,
         "wayland",
         "wayland"},
        {"... in an X11 session: the X server first, unless the list says otherwise",
         {{"WAYLAND_DISPLAY", working}, {"DISPLAY", x.display()}, {"XDG_SESSION_TYPE", "x11"}},
         westonFolder,
         "xcb",
         "wayland"},
        {"a silent X server beside a working compositor",
         {{"WAYLAND_DISPLAY", working}, {"DISPLAY", silentX.display()}},
         westonFolder,
         "wayland",
         "wayland"},
        {"... in an X11 session: the compositor once X has had its time",
         {{"WAYLAND_DISPLAY", working}, {"DISPLAY", silentX.display()}, {"XDG_SESSION_TYPE", "x11"}},
         westonFolder,
         "wayland",
         "wayland"},
        {"a silent X server beside a silent compositor",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", silentX.display()}},
         silentFolder,
         "",
         ""},
    };
    std::vector<DisplayChoiceRow> rows;
    for (const Row &row : table) {
      DisplayChoiceRow out{row.why, row.display, row.runtime, qtList ? row.listPlatform : row.platform};
      if (qtList)
        out.display["QT_QPA_PLATFORM"] = kQtList;
      rows.push_back(out);
    }
    // QT_QPA_PLATFORM's names are read whatever their case, and a name
    // that only begins with "wayland" is no Wayland (Qt has no plugin for
    // it): Qt starts on the platform's key.
    if (!qtList) {
      rows.push_back(
          {"X11 in capitals", {{"QT_QPA_PLATFORM", "XCB"}, {"DISPLAY", x.display()}}, silentFolder, "xcb"});
      rows.push_back(
          {"Wayland capitalised, beside a working X server",
           {{"QT_QPA_PLATFORM", "Wayland"}, {"WAYLAND_DISPLAY", working}, {"DISPLAY", x.display()}},
           westonFolder,
           "wayland"});
      rows.push_back({"a name that only begins with wayland, beside a working compositor",
                      {{"QT_QPA_PLATFORM", "waylandfoo"}, {"WAYLAND_DISPLAY", working}},
                      westonFolder,
                      ""});
    }
    // Qt ended the process on eglfs without a DRM node, before it tried
    // the next platform of its list.
    if (!qtList && !std::filesystem::exists("/dev/dri")) {
      rows.push_back({"eglfs without a DRM node", {{"QT_QPA_PLATFORM", "eglfs"}}, silentFolder, ""});
      rows.push_back({"... before xcb in Qt's list, beside a working X server",
                      {{"QT_QPA_PLATFORM", "eglfs;xcb"}, {"DISPLAY", x.display()}},
                      silentFolder,
                      "xcb"});
    }
    return rows;
  }

  Xvfb x;
  Weston wayland{"wayland-5"};
  SilentXDisplay silentX;
  SocketDir silentRuntime;
  SilentCompositor silentWayland{silentRuntime, "wayland-0"};
};

// The displays a windowed program finds none among, one of each cause the
// display check gives (platform/display.h), and the table of environments
// naming them with the words of the cause, which each program says in a
// line of its own.
class DisplayCauses {
public:
  struct Row {
    const char *why;
    // The display variables (for DisplayEnvironment), and the others the
    // program runs with (XAUTHORITY).
    std::map<std::string, std::string> display;
    std::map<std::string, std::string> more;
    // The cause's words (display_miss_text).
    std::string cause;
  };

  DisplayCauses() { write_file(noCookie_.file("Xauthority"), ""); }

  // What the rows need that is missing, "" when nothing is: each test
  // passes it to TAVRO_REQUIRE.
  std::string missing() const {
    if (find_program("Xvfb").empty() || find_program("xauth").empty())
      return "the programs Xvfb and xauth";
    if (!guarded.running())
      return "a running Xvfb with an authority file";
    if (silentX.display().empty())
      return "a free port for the silent display";
    if (fullX.display().empty())
      return "a free X display number for the full queue";
    return "";
  }

  // The rows; a platform that needs a device only where the machine lacks
  // it.
  std::vector<Row> rows() const {
    const std::string nowhere = unreachable_x_display();
    std::vector<Row> rows = {
        {"no display named", {}, {}, "no display is named (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)"},
        {"an X display that never answers (the check gives it 3 s)",
         {{"DISPLAY", silentX.display()}},
         {},
         "the X server " + silentX.display() + " did not answer within 3 seconds"},
        {"an X server that refuses a client without its cookie",
         {{"DISPLAY", guarded.display()}},
         {{"XAUTHORITY", noCookie_.file("Xauthority")}},
         "the X server " + guarded.display() + " refused the connection"},
        {"an X server nobody serves",
         {{"DISPLAY", nowhere}},
         {},
         "the X server " + nowhere + " cannot be reached"},
        {"... asked for in capitals: named as for xcb",
         {{"QT_QPA_PLATFORM", "XCB"}, {"DISPLAY", nowhere}},
         {},
         "the X server " + nowhere + " cannot be reached"},
        {"an X server whose listen queue is full, as a stopped one's is (the check gives it 3 s)",
         {{"DISPLAY", fullX.display()}},
         {},
         "the X server " + fullX.display() + " did not answer within 3 seconds"},
        {"a name that only begins with wayland",
         {{"QT_QPA_PLATFORM", "waylandfoo"}},
         {},
         "Qt has no platform plugin for the platform waylandfoo"},
    };
    if (!std::filesystem::exists("/dev/dri"))
      rows.push_back({"eglfs without a DRM node",
                      {{"QT_QPA_PLATFORM", "eglfs"}},
                      {},
                      "the platform eglfs needs a device the machine lacks"});
    return rows;
  }

  Xvfb guarded{{.authority = true}};
  SilentXDisplay silentX;
  FullQueueDisplay fullX;

private:
  TempDir noCookie_;
};

// X servers that reset when their last client leaves, refusing the clients
// that come meanwhile: relays that reset as such a server does
// (ResettingDisplay, so that a reset follows each start for sure) in front of
// an Xvfb that lets every local client in and of one with an authority file,
// and a real Xvfb that resets, with an authority file as xvfb-run makes it.
class ResettingXServers {
public:
  struct Row {
    std::string display;
    // The variables a client runs with: XAUTHORITY, and for a relay
    // RelayedDisplay::kQtWithoutSharedMemory.
    std::map<std::string, std::string> environment;
    // The relay (null for the real Xvfb), and the server behind it.
    const ResettingDisplay *relay;
    const Xvfb &server;
    const char *why;
  };

  ResettingXServers() { authorised_ = guarded.authorise(relayGuarded.display()); }

  // What the rows need that is missing, "" when nothing is: each test
  // passes it to TAVRO_REQUIRE.
  std::string missing() const {
    if (find_program("Xvfb").empty() || find_program("xauth").empty())
      return "the programs Xvfb and xauth";
    if (!open.running() || !guarded.running() || !resets.running() || !authorised_)
      return "three running Xvfb servers, two with an authority file";
    if (relayOpen.display().empty() || relayGuarded.display().empty())
      return "free ports for the relays";
    return "";
  }

  std::vector<Row> rows() const {
    const auto [noSharedMemory, one] = RelayedDisplay::kQtWithoutSharedMemory;
    return {
        {relayOpen.display(),
         {{"XAUTHORITY", ""}, {noSharedMemory, one}},
         &relayOpen,
         open,
         "a relay that resets, in front of a server that lets every local client in"},
        {relayGuarded.display(),
         {{"XAUTHORITY", guarded.authority()}, {noSharedMemory, one}},
         &relayGuarded,
         guarded,
         "a relay that resets, in front of a server with an authority file"},
        {resets.display(),
         {{"XAUTHORITY", resets.authority()}},
         nullptr,
         resets,
         "an Xvfb that resets, with an authority file"},
    };
  }

  Xvfb open;
  Xvfb guarded{{.authority = true}};
  Xvfb resets{{.resets = true, .authority = true}};
  ResettingDisplay relayOpen{open.socketAddress()};
  ResettingDisplay relayGuarded{guarded.socketAddress()};

private:
  bool authorised_ = false;
};

} // namespace testsupport

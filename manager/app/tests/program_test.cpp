// tavro-pilothub as real processes: start commands, the hand-over to the
// running instance and the end of the program, followed through the UI
// trace of its headless interface.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <tuple>

#include "app_fixture.h"
#include "tavro/platform/copydata.h"
#include "tavro/platform/named_mutex.h"
#include "tavro/testsupport/display_choices.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/weston.h"
#include "tavro/testsupport/xvfb.h"

extern char **environ;

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Deadline;
// A wait for a start, a hand-over or an end fails once the programs the
// test runs, watched with the trace as their progress, are found idle for
// the display tests' quiet time (testsupport::kDisplayQuiet), spinning
// past the processor time budget, or ended (testsupport::ProcessWatch); a
// busy machine only slows them. None waits longer than this in all
// (stretched): the last guard of a run that progresses for good.
constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes(5);

class ProgramTest : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    trace_ = registry_.file("trace");
    ::setenv("TAVRO_UI", "headless", 1);
    ::setenv("TAVRO_UI_TRACE", trace_.c_str(), 1);
    // The program keeps its profile's folder in the temporary folder: one
    // of the test's own, which goes with it.
    programTemp_.emplace(std::map<std::string, std::string>{{"TMPDIR", temp_.path().string()}});
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    programTemp_.reset();
    ::unsetenv("TAVRO_UI");
    ::unsetenv("TAVRO_UI_TRACE");
    AppTest::TearDown();
  }

  // Starts the program with the arguments, its standard error going to the
  // file errors names (when given); its pid.
  pid_t launch(const std::vector<std::string> &arguments, const std::string &errors = "") {
    std::vector<std::string> args{TAVRO_PILOTHUB};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid_t pid = testsupport::start_program(args, "", errors);
    EXPECT_GT(pid, 0) << "the manager did not start";
    running_.push_back(pid);
    return pid;
  }
  // Waits until the condition holds (held), or the programs the test
  // started (and theirs) are found idle, spinning or all ended, the trace
  // and what more() gives (a value that compares with ==: a relay's
  // counts, a standard error's length) being their progress, or the
  // deadline has passed; why() says which. Idle means still for the quiet
  // time, kDisplayQuiet unless told otherwise.
  template <typename Condition, typename More>
  testsupport::Waited until(Condition condition, Deadline deadline, More more,
                            testsupport::Quiet quiet = testsupport::kDisplayQuiet) {
    testsupport::Waited waited = testsupport::eventually_progressing(
        condition, testsupport::ProcessSet::descendants_of(running_),
        [&] { return std::make_pair(testsupport::read_log(trace_).size(), more()); }, quiet, deadline);
    if (!waited)
      lastHang_ = waited.why();
    return waited;
  }
  // Why the last wait that failed ended: idle, spinning, ended or the
  // deadline (testsupport::Waited::why), for the failure's message.
  const std::string &hang() const { return lastHang_; }
  template <typename Condition>
  testsupport::Waited until(Condition condition, Deadline deadline = kHangLimit) {
    return until(condition, deadline, [] { return 0; });
  }

  // The program's exit status, waiting until it ends or the wait hangs;
  // -1 when it did not end.
  int waitExit(pid_t pid, testsupport::Quiet quiet = testsupport::kDisplayQuiet) {
    int status = 0;
    if (!until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kHangLimit, [] { return 0; }, quiet))
      return -1;
    std::erase(running_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int run(const std::vector<std::string> &arguments) { return waitExit(launch(arguments)); }
  // Runs the program (the manager unless another is named) with the
  // arguments to its end, waiting as waitExit does: its exit status (-1, and
  // timed_out, where the wait hung and the program was ended) and its
  // standard error.
  testsupport::RunResult runToEnd(const std::vector<std::string> &arguments,
                                  const std::string &program = TAVRO_PILOTHUB) {
    const std::string errors = registry_.file("run-errors");
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const pid_t pid = testsupport::start_program(args, "", errors);
    EXPECT_GT(pid, 0) << program << " did not start";
    running_.push_back(pid);
    testsupport::RunResult r;
    r.status = waitExit(pid);
    if (r.status == -1) {
      r.timed_out = true;
      abandon(pid);
    }
    r.err = testsupport::read_log(errors);
    std::filesystem::remove(errors);
    return r;
  }
  bool isRunning(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

  std::vector<std::string> traceLines() {
    std::vector<std::string> lines;
    std::string text = testsupport::read_log(trace_);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  std::size_t countLines(const std::string &line) {
    std::vector<std::string> lines = traceLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Waits until the line stands in the trace count times; false when the
  // wait hangs (until) or the deadline passes first.
  bool waitForLine(const std::string &line, std::size_t count = 1, Deadline deadline = kHangLimit) {
    return static_cast<bool>(until([&] { return countLines(line) >= count; }, deadline));
  }

  // Waits until the first start runs its loop: it is the instance (its
  // profile took the language) and has released the volatile state, which
  // the caller then holds. Null when the wait hangs (until) or the deadline
  // passes first.
  platform::NamedMutex *waitUntilRunning(Deadline deadline = kHangLimit) {
    if (!waitForLine("ui \"\" setLanguage 1033", 1, deadline))
      return nullptr;
    platform::NamedMutex *state = nullptr;
    until(
        [&] {
          return (state = platform::named_mutex_create(u"TavroCenter-VolatileStateGuardian")) != nullptr;
        },
        deadline);
    return state;
  }
  // Waits until another process (a first start) holds the volatile state;
  // false when the wait hangs (until) or the deadline passes first. A
  // moment's try of it here, given back at once, only makes that start
  // wait 10 ms more.
  bool firstHoldsTheVolatileState(Deadline deadline) {
    return static_cast<bool>(until(
        [] {
          platform::NamedMutex *state = platform::named_mutex_create(u"TavroCenter-VolatileStateGuardian");
          platform::named_mutex_close(state);
          return state == nullptr;
        },
        deadline));
  }
  // waitUntilRunning, then lets later starts in.
  bool isReadyForLaterStarts(Deadline deadline = kHangLimit) {
    platform::NamedMutex *state = waitUntilRunning(deadline);
    platform::named_mutex_close(state);
    return state != nullptr;
  }

  void showsOnTheDisplayThatAnswers(bool qtList);

  // Ends a start that did not get as far as it should have.
  void abandon(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::erase(running_, pid);
  }

  // Hands a quit over to the running first start and waits until it has
  // ended, both as until waits, by the deadline; false (with a failure
  // said) otherwise, the first start then ended, so that the next start is
  // a first one too.
  bool quitBy(pid_t first, Deadline deadline) {
    testsupport::RunResult quit = runToEnd({"/ACTION=quit"});
    EXPECT_FALSE(quit.timed_out) << "the quit was not handed over: " << hang();
    EXPECT_EQ(quit.status, 0) << quit.err;
    int status = -1;
    if (!until([&] { return ::waitpid(first, &status, WNOHANG) == first; }, deadline)) {
      ADD_FAILURE() << "still running after the quit: " << hang();
      abandon(first);
      return false;
    }
    std::erase(running_, first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return quit.status == 0;
  }

  // The leak checker is told of what Qt's platforms keep to the end of the
  // process: libdbus's buffers (the session bus it asks), fontconfig's
  // caches, and the compositor's objects its Wayland platform never
  // destroys (any Qt program on Wayland leaves them).
  std::map<std::string, std::string> leakSuppressions() {
    const std::string suppressions = registry_.file("leaks.supp");
    testsupport::write_file(suppressions,
                            "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libwayland-client.so\n");
    return {{"LSAN_OPTIONS", "suppressions=" + suppressions}};
  }

  std::string trace_;
  std::vector<pid_t> running_;
  std::string lastHang_;
  testsupport::TempDir temp_;
  std::optional<testsupport::ScopedEnvironment> programTemp_;
};

// Starts that end at once, with their exit status.
TEST_F(ProgramTest, StartsThatEndAtOnce) {
  struct Case {
    const char16_t *profile; // the default profile's "Profile"
    std::vector<std::string> arguments;
    int status;
    const char *why;
  } cases[] = {
      {u"Acme", {}, 0, "kind 1 has nothing to run"},
      {u"Tavro", {"--action=Run-Full"}, 0, "not an action"},
      {u"Tavro",
       {"--action=show-baloon", "--baloon-text=Hi", "--baloon-icon=bogus"},
       254,
       "an invalid option"},
      {u"Tavro", {"--action=run-stealth", "--vendor=x"}, 254, "an option the action does not read"},
      {u"Tavro", {"--action=show-baloon", "--baloon-text="}, 254, "a command line that does not parse"},
      {u"Tavro", {"--action=quit"}, 0, "quit with nothing running"},
      {u"Tavro", {"/RegServer"}, 0, "registration needs nothing"},
      {u"Tavro", {"-unregserver"}, 0, "... nor does its removal"},
  };
  for (const Case &c : cases) {
    setMachineString(registry::kManagerKey, u"Profile", c.profile);
    EXPECT_EQ(run(c.arguments), c.status) << c.why;
  }
  EXPECT_EQ(countLines("tray \"\" setIconWanted 1"), 0u) << "none of them showed the icon";
}

// A start that fails, or an action it does not know, says why on the
// standard error; the exit status stays the same.
TEST_F(ProgramTest, FailedStartsSayWhyOnStandardError) {
  setMachineString(registry::kManagerKey, u"Profile", u"Tavro");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char *message;
  } cases[] = {
      {{"--action="}, 254, "tavro-pilothub: cannot start: the option \"--action=\" has an empty value\n"},
      {{"--action=run-stealth", "--vendor=x"},
       254,
       "tavro-pilothub: cannot start: the action does not take the option --vendor\n"},
      {{"--help"}, 254, "tavro-pilothub: cannot start: the action does not take the option --help\n"},
      // Of several, the first by name (names are lower-cased).
      {{"--action=run-stealth", "/Zeta:1", "-Alpha"},
       254,
       "tavro-pilothub: cannot start: the action does not take the option --alpha\n"},
      {{"--action=show-baloon", "--baloon-text=Hi", "--baloon-click-link=x"},
       254,
       "tavro-pilothub: cannot start: the action does not take the option --baloon-click-link\n"},
      {{"--action=show-baloon", "--baloon-text=Hi", "--baloon-icon=bogus"},
       254,
       "tavro-pilothub: cannot start: the option --baloon-icon is not valid (InvalidBaloonIcon)\n"},
      {{"--action=Bogus"}, 0, "tavro-pilothub: unknown action \"Bogus\": nothing done\n"},
  };
  for (const Case &c : cases) {
    testsupport::RunResult r = runToEnd(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
}

// The program starts from an install folder whatever its name holds: the
// characters the Windows naming rules refuse in a name, and a backslash,
// which a path would read as a separator, work as a blank does. The program
// and its Resources folder are copied once and the folder is renamed for
// each case.
TEST_F(ProgramTest, StartsFromAnInstallFolderOfAnyName) {
  const std::filesystem::path program(TAVRO_PILOTHUB);
  testsupport::TempDir installs;
  std::filesystem::path folder = installs.path() / "plain";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(program, folder / program.filename());
  std::filesystem::copy(program.parent_path() / "Resources", folder / "Resources",
                        std::filesystem::copy_options::recursive);
  struct Case {
    const char *name;
    const char *why;
  } cases[] = {
      {"with blank", "always worked"},
      {"100% $HOME 'quoted' a&b #1", "always worked"},
      {"say \"hi\"", "a quote"},
      {"<a>", "angle brackets"},
      {"a|b", "a bar"},
      {"a*b?", "wildcards"},
      {"c:d", "a colon"},
      {"a\\b", "a backslash"},
      {"a\\..\\..\\plain", "backslashes and dots that must not climb out"},
      {" leading", "a blank at the start"},
      {"trailing ", "a blank at the end"},
      {"tab\there", "a control character"},
  };
  for (const Case &c : cases) {
    const std::filesystem::path renamed = installs.path() / c.name;
    std::filesystem::rename(folder, renamed);
    folder = renamed;
    testsupport::RunResult r = runToEnd({"--action=none"}, (folder / program.filename()).string());
    EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.why;
  }
}

// A full start shows the icon and the main window and runs until a later
// start hands over "quit"; both end with 0.
TEST_F(ProgramTest, FullStartUntilAForwardedQuit) {
  pid_t first = launch({});
  ASSERT_TRUE(isReadyForLaterStarts()) << "not running: " << hang();
  EXPECT_EQ(countLines("ui \"\" showPilothubForm \"\""), 1u);
  EXPECT_EQ(countLines("tray \"\" setIconWanted 1"), 1u);
  EXPECT_EQ(run({"/ACTION=quit"}), 0);
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_EQ(traceLines().back(), "ui \"\" closeAll");
}

// A resident start stays without icon or window; its timers run: a change of
// the registry reloads the language once it has settled.
TEST_F(ProgramTest, ResidentStartRunsItsTimers) {
  pid_t first = launch({"--action=run-stealth"});
  ASSERT_TRUE(isReadyForLaterStarts()) << "not running: " << hang();
  ASSERT_EQ(countLines("ui \"\" setLanguage 1033"), 1u) << "the profile's forms took the language";
  ASSERT_EQ(testsupport::run_program(TAVRO_REG_TOOL, {"--view", "32", "add", "HKLM\\SOFTWARE\\TAVRO",
                                                      "--value", "language", "--data", "german"})
                .status,
            0);
  EXPECT_TRUE(waitForLine("ui \"\" setLanguage 1033", 2)) << "reloaded (no German library: English)";
  EXPECT_TRUE(isRunning(first));
  EXPECT_EQ(countLines("tray \"\" setIconWanted 1"), 0u);
  EXPECT_EQ(run({"--action=quit"}), 0);
  EXPECT_EQ(waitExit(first), 0);
}

// A quit that arrives while a later start holds the volatile state (as it
// does while it hands its command line over) waits for it, then ends.
TEST_F(ProgramTest, QuitWaitsForALaterStartsVolatileState) {
  pid_t first = launch({"--action=run-stealth"});
  platform::NamedMutex *state = waitUntilRunning();
  ASSERT_NE(state, nullptr);
  const std::u16string quit = u"tavro-pilothub /ACTION=quit";
  std::int32_t reply = 0;
  ASSERT_EQ(platform::copydata_send(u"TavroCenter-ApplicationTargetWindow", 1001, quit.c_str(),
                                    static_cast<std::uint32_t>((quit.size() + 1) * 2), &reply),
            0u);
  EXPECT_EQ(reply, 1);
  // Each decision asks the icon away; the third shows the quit has waited
  // twice.
  ASSERT_TRUE(waitForLine("tray \"\" setIconWanted 0", 3));
  EXPECT_TRUE(isRunning(first));
  EXPECT_EQ(countLines("ui \"\" closeAll"), 0u);
  platform::named_mutex_close(state);
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_EQ(countLines("ui \"\" closeAll"), 1u) << testsupport::read_log(trace_);
}

// The starts on displays and compositors that answer, stall, reset or go:
// most of their time goes in waiting for them, so they run in the pass of
// the suites that wait.
class ProgramOnDisplays : public ProgramTest {};

// A display that is named but cannot be reached is no display: the program
// runs without windows rather than being ended by Qt.
TEST_F(ProgramOnDisplays, UnreachableDisplaysRunWithoutWindows) {
  ::unsetenv("TAVRO_UI");
  const std::string nowhere = testsupport::unreachable_x_display();
  const std::map<std::string, std::string> cases[] = {
      {{"DISPLAY", nowhere}},
      {{"QT_QPA_PLATFORM", "xcb"}},
      {{"WAYLAND_DISPLAY", "tavro-none"}},
      {{"WAYLAND_DISPLAY", "tavro-none"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", nowhere}},
  };
  for (const std::map<std::string, std::string> &c : cases) {
    SCOPED_TRACE(c.begin()->second);
    testsupport::DisplayEnvironment names(c);
    EXPECT_EQ(run({"--action=none"}), 0);
  }
  // A full start runs, its window headless, until a quit.
  testsupport::DisplayEnvironment names({{"DISPLAY", nowhere}});
  pid_t first = launch({});
  ASSERT_TRUE(waitForLine("ui \"\" showPilothubForm \"\""));
  ASSERT_TRUE(isReadyForLaterStarts()) << "not running: " << hang();
  EXPECT_EQ(run({"--action=quit"}), 0);
  EXPECT_EQ(waitExit(first), 0);
}

// A start without a display that answers says why it runs without
// windows, one line for each display it asked, in the words of the check's
// cause: none named, one that never answers (3 s), one that refuses, one
// nobody serves, a platform whose device the machine lacks. Asked to run
// headless (TAVRO_UI=headless), it asks no display and says nothing.
TEST_F(ProgramOnDisplays, SaysWhyItRunsWithoutWindows) {
  testsupport::DisplayCauses displays;
  TAVRO_REQUIRE(displays.missing().empty(), displays.missing());
  ASSERT_EQ(displays.fault(), "");
  const std::vector<testsupport::DisplayCauses::Row> rows = displays.rows();
  ASSERT_FALSE(rows.empty());
  for (const testsupport::DisplayCauses::Row &row : rows) {
    SCOPED_TRACE(row.why);
    testsupport::DisplayEnvironment names(row.display);
    testsupport::ScopedEnvironment more(row.more);
    for (const bool headless : {false, true}) {
      testsupport::ScopedEnvironment ui({{"TAVRO_UI", std::string(headless ? "headless" : "")}});
      testsupport::RunResult r = runToEnd({"--action=none"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, headless ? "" : "tavro-pilothub: " + row.cause + ": running without windows\n")
          << (headless ? "asked to run headless" : "");
    }
  }
  EXPECT_GE(displays.silentX.acceptWaiting(), 1u) << "the start asked the silent display";
}

// An X display that accepts and never answers is no display: a start runs
// headless (the check gives it 3 s) and takes later starts, whose hand-over
// never asks the display; a forwarded quit ends it (a wait that stops
// progressing is a hang).
TEST_F(ProgramOnDisplays, ADisplayThatNeverAnswersRunsHeadless) {
  ::unsetenv("TAVRO_UI");
  testsupport::SilentXDisplay silent;
  ASSERT_FALSE(silent.display().empty()) << "no free port for the silent display";
  testsupport::DisplayEnvironment names({{"DISPLAY", silent.display()}});
  pid_t first = launch({});
  ASSERT_TRUE(waitForLine("ui \"\" showPilothubForm \"\"")) << "no headless window: " << hang();
  ASSERT_TRUE(isReadyForLaterStarts()) << "not running: " << hang();
  EXPECT_GE(silent.acceptWaiting(), 1u) << "the first start asked the display";

  EXPECT_EQ(run({"--action=run-stealth"}), 0);
  EXPECT_TRUE(isRunning(first));
  testsupport::RunResult quit = runToEnd({"/ACTION=quit"});
  EXPECT_FALSE(quit.timed_out) << "the quit was not handed over: " << hang();
  EXPECT_EQ(quit.status, 0) << quit.err;
  int status = -1;
  const testsupport::Waited ended = until([&] { return ::waitpid(first, &status, WNOHANG) == first; });
  ASSERT_TRUE(ended) << "still running after the quit: " << hang();
  std::erase(running_, first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(silent.acceptWaiting(), 0u) << "a hand-over asked the display";
}

// A Wayland compositor that accepts and never answers is no display either
// (where Qt has its Wayland plugin; without it Qt never asks one), asked
// for or taken in a Wayland session: a resident start runs headless, and a
// quit handed over ends it (a wait that stops progressing is a hang).
TEST_F(ProgramOnDisplays, ACompositorThatNeverAnswersRunsHeadless) {
  TAVRO_REQUIRE(testsupport::qt_wayland_plugin_installed(), "Qt's Wayland platform plugin (qt6-wayland)");
  ::unsetenv("TAVRO_UI");
  testsupport::SocketDir runtime;
  testsupport::SilentCompositor compositor(runtime, "wayland-0");
  ASSERT_FALSE(compositor.display().empty()) << "no socket for the silent compositor";
  const std::map<std::string, std::string> cases[] = {
      {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", compositor.display()}},
      {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", compositor.display()}},
  };
  for (const std::map<std::string, std::string> &c : cases) {
    SCOPED_TRACE(c.begin()->first + "=" + c.begin()->second);
    std::filesystem::remove(trace_);
    testsupport::DisplayEnvironment names(c);
    pid_t first = launch({"--action=run-stealth"});
    ASSERT_TRUE(isReadyForLaterStarts()) << "not running: " << hang();
    EXPECT_GE(compositor.acceptWaiting(), 1u) << "the start asked the compositor";
    testsupport::RunResult quit = runToEnd({"/ACTION=quit"});
    EXPECT_FALSE(quit.timed_out) << "the quit was not handed over: " << hang();
    EXPECT_EQ(quit.status, 0) << quit.err;
    int status = -1;
    const testsupport::Waited ended = until([&] { return ::waitpid(first, &status, WNOHANG) == first; });
    ASSERT_TRUE(ended) << "still running after the quit: " << hang();
    std::erase(running_, first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Where a full start shows its windows: on the first display that answers,
// in the order the display check asks them, with QT_QPA_PLATFORM unset or
// naming Qt's list; without one that answers it runs headless. The trace
// says where Qt started; a Wayland row waits until the compositor has the
// main window. A quit handed over ends each row's program with 0 (a wait
// that stops progressing is a hang).
void ProgramTest::showsOnTheDisplayThatAnswers(bool qtList) {
  testsupport::DisplayChoices displays;
  TAVRO_REQUIRE(displays.missing().empty(), displays.missing());
  ASSERT_EQ(displays.fault(), "");
  ::unsetenv("TAVRO_UI");
  testsupport::ScopedEnvironment leaks(leakSuppressions());
  const std::vector<testsupport::DisplayChoiceRow> rows = displays.rows(qtList);
  ASSERT_FALSE(rows.empty());
  for (const testsupport::DisplayChoiceRow &row : rows) {
    SCOPED_TRACE(row.why);
    std::filesystem::remove(trace_);
    testsupport::DisplayEnvironment names(row.display);
    testsupport::ScopedEnvironment runtime({{"XDG_RUNTIME_DIR", row.runtime}});
    const std::size_t toplevels = displays.wayland.toplevels();
    const Deadline deadline(kHangLimit);
    pid_t first = launch({});
    const std::string platform = row.platform.empty() ? "headless" : row.platform;
    EXPECT_TRUE(waitForLine("ui \"\" platform " + platform, 1, deadline)) << hang() << "\n"
                                                                          << testsupport::read_log(trace_);
    if (row.platform == "wayland") {
      EXPECT_TRUE(until([&] { return displays.wayland.toplevels() > toplevels; }, deadline,
                        [&] { return displays.wayland.toplevels(); }))
          << "the compositor has no window of the program's: " << hang();
    }
    if (!isReadyForLaterStarts(deadline)) {
      ADD_FAILURE() << "not running: " << hang();
      abandon(first);
      continue;
    }
    quitBy(first, deadline);
  }
}

TEST_F(ProgramOnDisplays, ShowsOnTheDisplayThatAnswers) { showsOnTheDisplayThatAnswers(false); }

TEST_F(ProgramOnDisplays, ShowsOnTheDisplayThatAnswersInQtsList) { showsOnTheDisplayThatAnswers(true); }

// A display that answers the check and is gone when Qt connects a moment
// later (a relay that hands the check its connections and closes later ones
// at once) is no crash, five runs out of five, for an X server and a
// compositor: the program runs without windows (and says why), or, where
// Qt's Wayland platform ends the process itself, ends with 254 and a line
// naming the display; never 134 (an abort) nor 255. A start that runs
// without windows because its check had no answer within its 3 s (a busy
// machine; the program says so, and the test measured the 3 s) is no run
// of the case: it starts again, up to kStartsAgain times a run. A start
// found idle, spinning or ended otherwise fails the test there, and so does
// a relay that could not reach the test's own server behind it, or a
// server that ended, as the test's own fault.
TEST_F(ProgramOnDisplays, ADisplayGoneAfterTheCheckIsNoCrash) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  TAVRO_REQUIRE_PROGRAM("weston");
  TAVRO_REQUIRE(testsupport::qt_wayland_plugin_installed(), "Qt's Wayland platform plugin (qt6-wayland)");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::Weston compositor;
  ASSERT_EQ(compositor.fault(), "");
  ::unsetenv("TAVRO_UI");
  testsupport::ScopedEnvironment leaks(leakSuppressions());
  testsupport::SocketDir relays;
  const std::string errors = registry_.file("errors");
  constexpr int kRuns = 5;
  for (const bool wayland : {false, true}) {
    std::map<std::string, int> outcomes;
    int again = 0; // starts of this run taken again
    int allAgain = 0;
    for (int run = 1, start = 1; run <= kRuns; ++start) {
      SCOPED_TRACE(std::string(wayland ? "a compositor" : "an X server") + ", run " + std::to_string(run) +
                   ", start " + std::to_string(start));
      std::filesystem::remove(trace_);
      std::filesystem::remove(errors);
      // The check makes one connection, held until Qt has made its own.
      auto relay = wayland ? std::make_unique<testsupport::VanishingDisplay>(
                                 relays, "wayland-" + std::to_string(start), compositor.socketPath(), 1)
                           : std::make_unique<testsupport::VanishingDisplay>(server.socketAddress(), 1);
      ASSERT_FALSE(relay->display().empty()) << "no socket for the relay";
      testsupport::DisplayEnvironment names({{wayland ? "WAYLAND_DISPLAY" : "DISPLAY", relay->display()}});
      testsupport::GrowingFile said(errors);
      pid_t first = launch({}, errors);
      int status = -1;
      // The start progresses while its trace, its standard error or the
      // relay's counts move; a busy machine only slows it.
      const testsupport::Waited settled = until(
          [&] {
            return countLines("ui \"\" platform headless") == 1 ||
                   ::waitpid(first, &status, WNOHANG) == first;
          },
          kHangLimit,
          [&] {
            return std::make_tuple(said.look(), relay->relaying(), relay->closed(), relay->unreachable());
          });
      if (status != -1)
        std::erase(running_, first);
      said.look();
      // The test's own servers first: where one failed, nothing the start
      // did tells of the program.
      std::string fault = relay->fault();
      if (fault.empty())
        fault = wayland ? compositor.fault() : server.fault();
      if (!fault.empty())
        FAIL() << fault << "; the start said:\n" << said.text();
      if (!settled)
        FAIL() << "the start was neither headless nor ended: " << settled.why() << "; the relay "
               << (relay->closed() > 0 ? "closed Qt's connection" : "saw no connection of Qt's") << "\n"
               << said.text() << testsupport::read_log(trace_);
      const std::string display = (wayland ? "the Wayland compositor " : "the X server ") + relay->display();
      if (status == -1) {
        const testsupport::BusyMachineLine busy = testsupport::busy_machine_line(said, display, false);
        if (!busy.line.empty()) {
          quitBy(first, kHangLimit);
          if (!busy.holds())
            FAIL() << "the start said " << busy.said() << ", before its 3 seconds had passed";
          ++allAgain;
          std::printf("%s, run %d, start %d: starts again: %s\n", wayland ? "compositor" : "X server", run,
                      start, busy.said().c_str());
          if (++again > testsupport::kStartsAgain)
            FAIL() << "the check found no display in " << again << " starts of a run: " << busy.said();
          continue;
        }
        ++outcomes["headless"];
        EXPECT_NE(said.text().find("tavro-pilothub: Qt could not start on " + display +
                                   ": running without windows\n"),
                  std::string::npos)
            << "the start ran without windows and did not say that Qt could not start on the display:\n"
            << said.text();
        EXPECT_GE(relay->closed(), 1u) << "the relay closed Qt's connection";
        if (!isReadyForLaterStarts()) {
          abandon(first);
          FAIL() << "not running: " << hang();
        }
        quitBy(first, kHangLimit);
        ++run;
        again = 0;
        continue;
      }
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ++outcomes[std::to_string(code)];
      EXPECT_EQ(code, 254) << said.text();
      EXPECT_NE(said.text().find("tavro-pilothub: cannot start: Qt could not start on " + display + "\n"),
                std::string::npos)
          << said.text();
      ++run;
      again = 0;
    }
    std::string seen;
    for (const auto &[outcome, count] : outcomes)
      seen += " " + outcome + ": " + std::to_string(count);
    std::printf("%s:%s; started again: %d\n", wayland ? "compositor" : "X server", seen.c_str(), allAgain);
  }
}

// An X server that resets when its last client leaves refuses the clients
// that come while it resets: a full start shows its windows on it all the
// same (the trace says xcb), and a quit handed over ends it: through a relay
// that resets as such a server does (the start used to run headless every
// time), without and with an authority file, and on a real Xvfb that
// resets, with an authority file as xvfb-run makes it, three starts in a
// row. A start that runs without windows because its check had no answer
// within its 3 s, or Qt did not start on the server within its 10 s (a
// busy machine; the program says so, and the test measured that time),
// starts again, up to kStartsAgain times. A start that ended, or was found
// idle or spinning, fails the test there, whatever it said; so does a relay
// that could not reach the test's own server behind it, or a server that
// ended, as the test's own fault.
TEST_F(ProgramOnDisplays, ShowsOnAnXServerThatResets) {
  testsupport::ResettingXServers servers;
  TAVRO_REQUIRE(servers.missing().empty(), servers.missing());
  ASSERT_EQ(servers.fault(), "");
  ::unsetenv("TAVRO_UI");
  testsupport::ScopedEnvironment leaks(leakSuppressions());
  const std::string errors = registry_.file("errors");
  const std::vector<testsupport::ResettingXServers::Row> rows = servers.rows();
  ASSERT_FALSE(rows.empty());
  for (const testsupport::ResettingXServers::Row &row : rows) {
    testsupport::DisplayEnvironment names({{"DISPLAY", row.display}});
    testsupport::ScopedEnvironment environment(row.environment);
    const int starts = row.relay != nullptr ? 1 : 3;
    for (int start = 1, again = 0; start <= starts;) {
      SCOPED_TRACE(std::string(row.why) + ", start " + std::to_string(start) + ", taken again " +
                   std::to_string(again) + " times");
      std::filesystem::remove(trace_);
      std::filesystem::remove(errors);
      // The last start's end may have reset the relay: the next waits for
      // that to end, as a start does on a real server.
      if (row.relay != nullptr) {
        const testsupport::Waited idle = testsupport::relay_idle(*row.relay, row.server);
        ASSERT_TRUE(idle) << "the relay still relays the last start's connections: " << idle.why();
      }
      const Deadline deadline(kHangLimit);
      testsupport::GrowingFile said(errors);
      pid_t first = launch({}, errors);
      int status = -1;
      // The trace's first line says where the interface shows; the start
      // progresses while its trace, its standard error or the relay's
      // counts move.
      const testsupport::Waited settled = until(
          [&] {
            return countLines("ui \"\" platform xcb") + countLines("ui \"\" platform headless") == 1 ||
                   ::waitpid(first, &status, WNOHANG) == first;
          },
          deadline,
          [&] { return std::make_pair(said.look(), row.relay != nullptr ? row.relay->relaying() : 0); });
      if (status != -1)
        std::erase(running_, first);
      said.look();
      std::string fault = row.relay != nullptr ? row.relay->fault() : "";
      if (fault.empty())
        fault = row.server.fault();
      if (!fault.empty())
        FAIL() << fault << "; the start said:\n" << said.text();
      if (!settled)
        FAIL() << "the start showed no interface: " << settled.why() << "\n"
               << said.text() << testsupport::read_log(trace_);
      const testsupport::BusyMachineLine busy =
          testsupport::busy_machine_line(said, "the X server " + row.display, true);
      // How the start ended, before what it said: the product runs headless
      // where its check had no answer, and ends with 254 where Qt did not
      // start in its time; any other end fails, whatever it said.
      const int code = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (code != -1 && !(code == 254 && busy.names == std::chrono::seconds(10)))
        FAIL() << "the start ended (exit status " << code << ") before it showed its interface:\n"
               << said.text() << testsupport::read_log(trace_);
      if (countLines("ui \"\" platform xcb") != 1) {
        if (code == -1 && isReadyForLaterStarts(deadline))
          quitBy(first, deadline);
        else if (code == -1)
          abandon(first);
        if (busy.line.empty())
          FAIL() << "not on the X server:\n" << said.text() << testsupport::read_log(trace_);
        if (!busy.holds())
          FAIL() << "the start said " << busy.said() << ", before the time it names had passed";
        if (++again > testsupport::kStartsAgain)
          FAIL() << "not on the X server in " << again << " starts: " << busy.said();
        std::printf("%s, start %d: starts again: %s\n", row.why, start, busy.said().c_str());
        continue;
      }
      if (!isReadyForLaterStarts(deadline)) {
        abandon(first);
        FAIL() << "not running: " << hang();
      }
      quitBy(first, deadline);
      ++start;
      again = 0;
    }
    if (row.relay != nullptr) {
      EXPECT_EQ(row.relay->closed(), 0u) << row.why << ": a connection came while the relay reset";
    }
  }
}

// A display that stops answering never holds a start for good, nor ends it
// with 134 or 255: one that answers part of the check's setup reply and
// stalls is no display (the start runs headless within the check's 3 s;
// the check waited on it for good), and one that answers the check and
// stalls when Qt connects, an X server or a compositor beside a working X
// server (Qt waited on it for good), ends the start with 254 and one line
// naming the display once Qt has had its 10 s.
TEST_F(ProgramOnDisplays, ADisplayThatStallsEndsTheStartWithinItsTime) {
  testsupport::DisplayChoices displays;
  TAVRO_REQUIRE(displays.missing().empty(), displays.missing());
  ASSERT_EQ(displays.fault(), "");
  testsupport::PartlyAnsweringXDisplay partly;
  testsupport::StallingDisplay stallingX(displays.x.socketAddress(), 1);
  testsupport::SocketDir relays;
  testsupport::StallingDisplay stallingWayland(relays, "wayland-1", displays.wayland.socketPath(), 1);
  ASSERT_FALSE(partly.display().empty() || stallingX.display().empty() || stallingWayland.display().empty())
      << "no free port or socket for a display";
  ::unsetenv("TAVRO_UI");
  testsupport::ScopedEnvironment leaks(leakSuppressions());
  const std::string errors = registry_.file("errors");
  struct Case {
    std::map<std::string, std::string> display;
    std::string stalled; // the display named in the line of a start ended; "": headless
    const char *why;
  } cases[] = {
      {{{"DISPLAY", partly.display()}}, "", "part of a setup reply, then a stall"},
      {{{"DISPLAY", stallingX.display()}},
       "the X server " + stallingX.display(),
       "an X server that stalls when Qt connects"},
      {{{"WAYLAND_DISPLAY", stallingWayland.display()}, {"DISPLAY", displays.x.display()}},
       "the Wayland compositor " + stallingWayland.display(),
       "a compositor that stalls when Qt connects, beside a working X server"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(trace_);
    testsupport::DisplayEnvironment names(c.display);
    const Deadline deadline(kHangLimit);
    pid_t first = launch({"--action=run-stealth"}, errors);
    if (c.stalled.empty()) {
      if (!waitForLine("ui \"\" platform headless", 1, deadline)) {
        ADD_FAILURE() << "not headless: " << hang() << "\n" << testsupport::read_log(trace_);
        abandon(first);
        continue;
      }
      quitBy(first, deadline);
      continue;
    }
    const int code = waitExit(first);
    // The test's own servers first: where one failed, nothing the start
    // did tells of the program.
    for (const std::string &fault :
         {stallingX.fault(), stallingWayland.fault(), displays.x.fault(), displays.wayland.fault()})
      ASSERT_EQ(fault, "") << testsupport::read_log(errors);
    EXPECT_EQ(code, 254) << "never 134 (an abort), 255, or a wait that failed (-1): " << hang();
    EXPECT_EQ(testsupport::read_log(errors),
              "tavro-pilothub: cannot start: Qt did not start on " + c.stalled + " within 10 seconds\n");
  }
  EXPECT_GE(partly.answered(), 1u) << "the check asked the display";
}

// A later start while the first is still starting (it holds the volatile
// state), its display check waiting on a display that never answers, hands
// its command line over once the first runs, and the first shows its
// balloon (the later start used to give up after about a second with 255,
// and the balloon was lost): beside a silent compositor, the first on an X
// server, and beside a silent X server, the first on a compositor.
TEST_F(ProgramOnDisplays, ALaterStartDuringTheFirstsDisplayCheckHandsItsCommandOver) {
  testsupport::DisplayChoices displays;
  TAVRO_REQUIRE(displays.missing().empty(), displays.missing());
  ASSERT_EQ(displays.fault(), "");
  ::unsetenv("TAVRO_UI");
  testsupport::ScopedEnvironment leaks(leakSuppressions());
  struct Case {
    std::map<std::string, std::string> display;
    std::string runtime;
    std::string platform;
    const char *why;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", displays.x.display()}},
       displays.silentRuntime.path().string(),
       "xcb",
       "beside a silent compositor"},
      {{{"WAYLAND_DISPLAY", displays.wayland.socketName()},
        {"DISPLAY", displays.silentX.display()},
        {"XDG_SESSION_TYPE", "x11"}},
       displays.wayland.runtimeFolder(),
       "wayland",
       "beside a silent X server"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(trace_);
    testsupport::DisplayEnvironment names(c.display);
    testsupport::ScopedEnvironment runtime({{"XDG_RUNTIME_DIR", c.runtime}});
    const Deadline deadline(kHangLimit);
    pid_t first = launch({"--action=run-stealth"});
    // The later start comes while the first holds the volatile state (else
    // it would be the first itself).
    ASSERT_TRUE(firstHoldsTheVolatileState(deadline));
    testsupport::RunResult later =
        runToEnd({"--action=show-baloon", "--baloon-text=Hello", "--baloon-icon=information"});
    EXPECT_FALSE(later.timed_out) << "the later start did not end: " << hang();
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(waitForLine("ui \"\" platform " + c.platform, 1, deadline)) << testsupport::read_log(trace_);
    EXPECT_TRUE(until([&] { return testsupport::read_log(trace_).find("queueBalloon") != std::string::npos; },
                      deadline))
        << "the balloon never reached the first start\n"
        << testsupport::read_log(trace_);
    quitBy(first, deadline);
  }
}

// A quit soon after a start ends the program at once: no wait of a worker
// (the content fetched at the start waits before it is announced) holds it.
TEST_F(ProgramOnDisplays, AQuitSoonAfterAStartEndsAtOnce) {
  pid_t first = launch({"--action=run-stealth"});
  ASSERT_TRUE(isReadyForLaterStarts()) << "not running: " << hang();
  // From the hand-over on: the later start's own start, which a busy
  // machine slows most, is not the first's end.
  EXPECT_EQ(run({"--action=quit"}), 0);
  // A worker's wait held the end for 5 s and more, the program standing
  // idle through it; without one the program ends without standing idle
  // for half that, however slowly a busy machine runs it. Not stretched
  // under the sanitizers: they slow a program's work, not its waits.
  EXPECT_EQ(waitExit(first, testsupport::Quiet::exactly(std::chrono::milliseconds(2500))), 0)
      << "the program did not end at once after the quit: " << hang();
}

// On an X display without a notification area (Xvfb has none), the
// messages of a profile of kind 1 cannot be shown at the icon: each ends
// (and is logged) and none waits behind another for good. Five later
// starts hand theirs to a resident instance, which keeps running; then,
// with no instance, five starts at once: the one that becomes the instance
// ends on its own once its messages have released the icon's task.
TEST_F(ProgramTest, MessagesWithoutANotificationAreaAllEnd) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  ::unsetenv("TAVRO_UI");
  testsupport::DisplayEnvironment names({{"DISPLAY", server.display()}});
  const std::string log = registry_.file("events.log");
  testsupport::ScopedEnvironment eventLog({{"TAVRO_EVENTLOG", log}});
  // Qt's X11 platform asks the session bus through libdbus, which keeps its
  // buffers to the end of the process: the leak checker passes over them.
  const std::string suppressions = registry_.file("leaks.supp");
  testsupport::write_file(suppressions, "leak:libdbus-1.so\n");
  testsupport::ScopedEnvironment leaks({{"LSAN_OPTIONS", "suppressions=" + suppressions}});
  setMachineString(registry::kManagerKey, u"Profile", u"Acme");
  auto message = [](int n) {
    return std::vector<std::string>{"--action=show-baloon", "--baloon-title=T",
                                    "--baloon-text=message " + std::to_string(n)};
  };
  auto count = [&](const std::string &part) {
    std::size_t lines = 0;
    for (const std::string &line : traceLines())
      lines += line.find(part) != std::string::npos;
    return lines;
  };
  const std::string finished = "tray \"\" finishBalloon 0";

  pid_t resident = launch({"--action=run-stealth"});
  ASSERT_TRUE(isReadyForLaterStarts()) << "not running: " << hang();
  for (int n = 1; n <= 5; ++n)
    ASSERT_EQ(run(message(n)), 0) << "message " << n << " handed over";
  EXPECT_TRUE(waitForLine(finished, 5)) << "the queue never stalls\n" << testsupport::read_log(trace_);
  EXPECT_EQ(count(" queueBalloon "), 5u);
  EXPECT_TRUE(isRunning(resident)) << "the resident task holds it";
  EXPECT_EQ(run({"--action=quit"}), 0);
  EXPECT_EQ(waitExit(resident), 0);

  std::vector<pid_t> starts;
  for (int n = 6; n <= 10; ++n)
    starts.push_back(launch(message(n)));
  // Every start ends and none loses its message: it shows it or hands it
  // over (0), the later ones waiting while the instance still starts.
  std::vector<int> delivered{1, 2, 3, 4, 5};
  for (int n = 6; n <= 10; ++n) {
    const int status = waitExit(starts[static_cast<std::size_t>(n - 6)]);
    EXPECT_EQ(status, 0) << "start " << n;
    if (status == 0)
      delivered.push_back(n);
  }
  ASSERT_EQ(delivered.size(), 10u) << "one start is the instance, the others hand over";
  EXPECT_EQ(count(" queueBalloon "), delivered.size()) << testsupport::read_log(trace_);
  EXPECT_EQ(count(finished), delivered.size()) << "the queue never stalls\n" << testsupport::read_log(trace_);
  const std::string events = testsupport::read_log(log);
  for (int n : delivered)
    EXPECT_NE(events.find("message " + std::to_string(n) + "\n"), std::string::npos) << events;
}

// A later start with no instance to hand over to (its window gone) fails
// the single-instance guard: -1.
TEST_F(ProgramTest, NoWindowToHandOverTo) {
  platform::NamedMutex *instance = platform::named_mutex_create(u"TavroCenter-OneInstanceGuardian");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(run({"--action=quit"}), 255);
  platform::named_mutex_close(instance);
}

} // namespace
} // namespace apptest

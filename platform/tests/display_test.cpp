// The display check: the display it chooses, in the order it asks them, and
// a display that is named but cannot be reached counting as none, for X11,
// Wayland and Qt's platform lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "display_devices.h"
#include "tavro/platform/display.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/testsupport/display_environment.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"
#include "tavro/testsupport/weston.h"
#include "tavro/testsupport/xauthority_file.h"
#include "tavro/testsupport/xvfb.h"

extern char **environ;

namespace {

// A socket file nobody listens on, left behind as a compositor that went
// leaves it.
void leaveStaleSocket(const testsupport::SocketDir &folder, const std::string &name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  folder.file(name).copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << name;
  ::close(fd);
}

// A Wayland message as the wire carries it: the object, the size and the
// opcode, the arguments, each word in host order.
std::string waylandMessage(std::uint32_t object, std::uint32_t opcode, const std::vector<std::uint32_t> &args,
                           std::uint32_t size = 0) {
  const auto length = size != 0 ? size : static_cast<std::uint32_t>(8 + 4 * args.size());
  std::vector<std::uint32_t> words = {object, length << 16 | opcode};
  words.insert(words.end(), args.begin(), args.end());
  return std::string(reinterpret_cast<const char *>(words.data()), words.size() * 4);
}

using testsupport::FakeCompositor;

// The answer a compositor gives a round trip: wl_callback.done, then
// wl_display.delete_id for the callback.
std::string roundTripAnswer(std::uint32_t callback) {
  return waylandMessage(callback, 0, {7}) + waylandMessage(1, 1, {callback});
}

// Why no display was chosen, as a program says it: each display asked, a
// line each (display_miss_text); "" for a choice.
std::string missedText(const platform::DisplayChoice &choice) {
  std::string text;
  for (const platform::DisplayMiss &miss : choice.missed)
    text += (text.empty() ? "" : "\n") + platform::display_miss_text(miss);
  return text;
}

// A row of the display choices: the names a session sets, and the display
// chosen for them, or why none was.
struct ChoiceCase {
  std::map<std::string, std::string> environment;
  std::string platform; // "": no display
  std::string display;
  const char *why;
  std::string none = ""; // with no display: why
};

void expectChoice(const ChoiceCase &c) {
  testsupport::DisplayEnvironment names(c.environment);
  const platform::DisplayChoice chosen = platform::choose_display();
  EXPECT_EQ(chosen.platform, c.platform) << c.why;
  EXPECT_EQ(chosen.display, c.display) << c.why;
  EXPECT_EQ(missedText(chosen), c.none) << c.why;
}

// The words of each cause, which the programs print and docs/displays.md quotes,
// the display's name escaped where it holds a control character.
TEST(Display, EachCauseHasItsWords) {
  using platform::DisplayCause;
  struct Case {
    platform::DisplayMiss miss;
    const char *text;
  } cases[] = {
      {{"", DisplayCause::kNoneNamed}, "no display is named (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)"},
      {{"the X server :1", DisplayCause::kNoAnswer}, "the X server :1 did not answer within 3 seconds"},
      {{"the X server :1", DisplayCause::kRefused}, "the X server :1 refused the connection"},
      {{"the Wayland compositor wayland-0", DisplayCause::kUnreachable},
       "the Wayland compositor wayland-0 cannot be reached"},
      {{"the platform eglfs", DisplayCause::kDeviceMissing},
       "the platform eglfs needs a device the machine lacks"},
      {{"the platform bogus", DisplayCause::kNoQtPlatform},
       "Qt has no platform plugin for the platform bogus"},
      {{"the X server a\nb:1", DisplayCause::kUnreachable}, "the X server a\\nb:1 cannot be reached"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(platform::display_miss_text(c.miss), c.text);
  EXPECT_EQ(missedText(platform::DisplayChoice{"offscreen", "the platform offscreen", {}, {}}), "")
      << "a choice has no miss";
}

TEST(Display, ANamedDisplayCountsOnlyWhenItAnswers) {
  testsupport::SocketDir runtime;
  FakeCompositor compositor(runtime, "wayland-9", roundTripAnswer);
  FakeCompositor standard(runtime, "wayland-0", roundTripAnswer);
  leaveStaleSocket(runtime, "wayland-gone");
  const std::string nowhere = testsupport::unreachable_x_display();
  // Qt's Wayland plugin, as Qt finds it: an empty stand-in is enough, as the
  // check only looks for it.
  testsupport::TempDir plugins;
  std::filesystem::create_directories(plugins.path() / "platforms");
  testsupport::write_file(plugins.path() / "platforms" / "libqwayland-generic.so", "");
  const std::string withPlugin = (plugins.path() / "platforms").string();
  const bool systemPlugin = testsupport::qt_wayland_plugin_installed();
  // ... and its plugin for Wayland on EGL alone.
  testsupport::TempDir eglPlugins;
  testsupport::write_file(eglPlugins.file("libqwayland-egl.so"), "");
  const std::string withEglPlugin = eglPlugins.path().string();
  const bool systemEglPlugin = testsupport::qt_wayland_plugin_installed("libqwayland-egl.so");
  const std::string wayland9 = "the Wayland compositor wayland-9";
  // Where no display is chosen, why: each display asked, a line each.
  const std::string noneNamed = "no display is named (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
  const std::string unreachableX = "the X server " + nowhere + " cannot be reached";
  auto unreachableCompositor = [&](const std::string &name) {
    return systemPlugin ? "the Wayland compositor " + name + " cannot be reached"
                        : "Qt has no platform plugin for the Wayland compositor " + name;
  };
  const ChoiceCase cases[] = {
      {{}, "", "", "nothing named", noneNamed},
      {{{"DISPLAY", nowhere}}, "", "", "an X display nobody serves", unreachableX},
      {{{"QT_QPA_PLATFORM", "xcb"}}, "", "", "X11 asked for without DISPLAY", noneNamed},
      {{{"WAYLAND_DISPLAY", "tavro-none"}},
       "",
       "",
       "a compositor socket that is not there",
       unreachableCompositor("tavro-none")},
      {{{"WAYLAND_DISPLAY", "wayland-gone"}},
       "",
       "",
       "a socket file nobody listens on",
       unreachableCompositor("wayland-gone")},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "tavro-none"}},
       "",
       "",
       "Wayland asked for, none there",
       unreachableCompositor("tavro-none")},
      {{{"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "wayland",
       wayland9,
       "a compositor in the runtime folder, in a Wayland session"},
      {{{"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", runtime.file("wayland-9")},
        {"QT_PLUGIN_PATH", "/nowhere:" + plugins.path().string()}},
       "wayland",
       "the Wayland compositor " + runtime.file("wayland-9"),
       "... named by its full path, the plugin found through QT_PLUGIN_PATH"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "wayland",
       "the Wayland compositor wayland-0",
       "a Wayland session without WAYLAND_DISPLAY: wayland-0"},
      {{{"WAYLAND_DISPLAY", "wayland-9"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "wayland",
       wayland9,
       "a compositor named outside a Wayland session"},
      {{{"WAYLAND_DISPLAY", "wayland-9"},
        {"XDG_SESSION_TYPE", "tty"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "wayland",
       wayland9,
       "... a compositor started from a console"},
      {{{"WAYLAND_DISPLAY", "wayland-9"},
        {"XDG_SESSION_TYPE", "x11"},
        {"DISPLAY", nowhere},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "wayland",
       wayland9,
       "an X11 session asks its X server first; the compositor when it does not answer"},
      {{{"XDG_SESSION_TYPE", "tty"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "",
       "",
       "no compositor named: wayland-0 is not asked outside a Wayland session",
       noneNamed},
      {{{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "wayland",
       wayland9,
       "Wayland asked for"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "wayland",
       "the Wayland compositor wayland-0",
       "... without WAYLAND_DISPLAY: wayland-0"},
      {{{"QT_QPA_PLATFORM", "wayland-egl:option;xcb"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withEglPlugin}},
       "wayland-egl:option",
       wayland9,
       "an entry is handed on with its options"},
      {{{"QT_QPA_PLATFORM", "wayland-egl"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       systemEglPlugin ? "wayland-egl" : "",
       systemEglPlugin ? wayland9 : "",
       "Wayland on EGL asked for, and only the other Wayland plugin where Qt looks",
       systemEglPlugin ? "" : "Qt has no platform plugin for " + wayland9},
      {{{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withEglPlugin}},
       systemPlugin ? "wayland" : "",
       systemPlugin ? wayland9 : "",
       "... and the other way round",
       systemPlugin ? "" : "Qt has no platform plugin for " + wayland9},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}},
       systemPlugin ? "wayland" : "",
       systemPlugin ? wayland9 : "",
       "a compositor, and Qt without a Wayland plugin of its own"},
      {{{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_PLUGIN_PATH", runtime.path().string()}},
       systemPlugin ? "wayland" : "",
       systemPlugin ? wayland9 : "",
       "Wayland asked for, and no plugin where Qt looks"},
      {{{"QT_QPA_PLATFORM", "xcb"},
        {"WAYLAND_DISPLAY", "wayland-9"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", withPlugin}},
       "",
       "",
       "X11 asked for: Wayland does not count",
       noneNamed},
      {{{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", nowhere}},
       "offscreen",
       "the platform offscreen",
       "a platform that needs no display"},
      {{{"QT_QPA_PLATFORM", "minimal:enable_fonts"}},
       "minimal:enable_fonts",
       "the platform minimal",
       "... with options"},
      {{{"QT_QPA_PLATFORM", "xcb;;offscreen"}},
       "offscreen",
       "the platform offscreen",
       "a list: the first entry that works"},
      {{{"QT_QPA_PLATFORM", "xcb;wayland"}, {"DISPLAY", nowhere}, {"WAYLAND_DISPLAY", "tavro-none"}},
       "",
       "",
       "a list where none works: each entry asked says why",
       unreachableX + "\n" + unreachableCompositor("tavro-none")},
      {{{"QT_QPA_PLATFORM", "xcb;wayland"}, {"WAYLAND_DISPLAY", "tavro-none"}},
       "",
       "",
       "... an X server not named is not asked",
       unreachableCompositor("tavro-none")},
      {{{"QT_QPA_PLATFORM", "bogus"}},
       "",
       "",
       "a platform Qt does not have",
       "Qt has no platform plugin for the platform bogus"},
      {{{"WAYLAND_DISPLAY", "wayland-9"}, {"QT_PLUGIN_PATH", runtime.path().string()}, {"DISPLAY", nowhere}},
       systemPlugin ? "wayland" : "",
       systemPlugin ? wayland9 : "",
       "no Wayland plugin where Qt looks, and no X server",
       systemPlugin ? "" : "Qt has no platform plugin for " + wayland9 + "\n" + unreachableX},
  };
  for (const ChoiceCase &c : cases) {
    testsupport::ScopedEnvironment folder({{"XDG_RUNTIME_DIR", runtime.path().string()}});
    expectChoice(c);
  }
  EXPECT_GE(compositor.syncs(), 1u) << "the checks asked the compositor";
  EXPECT_GE(standard.syncs(), 1u) << "the checks asked the compositor at wayland-0";
}

// The number of entries of a /proc/self folder: open descriptors, threads.
std::size_t entries(const char *folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder))
    ++n;
  return n;
}

// How long a child that runs a check may stand idle (ProcessWatch) before
// its wait takes it for a hang: longer than the check's own 3 s wait on a
// display that does not answer, which the child spends waiting.
constexpr std::chrono::seconds kCheckQuiet{10};

// Waits for a child that runs a check to end, as the waits for processes
// wait: held, with its wait status, once it ended; a child found idle or
// spinning (a check that hangs) is killed, why() saying how it was found.
testsupport::Waited checkEnded(pid_t child, int &status) {
  return testsupport::wait_progressing(
      child, status, [] { return 0; }, kCheckQuiet);
}

// A child that runs a check ends (one found idle or spinning is a hang, the
// failure) with status 0.
void expectCheckPassed(pid_t child, const char *why) {
  ASSERT_GT(child, 0) << why;
  int status = 0;
  const testsupport::Waited ended = checkEnded(child, status);
  EXPECT_TRUE(ended) << why << ": no answer: " << ended.why();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << why << ": " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// An X display that accepts connections and never answers counts as none,
// within a bounded wait, whatever form DISPLAY names it in, for want of an
// answer within the check's time; each check leaves no descriptor or
// thread behind. The cases run at once, each in a
// child that must end (one found idle or spinning is a hang).
TEST(Display, AnXServerThatNeverAnswersCountsAsNone) {
  testsupport::SilentXDisplay silent;
  ASSERT_FALSE(silent.display().empty()) << "no free port for the silent display";
  const std::string address = silent.display();
  const std::string nowhere = testsupport::unreachable_x_display();
  struct Case {
    std::map<std::string, std::string> environment;
    std::string platform;
    const char *why;
  } cases[] = {
      {{{"DISPLAY", address}}, "", "an X display that accepts and never answers"},
      {{{"DISPLAY", "tcp/" + address}}, "", "... named with its protocol"},
      {{{"DISPLAY", "inet/" + address + ".0"}}, "", "... and a screen"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", address}}, "", "X11 asked for"},
      {{{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", address}}, "offscreen", "a list goes on past it"},
  };
  std::vector<pid_t> children;
  for (const Case &c : cases) {
    pid_t child = ::fork();
    if (child == 0) {
      testsupport::DisplayEnvironment names(c.environment);
      {
        // libxcb is loaded by the first check that asks an X server.
        testsupport::DisplayEnvironment first({{"DISPLAY", nowhere}});
        if (!platform::choose_display().platform.empty())
          ::_exit(2);
      }
      const std::size_t descriptors = entries("/proc/self/fd");
      const std::size_t threads = entries("/proc/self/task");
      {
        const platform::DisplayChoice chosen = platform::choose_display();
        if (chosen.platform != c.platform)
          ::_exit(3);
        if (chosen.platform.empty() &&
            (chosen.missed.size() != 1 || chosen.missed[0].cause != platform::DisplayCause::kNoAnswer))
          ::_exit(5);
      }
      ::_exit(entries("/proc/self/fd") == descriptors && entries("/proc/self/task") == threads ? 0 : 4);
    }
    children.push_back(child);
  }
  ASSERT_EQ(children.size(), std::size(cases));
  // Not 0: 2, a display nobody serves counted; 3, the wrong answer; 4, a
  // descriptor or thread left behind; 5, none chosen for another cause than
  // no answer within the check's time.
  for (std::size_t i = 0; i < children.size(); ++i)
    expectCheckPassed(children[i], cases[i].why);
  EXPECT_GE(silent.acceptWaiting(), 1u) << "the checks reached the silent display";
}

// One check in a fresh program (Display.DISABLED_OneCheckThatLeavesNothing)
// with the display variables (the others cleared) and further variables
// set, which must choose the platform ("": none); where the further
// variables give TAVRO_TEST_DISPLAY_NONE, it says why none was chosen, as
// missedText does.
struct FreshCheck {
  std::map<std::string, std::string> display;
  std::map<std::string, std::string> more;
  std::string platform;
  const char *why;
};

// Starts the check in a fresh program, not a fork of this one (the test's
// fake displays' threads may hold a lock of the allocator at the moment of
// a fork); its pid.
pid_t startFreshCheck(const FreshCheck &check) {
  testsupport::DisplayEnvironment names(check.display);
  std::map<std::string, std::string> more = check.more;
  more["TAVRO_TEST_DISPLAY"] = check.platform;
  testsupport::ScopedEnvironment set(more);
  return testsupport::start_self_test("Display.DISABLED_OneCheckThatLeavesNothing");
}

// Runs the checks at once, each in a fresh program; each must end within
// 10 s (a hang is the failure).
void expectFreshChecks(const std::vector<FreshCheck> &checks) {
  ASSERT_FALSE(checks.empty());
  std::vector<pid_t> children;
  for (const FreshCheck &c : checks)
    children.push_back(startFreshCheck(c));
  // Not 0: 1, the wrong answer, or a descriptor or thread left behind.
  for (std::size_t i = 0; i < children.size(); ++i)
    expectCheckPassed(children[i], checks[i].why);
}

// A Wayland compositor counts only when it answers a round trip with Wayland
// messages within the check's wait: one that accepts and never answers, one
// that answers with bytes of another protocol or a message that cannot be
// one, one that refuses the client or closes the connection is none, within
// a bounded wait; each check leaves no descriptor or thread behind. The
// cases run at once, each in a child that must end (one found idle or
// spinning is a hang).
TEST(Display, AWaylandCompositorCountsOnlyWhenItAnswersARoundTrip) {
  testsupport::SocketDir runtime;
  testsupport::TempDir plugins;
  testsupport::write_file(plugins.file("libqwayland-generic.so"), "");
  auto compositor = [&](const char *name, FakeCompositor::Reply reply) {
    return std::make_unique<FakeCompositor>(runtime, name, std::move(reply));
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
  // Why each is none.
  auto silent = [](const std::string &name) {
    return "the Wayland compositor " + name + " did not answer within 3 seconds";
  };
  auto refused = [](const std::string &name) {
    return "the Wayland compositor " + name + " refused the connection";
  };
  struct Case {
    std::map<std::string, std::string> environment;
    std::string platform;
    const char *why;
    std::string none;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "answers"}}, wayland, "done, then delete_id: an answer", ""},
      {{{"WAYLAND_DISPLAY", runtime.file("answers")}}, wayland, "... the socket named by its path", ""},
      {{{"WAYLAND_DISPLAY", "deletes-first"}}, wayland, "delete_id before done: still an answer", ""},
      {{{"WAYLAND_DISPLAY", "silent"}}, "", "accepts and never answers", silent("silent")},
      {{{"WAYLAND_DISPLAY", runtime.file("silent")}},
       "",
       "... named by its path",
       silent(runtime.file("silent"))},
      {{{"WAYLAND_DISPLAY", "silent"}, {"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", wayland}},
       "",
       "... in a Wayland session",
       silent("silent")},
      {{{"WAYLAND_DISPLAY", "silent"}, {"QT_QPA_PLATFORM", ""}},
       "",
       "... named outside a Wayland session",
       silent("silent")},
      {{{"WAYLAND_DISPLAY", "silent"}, {"QT_QPA_PLATFORM", "wayland;offscreen"}},
       "offscreen",
       "a list goes on past it",
       ""},
      {{{"WAYLAND_DISPLAY", "closes"}}, "", "closes the connection", refused("closes")},
      {{{"WAYLAND_DISPLAY", "refuses"}}, "", "wl_display.error: the client is refused", refused("refuses")},
      {{{"WAYLAND_DISPLAY", "http"}}, "", "another protocol's answer", refused("http")},
      {{{"WAYLAND_DISPLAY", "zeros"}}, "", "object 0 is no object", refused("zeros")},
      {{{"WAYLAND_DISPLAY", "short"}}, "", "a message shorter than its header", refused("short")},
      {{{"WAYLAND_DISPLAY", "unaligned"}}, "", "a size that is not a number of words", refused("unaligned")},
      {{{"WAYLAND_DISPLAY", "done-without-serial"}},
       "",
       "done without its argument",
       refused("done-without-serial")},
      {{{"WAYLAND_DISPLAY", "missing"}},
       "",
       "no socket there",
       "the Wayland compositor missing cannot be reached"},
  };
  std::vector<FreshCheck> checks;
  for (const Case &c : cases) {
    std::map<std::string, std::string> display = {{"QT_QPA_PLATFORM", wayland},
                                                  {"QT_QPA_PLATFORM_PLUGIN_PATH", plugins.path().string()}};
    for (const auto &[name, value] : c.environment)
      display[name] = value;
    if (display["QT_QPA_PLATFORM"].empty())
      display.erase("QT_QPA_PLATFORM");
    checks.push_back({display,
                      {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"TAVRO_TEST_DISPLAY_NONE", c.none}},
                      c.platform,
                      c.why});
  }
  expectFreshChecks(checks);
  for (const auto &c : compositors)
    EXPECT_GE(c->syncs(), 1u) << "each compositor was asked a round trip";
}

// Runs in a fresh process: one check in the environment it was given, which
// chooses the platform $TAVRO_TEST_DISPLAY names ("": none), says why none
// was chosen as $TAVRO_TEST_DISPLAY_NONE does where it is set, and leaves no
// descriptor or thread behind.
TEST(Display, DISABLED_OneCheckThatLeavesNothing) {
  const char *expected = std::getenv("TAVRO_TEST_DISPLAY");
  ASSERT_NE(expected, nullptr);
  const char *none = std::getenv("TAVRO_TEST_DISPLAY_NONE");
  // ThreadSanitizer starts a thread of its own with the first thread the
  // program makes (the check's name lookup makes one): that comes first.
  std::thread([] {}).join();
  const std::size_t descriptors = entries("/proc/self/fd");
  const std::size_t threads = entries("/proc/self/task");
  {
    const platform::DisplayChoice chosen = platform::choose_display();
    EXPECT_EQ(chosen.platform, expected);
    if (none != nullptr) {
      EXPECT_EQ(missedText(chosen), none);
    }
  }
  EXPECT_EQ(entries("/proc/self/fd"), descriptors);
  EXPECT_EQ(entries("/proc/self/task"), threads);
}

// An X server counts only when it accepts the check's whole start within
// the check's wait: one that answers part of its setup reply and stalls is
// none within a bounded wait (the check used to wait on it for good), one
// that takes only clients with its cookie is chosen when the authority file
// has it and refused without, and an authority file that is a FIFO is not
// read (libXau would wait for a writer). Each check runs in a fresh program
// that must end (one found idle or spinning is a hang) and leave no
// descriptor or thread behind.
TEST(Display, AnXServerCountsWhenItAcceptsTheWholeStartOfAConnection) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  TAVRO_REQUIRE_PROGRAM("xauth");
  testsupport::PartlyAnsweringXDisplay partly;
  ASSERT_FALSE(partly.display().empty()) << "no free port for the display";
  testsupport::Xvfb guarded({.authority = true});
  ASSERT_EQ(guarded.fault(), "");
  testsupport::TempDir files;
  const std::string empty = files.file("empty");
  testsupport::write_file(empty, "");
  const std::string fifo = files.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // XAUTHORITY names the authority file; TAVRO_TEST_DISPLAY_NONE why the
  // server is none.
  const std::string refused = "the X server " + guarded.display() + " refused the connection";
  expectFreshChecks({
      {{{"DISPLAY", partly.display()}},
       {{"XAUTHORITY", empty},
        {"TAVRO_TEST_DISPLAY_NONE", "the X server " + partly.display() + " did not answer within 3 seconds"}},
       "",
       "answers part of its setup reply, then stalls"},
      {{{"DISPLAY", partly.display()}, {"QT_QPA_PLATFORM", "xcb;offscreen"}},
       {{"XAUTHORITY", empty}},
       "offscreen",
       "... a list goes on past it"},
      {{{"DISPLAY", guarded.display()}},
       {{"XAUTHORITY", guarded.authority()}},
       "xcb",
       "the cookie of the authority file"},
      {{{"DISPLAY", "unix" + guarded.display() + ".0"}},
       {{"XAUTHORITY", guarded.authority()}},
       "xcb",
       "... named with a screen"},
      {{{"DISPLAY", guarded.display()}},
       {{"XAUTHORITY", empty}, {"TAVRO_TEST_DISPLAY_NONE", refused}},
       "",
       "no cookie: refused"},
      {{{"DISPLAY", guarded.display()}},
       {{"XAUTHORITY", fifo}, {"TAVRO_TEST_DISPLAY_NONE", refused}},
       "",
       "an authority file that is a FIFO: no client could be let in through it"},
      {{{"DISPLAY", guarded.display() + ".1"}},
       {{"XAUTHORITY", guarded.authority()},
        {"TAVRO_TEST_DISPLAY_NONE", "the X server " + guarded.display() + ".1 refused the connection"}},
       "",
       "a screen the server lacks"},
  });
  EXPECT_GE(partly.answered(), 2u) << "the checks reached the display";
}

// A check in a fresh program beside a plain client of each display it asks
// (platform_display_reference: xcb_connect, wl_display_connect and a round
// trip), all in the same environment: the check chooses the platform, and
// a plain client of the X server connects exactly where the check chooses
// it (so that Qt's does), or as x says where the check chooses a
// compositor; a plain client of the compositor connects as wayland says,
// where it says.
struct AgreedRow {
  std::map<std::string, std::string> display;
  std::map<std::string, std::string> more;
  std::string platform; // "xcb", "wayland" or "": none
  std::optional<bool> wayland;
  std::string why;
  std::optional<bool> x = std::nullopt;
};

// The plain client's wait: a call that has not returned by then counts as
// no display, as the check's own 3 s do.
constexpr const char *kPlainClientWait = "3000";

// Starts a plain client of the kind ("x" or "wayland") in the row's
// environment, its output on /dev/null; its pid.
pid_t startPlainClient(const AgreedRow &row, const char *kind) {
  testsupport::DisplayEnvironment names(row.display);
  testsupport::ScopedEnvironment set(row.more);
  pid_t pid =
      testsupport::start_program({TAVRO_DISPLAY_REFERENCE, kind, kPlainClientWait}, "/dev/null", "/dev/null");
  EXPECT_GT(pid, 0) << row.why << ": the plain client did not start";
  return pid;
}

// Whether the plain client connected: it ends (one found idle or spinning
// is a hang, the failure) with 0 when it did, 1 when it was refused and 3
// when its call had not returned within its wait.
bool plainClientConnected(pid_t client, const std::string &why) {
  int status = 0;
  const testsupport::Waited ended = checkEnded(client, status);
  EXPECT_TRUE(ended) << why << ": the plain client did not end: " << ended.why();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_TRUE(code == 0 || code == 1 || code == 3) << why << ": the plain client ended with " << code;
  return code == 0;
}

// Runs the rows, eight at once (each row's check and its plain clients, so
// that a loaded machine still gives each its answer within its time).
void expectTheAnswersOfPlainClients(const std::vector<AgreedRow> &rows) {
  ASSERT_FALSE(rows.empty());
  constexpr std::size_t kAtOnce = 8;
  struct Started {
    pid_t check;
    pid_t x;
    pid_t wayland;
  };
  std::vector<Started> started;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % kAtOnce == 0)
      for (std::size_t j = i; j < rows.size() && j < i + kAtOnce; ++j) {
        const AgreedRow &row = rows[j];
        started.push_back({startFreshCheck({row.display, row.more, row.platform, row.why.c_str()}),
                           startPlainClient(row, "x"), row.wayland ? startPlainClient(row, "wayland") : -1});
      }
    const AgreedRow &row = rows[i];
    expectCheckPassed(started[i].check, row.why.c_str());
    const bool x = row.x.value_or(row.platform == "xcb");
    EXPECT_EQ(plainClientConnected(started[i].x, row.why), x)
        << row.why << ": a plain X client " << (x ? "is refused" : "connects");
    if (row.wayland) {
      EXPECT_EQ(plainClientConnected(started[i].wayland, row.why), *row.wayland)
          << row.why << ": a plain Wayland client " << (*row.wayland ? "is refused" : "connects");
    }
  }
}

// An authority file whose reading never ends (a terminal nobody writes to,
// /dev/zero, a pipe nobody writes to) is no display within the check's 3 s
// (libxcb reads it for good, and the check did); so is one that is no
// regular file and would end (/dev/null, a folder), which a server that
// takes only the clients with its cookie refuses all the same.
TEST(Display, AnAuthorityFileThatIsNoRegularFileIsNoDisplay) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  TAVRO_REQUIRE_PROGRAM("xauth");
  testsupport::Xvfb open;
  ASSERT_EQ(open.fault(), "");
  testsupport::Xvfb guarded({.authority = true});
  ASSERT_EQ(guarded.fault(), "");
  // A terminal that nobody writes to: its other end is held and never
  // written.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string line = ::ptsname(terminal);
  testsupport::TempDir files;
  const std::string fifo = files.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = files.file("empty");
  testsupport::write_file(empty, "");
  std::vector<AgreedRow> rows;
  for (const testsupport::Xvfb *server : {&open, &guarded}) {
    const std::string which = server == &open ? " (a server that lets every local client in)" : "";
    rows.push_back({{{"DISPLAY", server->display()}}, {{"XAUTHORITY", line}}, "", {}, "a terminal" + which});
    rows.push_back(
        {{{"DISPLAY", server->display()}}, {{"XAUTHORITY", "/dev/zero"}}, "", {}, "/dev/zero" + which});
    rows.push_back({{{"DISPLAY", server->display()}}, {{"XAUTHORITY", fifo}}, "", {}, "a pipe" + which});
  }
  rows.push_back({{{"DISPLAY", guarded.display()}}, {{"XAUTHORITY", "/dev/null"}}, "", {}, "/dev/null"});
  rows.push_back(
      {{{"DISPLAY", guarded.display()}}, {{"XAUTHORITY", files.path().string()}}, "", {}, "a folder"});
  rows.push_back({{{"DISPLAY", open.display()}}, {{"XAUTHORITY", empty}}, "xcb", {}, "an empty file"});
  rows.push_back(
      {{{"DISPLAY", guarded.display()}}, {{"XAUTHORITY", guarded.authority()}}, "xcb", {}, "the cookie"});
  expectTheAnswersOfPlainClients(rows);
  ::close(terminal);
}

// A regular file whose opens and reads stall until the test lets them go,
// as those of a file on a network file system that stops answering do:
// fanotify holds each of them (root only). False when the system does not
// let this process hold them (why() says why).
class StallingFile {
public:
  explicit StallingFile(const std::string &path) {
    fanotify_.reset(
        ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_LARGEFILE));
    wake_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!fanotify_ || !wake_ ||
        ::fanotify_mark(fanotify_.get(), FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ACCESS_PERM, AT_FDCWD,
                        path.c_str()) != 0) {
      why_ = std::strerror(errno);
      fanotify_.reset();
      return;
    }
    thread_ = std::thread([this] { hold(); });
  }
  ~StallingFile() {
    letGo();
    leaving_ = true;
    wake();
    if (thread_.joinable())
      thread_.join();
  }
  StallingFile(const StallingFile &) = delete;
  StallingFile &operator=(const StallingFile &) = delete;

  explicit operator bool() const { return static_cast<bool>(fanotify_); }
  const std::string &why() const { return why_; }
  // The opens and reads held so far.
  std::size_t held() const { return held_; }
  // Lets every open and read held go, and those that come later.
  void letGo() {
    letGo_ = true;
    wake();
  }

private:
  void wake() {
    std::uint64_t one = 1;
    if (wake_) [[maybe_unused]]
      ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
  void allow(int event) {
    fanotify_response response{event, FAN_ALLOW};
    [[maybe_unused]] ssize_t n = ::write(fanotify_.get(), &response, sizeof response);
    ::close(event);
  }
  void hold() {
    std::vector<int> waiting; // the events held, each a descriptor of the file
    while (!leaving_) {
      pollfd watched[2] = {{fanotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR)
        break;
      if ((watched[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
      }
      alignas(fanotify_event_metadata) char buffer[4096];
      ssize_t length = ::read(fanotify_.get(), buffer, sizeof buffer);
      for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
           length > 0 && FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
        if (event->fd < 0)
          continue;
        if ((event->mask & (FAN_OPEN_PERM | FAN_ACCESS_PERM)) == 0) {
          ::close(event->fd);
          continue;
        }
        ++held_;
        waiting.push_back(event->fd);
      }
      if (letGo_) {
        for (int event : waiting)
          allow(event);
        waiting.clear();
      }
    }
    for (int event : waiting)
      allow(event);
  }

  platform::UniqueFd fanotify_;
  platform::UniqueFd wake_;
  std::string why_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> letGo_{false};
  std::atomic<bool> leaving_{false};
  std::thread thread_;
};

// An authority file that stalls (in a home folder on a network file system
// that stops answering) is no display within the check's 3 s: the check
// reads it on a thread of its own by its deadline, and leaves that thread
// to end once the file answers; libxcb would wait for it for good, and so
// would a check that read it itself. The file's opens and reads are held
// until the check has returned, or for 20 s (stretched): a check that
// waits for the file returns only once the test lets it go.
TEST(Display, AnAuthorityFileThatStallsIsNoDisplayWithinTheChecksTime) {
  TAVRO_REQUIRE(::geteuid() == 0, "root (fanotify holds the authority file's reads)");
  testsupport::SilentXDisplay silent;
  ASSERT_FALSE(silent.display().empty()) << "no free port for the silent display";
  testsupport::TempDir files;
  const std::string authority = files.file("Xauthority");
  testsupport::write_file(authority, testsupport::xauthority_entry(testsupport::kXauthorityWild, "", "",
                                                                   testsupport::kXauthorityCookie,
                                                                   std::string(16, 'c')));
  StallingFile stalling(authority);
  TAVRO_REQUIRE(static_cast<bool>(stalling), "fanotify's permission events: " + stalling.why());
  testsupport::DisplayEnvironment names({{"DISPLAY", silent.display()}});
  testsupport::ScopedEnvironment named({{"XAUTHORITY", authority}});
  std::atomic<bool> checked{false};
  platform::DisplayChoice chosen;
  std::thread checking([&] {
    chosen = platform::choose_display();
    checked = true;
  });
  const bool inTime = testsupport::eventually([&] { return checked.load(); }, std::chrono::seconds(20));
  const std::size_t held = stalling.held();
  stalling.letGo();
  checking.join();
  EXPECT_GE(held, 1u) << "the check did not open the authority file";
  EXPECT_TRUE(inTime) << "the check waited for the authority file until the test let it go";
  EXPECT_EQ(chosen.platform, "") << "a display whose authority file was not read";
}

// Whether the machine has the IPv6 loopback address.
bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  if (fd >= 0)
    ::close(fd);
  return bound;
}

// Whether the name has an address.
bool resolves(const std::string &name) {
  addrinfo *found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, nullptr, &found) != 0)
    return false;
  ::freeaddrinfo(found);
  return true;
}

// DISPLAY's forms reach the X server as libxcb reaches it: every TCP form
// (a host name, "tcp/", "inet/", "inet6/") looks up addresses of any family,
// a host in brackets is an IPv6 address and nothing else, and a screen the
// server lacks is no display (the check took "inet6/localhost" for IPv6
// only, "inet/[::1]" for IPv4 only, and took any screen). The IPv6 rows run
// where the machine has ::1.
TEST(Display, DisplayIsReadAsLibxcbReadsIt) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server({.tcp = true});
  ASSERT_EQ(server.fault(), "");
  const std::string n = server.display().substr(1);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string hostName = host;
  std::vector<AgreedRow> rows;
  auto row = [&](const std::string &display, const std::string &platform, const std::string &why) {
    rows.push_back({{{"DISPLAY", display}}, {}, platform, {}, display + ": " + why});
  };
  row(":" + n, "xcb", "the local socket");
  row("unix/:" + n, "xcb", "... named with its protocol");
  row("tcp/localhost:" + n, "xcb", "TCP");
  row("inet/127.0.0.1:" + n, "xcb", "TCP over IPv4");
  row("inet/localhost:" + n, "xcb", "... by name");
  row("inet6/localhost:" + n, "xcb", "inet6 looks up any family");
  row("inet6/127.0.0.1:" + n, "xcb", "... an IPv4 address too");
  row("tcp/:" + n, "", "TCP without a host");
  row("[127.0.0.1]:" + n, "", "brackets hold an IPv6 address only");
  row(server.socketPath(), "", "a socket's path, which libxcb cannot read");
  row(":" + n + ".0", "xcb", "the server's one screen");
  row(":" + n + ".1", "", "a screen the server lacks");
  row("unix/:" + n + ".1", "", "... named with its protocol");
  row("inet/127.0.0.1:" + n + ".1", "", "... over TCP");
  if (resolves(hostName)) {
    row(hostName + ":" + n, "xcb", "the machine's name");
    row("inet6/" + hostName + ":" + n, "xcb", "... with inet6");
  } else {
    std::printf("the machine's name %s has no address: its rows do not run\n", hostName.c_str());
  }
  if (hasIpv6Loopback()) {
    row("[::1]:" + n, "xcb", "IPv6 loopback in brackets");
    row("inet/[::1]:" + n, "xcb", "... with inet, which looks up any family");
    row("tcp/[::1]:" + n, "xcb", "... with tcp");
    row("inet6/[::1]:" + n, "xcb", "... with inet6");
    row("inet6/::1:" + n, "xcb", "... without brackets");
    row("[::1]:" + n + ".1", "", "... a screen the server lacks");
  } else {
    std::printf("the machine has no IPv6 loopback address: the IPv6 rows do not run\n");
  }
  expectTheAnswersOfPlainClients(rows);
}

// The authority file's entry is the one libxcb chooses: for the server's
// address (the local host's name here) and display number, or for any;
// an XDM-AUTHORIZATION-1 entry over a MIT-MAGIC-COOKIE-1 one wherever it
// stands. The check does not send an XDM-AUTHORIZATION-1 entry: the display
// is none where libxcb chooses one (the check sent the cookie, libxcb the
// XDM entry, which the server refused).
TEST(Display, TheAuthorisationIsTheEntryLibxcbChooses) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  TAVRO_REQUIRE_PROGRAM("xauth");
  testsupport::Xvfb server({.authority = true});
  ASSERT_EQ(server.fault(), "");
  const std::string n = server.display().substr(1);
  const std::string other = std::to_string(std::stoi(n) + 1);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  using testsupport::kXauthorityCookie;
  using testsupport::kXauthorityLocal;
  using testsupport::kXauthorityXdm;
  using testsupport::xauthority_entry;
  const std::string cookie =
      xauthority_entry(kXauthorityLocal, host, n, kXauthorityCookie, server.cookieBytes());
  const std::string xdm =
      xauthority_entry(kXauthorityLocal, host, n, kXauthorityXdm, std::string(16, '\x5a'));
  const std::string wrongCookie =
      xauthority_entry(kXauthorityLocal, host, n, kXauthorityCookie, std::string(16, 'w'));
  struct File {
    std::string bytes;
    std::string platform;
    const char *why;
  } files[] = {
      {cookie, "xcb", "the cookie"},
      {xdm + cookie, "", "an XDM-AUTHORIZATION-1 entry before the cookie"},
      {cookie + xdm, "", "... after the cookie"},
      {xdm, "", "... alone"},
      {xauthority_entry(kXauthorityLocal, host, other, kXauthorityXdm, std::string(16, 'x')) + cookie, "xcb",
       "an XDM-AUTHORIZATION-1 entry for another display"},
      {xauthority_entry(kXauthorityLocal, "elsewhere", n, kXauthorityXdm, std::string(16, 'x')) + cookie,
       "xcb", "... for another host"},
      {xauthority_entry(kXauthorityLocal, host, n, "OTHER-PROTOCOL-1", "x") + cookie, "xcb",
       "an entry of a protocol libxcb does not send"},
      {cookie + wrongCookie, "xcb", "the first cookie for the display"},
      {wrongCookie + cookie, "", "... when it is the wrong one"},
      {xauthority_entry(kXauthorityLocal, host, "", kXauthorityCookie, server.cookieBytes()), "xcb",
       "a cookie for every display of the host"},
      {xauthority_entry(testsupport::kXauthorityWild, "", "", kXauthorityCookie, server.cookieBytes()), "xcb",
       "a cookie for every host"},
      {xauthority_entry(testsupport::kXauthorityWild, "", "", kXauthorityXdm, std::string(16, 'x')) + cookie,
       "", "an XDM-AUTHORIZATION-1 entry for every host"},
      {cookie + xdm.substr(0, 20), "xcb", "a file cut short after the cookie"},
      {xdm.substr(0, 20), "", "... before it"},
  };
  testsupport::TempDir folder;
  std::vector<AgreedRow> rows;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const std::string path = folder.file("Xauthority" + std::to_string(i));
    testsupport::write_file(path, files[i].bytes);
    rows.push_back(
        {{{"DISPLAY", server.display()}}, {{"XAUTHORITY", path}}, files[i].platform, {}, files[i].why});
  }
  expectTheAnswersOfPlainClients(rows);
}

// A relative XDG_RUNTIME_DIR is no runtime folder, as libwayland takes it:
// a compositor named there is no compositor (the check looked for it in
// the working folder), and the X server is asked next.
TEST(Display, ARelativeRuntimeFolderNamesNoCompositor) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  TAVRO_REQUIRE_PROGRAM("weston");
  TAVRO_REQUIRE(testsupport::qt_wayland_plugin_installed(), "Qt's Wayland platform plugin (qt6-wayland)");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::Weston compositor("wayland-4");
  ASSERT_EQ(compositor.fault(), "");
  const std::string relative =
      std::filesystem::relative(compositor.runtimeFolder(), std::filesystem::current_path()).string();
  ASSERT_FALSE(relative.empty());
  ASSERT_NE(relative.front(), '/');
  const std::map<std::string, std::string> named = {{"WAYLAND_DISPLAY", compositor.socketName()},
                                                    {"DISPLAY", server.display()}};
  expectTheAnswersOfPlainClients({
      {named,
       {{"XDG_RUNTIME_DIR", compositor.runtimeFolder()}},
       "wayland",
       true,
       "an absolute runtime folder",
       true},
      {named, {{"XDG_RUNTIME_DIR", relative}}, "xcb", false, "a relative one: " + relative},
      {{{"WAYLAND_DISPLAY", compositor.socketName()}},
       {{"XDG_RUNTIME_DIR", relative}},
       "",
       false,
       "... without an X server"},
  });
}

// eglfs and minimalegl need a DRM node, linuxfb the framebuffer: without
// them (as on this machine; the rows run where it lacks them) no platform
// answers, and the next platform of Qt's list is tried (Qt ended the
// process when it started on one without its device).
TEST(Display, APlatformWithoutItsDeviceIsNoPlatform) {
  const bool drm = platform::display_device_opens(platform::DisplayDevice::kDrm, "/dev");
  const bool framebuffer = platform::display_device_opens(platform::DisplayDevice::kFramebuffer, "/dev");
  struct Case {
    const char *list;
    std::string platform;
    bool needsNoDrm;
    bool needsNoFramebuffer;
  } cases[] = {
      {"eglfs", "", true, false},
      {"minimalegl", "", true, false},
      {"linuxfb", "", false, true},
      {"eglfs;offscreen", "offscreen", true, false},
      {"linuxfb:fb=/dev/fb0;minimal", "minimal", false, true},
      {"eglfs;linuxfb;offscreen", "offscreen", true, true},
      {"MinimalEGL", "", true, false},
      {"EGLFS;Offscreen", "Offscreen", true, false},
      {"LinuxFB", "", false, true},
  };
  int ran = 0;
  for (const Case &c : cases) {
    if ((c.needsNoDrm && drm) || (c.needsNoFramebuffer && framebuffer)) {
      std::printf("%s: the machine has the device\n", c.list);
      continue;
    }
    testsupport::DisplayEnvironment names({{"QT_QPA_PLATFORM", std::string(c.list)}});
    const platform::DisplayChoice chosen = platform::choose_display();
    EXPECT_EQ(chosen.platform, c.platform) << c.list;
    if (c.platform.empty()) {
      ASSERT_FALSE(chosen.missed.empty()) << c.list;
      for (const platform::DisplayMiss &miss : chosen.missed) {
        EXPECT_EQ(miss.cause, platform::DisplayCause::kDeviceMissing) << c.list << ": " << miss.display;
        // Named as for the name in lower case, whatever case the list has.
        EXPECT_EQ(miss.display, platform::ascii_lower_copy(miss.display)) << c.list;
      }
    }
    ++ran;
  }
  if (ran == 0)
    GTEST_SKIP() << "the machine has a DRM node and the framebuffer";
}

// An X server that resets when its last client leaves refuses the clients
// that come meanwhile: the check keeps its connection to the display it
// chose until the caller lets it go, so that Qt, connecting then, finds the
// server as the check did. Here a second check stands for Qt's connection,
// through a relay that resets as such a server does.
TEST(Display, TheChosenXServerIsHeldUntilTheCallerLetsItGo) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::ResettingDisplay resetting(server.socketAddress());
  ASSERT_FALSE(resetting.display().empty()) << "no free port for the relay";
  testsupport::DisplayEnvironment names({{"DISPLAY", resetting.display()}});
  platform::DisplayChoice first = platform::choose_display();
  ASSERT_EQ(first.platform, "xcb");
  EXPECT_TRUE(first.held) << "the connection of the check that chose it";
  for (int next = 1; next <= 3; ++next)
    EXPECT_EQ(platform::choose_display().platform, "xcb") << "check " << next << " while the first is held";
  EXPECT_EQ(resetting.fault(), "");
  EXPECT_EQ(resetting.closed(), 0u) << "the relay reset meanwhile";
  first.held.reset();
}

// Runs in a fresh process as root: one check of an X display named by a
// host name, in mount and network namespaces of its own where
// /etc/resolv.conf is the file $TAVRO_TEST_RESOLV_CONF, which names a name
// server on 127.0.0.1 that never answers (a socket of this process's that
// is never read); the check finds no display, having asked it.
TEST(Display, DISABLED_OneCheckWhoseNameServerIsSilent) {
  const char *resolver = std::getenv("TAVRO_TEST_RESOLV_CONF");
  ASSERT_NE(resolver, nullptr);
  ASSERT_EQ(::unshare(CLONE_NEWNS | CLONE_NEWNET), 0);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(::mount(resolver, "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
  // The new network namespace's loopback starts down.
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  ASSERT_EQ(::ioctl(silent, SIOCGIFFLAGS, &loopback), 0);
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  ASSERT_EQ(::ioctl(silent, SIOCSIFFLAGS, &loopback), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  testsupport::DisplayEnvironment names({{"DISPLAY", std::string("tavro-display.invalid:0")}});
  EXPECT_EQ(platform::choose_display().platform, "");
  char query[512];
  EXPECT_GT(::recv(silent, query, sizeof query, MSG_DONTWAIT), 0) << "the check asked the name server";
}

// The name lookup of an X display reached over TCP is part of the check's
// wait: a name server that never answers makes the display none within a
// bounded wait, though the resolver would wait on it far longer (30 s for
// each of 5 tries).
TEST(Display, ANameServerThatNeverAnswersIsNoDisplay) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, for namespaces of the test's own");
  testsupport::TempDir files;
  const std::string resolver = files.file("resolv.conf");
  testsupport::write_file(resolver, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
  testsupport::ScopedEnvironment conf({{"TAVRO_TEST_RESOLV_CONF", resolver}});
  pid_t child = testsupport::start_self_test("Display.DISABLED_OneCheckWhoseNameServerIsSilent");
  int status = 0;
  const testsupport::Waited ended = checkEnded(child, status);
  EXPECT_TRUE(ended) << "no answer: " << ended.why();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

bool xcbMapped() { return testsupport::read_file("/proc/self/maps").find("/libxcb.so") != std::string::npos; }

// Runs in a fresh process: one check, with libxcb loaded by it as
// $TAVRO_TEST_XCB_LOADS says ("1") or not.
TEST(Display, DISABLED_OneCheck) {
  ASSERT_FALSE(xcbMapped()) << "the test program has libxcb already: the case cannot tell";
  EXPECT_EQ(platform::choose_display().platform, "");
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
  ASSERT_EQ(server.fault(), "");
  // No compositor in the runtime folder.
  testsupport::SocketDir runtime;
  testsupport::ScopedEnvironment folder({{"XDG_RUNTIME_DIR", runtime.path().string()}});
  struct Case {
    std::map<std::string, std::string> environment;
    std::string platform;
  } cases[] = {
      {{{"DISPLAY", server.display()}}, "xcb"},
      {{{"DISPLAY", "unix" + server.display() + ".0"}}, "xcb"},
      {{{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}}, "xcb"},
      {{{"DISPLAY", server.display()}, {"WAYLAND_DISPLAY", "tavro-none"}}, "xcb"},
      {{{"DISPLAY", server.display()}, {"XDG_SESSION_TYPE", "wayland"}}, "xcb"},
      {{{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "wayland"}}, ""},
  };
  for (const Case &c : cases) {
    testsupport::DisplayEnvironment names(c.environment);
    const platform::DisplayChoice chosen = platform::choose_display();
    EXPECT_EQ(chosen.platform, c.platform) << c.environment.size() << " " << c.environment.rbegin()->first;
    EXPECT_EQ(chosen.display, c.platform.empty() ? "" : "the X server " + c.environment.at("DISPLAY"));
  }
}

// A real compositor (weston) is chosen wherever it answers, whatever the
// session's type, and beside an X server that answers too unless the
// session is an X11 one or Qt's list puts X11 first.
TEST(Display, AWaylandCompositorThatAnswers) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  TAVRO_REQUIRE_PROGRAM("weston");
  TAVRO_REQUIRE(testsupport::qt_wayland_plugin_installed(), "Qt's Wayland platform plugin (qt6-wayland)");
  testsupport::Xvfb server;
  ASSERT_EQ(server.fault(), "");
  testsupport::Weston compositor("wayland-3");
  ASSERT_EQ(compositor.fault(), "");
  testsupport::ScopedEnvironment folder({{"XDG_RUNTIME_DIR", compositor.runtimeFolder()}});
  const std::string x = server.display();
  struct Case {
    std::map<std::string, std::string> environment;
    std::string platform;
    const char *why;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-3"}}, "wayland", "named, no session type"},
      {{{"WAYLAND_DISPLAY", compositor.socketPath()}}, "wayland", "named by its path"},
      {{{"WAYLAND_DISPLAY", "wayland-3"}, {"XDG_SESSION_TYPE", "tty"}}, "wayland", "a console's session"},
      {{{"WAYLAND_DISPLAY", "wayland-3"}, {"DISPLAY", x}}, "wayland", "beside an X server"},
      {{{"WAYLAND_DISPLAY", "wayland-3"}, {"DISPLAY", x}, {"XDG_SESSION_TYPE", "x11"}},
       "xcb",
       "an X11 session: its X server first"},
      {{{"WAYLAND_DISPLAY", "wayland-3"}, {"DISPLAY", x}, {"QT_QPA_PLATFORM", "xcb;wayland"}},
       "xcb",
       "a list: its order"},
      {{{"WAYLAND_DISPLAY", "wayland-3"}, {"QT_QPA_PLATFORM", "xcb;wayland"}}, "wayland", "... past X11"},
      {{{"DISPLAY", x}, {"XDG_SESSION_TYPE", "wayland"}}, "xcb", "a Wayland session finds no wayland-0"},
  };
  for (const Case &c : cases) {
    testsupport::DisplayEnvironment names(c.environment);
    EXPECT_EQ(platform::choose_display().platform, c.platform) << c.why;
  }
}

// QT_QPA_PLATFORM's names are read as Qt's plugin loader reads them: the
// keys of Qt's platform plugins match whatever their case, the name is
// handed to Qt as it is written, and the display is named as for the name
// in lower case. A name is Wayland only when it is "wayland" or
// "wayland-egl": one that only begins so is a platform Qt has no plugin
// for, though a compositor answers.
TEST(Display, PlatformNamesAreReadAsQtsPluginLoaderReadsThem) {
  TAVRO_REQUIRE_PROGRAM("Xvfb");
  TAVRO_REQUIRE_PROGRAM("weston");
  TAVRO_REQUIRE(testsupport::qt_wayland_plugin_installed() &&
                    testsupport::qt_wayland_plugin_installed("libqwayland-egl.so"),
                "Qt's Wayland platform plugins (qt6-wayland)");
  testsupport::Xvfb server;
  ASSERT_TRUE(server.running());
  testsupport::Weston compositor("wayland-7");
  ASSERT_TRUE(compositor.running());
  testsupport::ScopedEnvironment folder({{"XDG_RUNTIME_DIR", compositor.runtimeFolder()}});
  const std::string x = server.display();
  const std::string xServer = "the X server " + x;
  const std::string wayland = "the Wayland compositor wayland-7";
  const std::string nowhere = testsupport::unreachable_x_display();
  const ChoiceCase cases[] = {
      {{{"QT_QPA_PLATFORM", "XCB"}, {"DISPLAY", x}}, "XCB", xServer, "X11 in capitals"},
      {{{"QT_QPA_PLATFORM", "Xcb"}, {"DISPLAY", x}}, "Xcb", xServer, "... capitalised"},
      {{{"QT_QPA_PLATFORM", "XCB:nograb"}, {"DISPLAY", x}}, "XCB:nograb", xServer, "... with options"},
      {{{"QT_QPA_PLATFORM", "Xcb"}, {"DISPLAY", nowhere}},
       "",
       "",
       "... an X server nobody serves",
       "the X server " + nowhere + " cannot be reached"},
      {{{"QT_QPA_PLATFORM", "OFFSCREEN"}},
       "OFFSCREEN",
       "the platform offscreen",
       "a platform that needs no display"},
      {{{"QT_QPA_PLATFORM", "Minimal:enable_fonts"}},
       "Minimal:enable_fonts",
       "the platform minimal",
       "... with options"},
      {{{"QT_QPA_PLATFORM", "Wayland"}, {"WAYLAND_DISPLAY", "wayland-7"}, {"DISPLAY", x}},
       "Wayland",
       wayland,
       "Wayland capitalised"},
      {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "wayland-7"}},
       "wayland-egl",
       wayland,
       "Wayland on EGL"},
      {{{"QT_QPA_PLATFORM", "Wayland-EGL"}, {"WAYLAND_DISPLAY", "wayland-7"}},
       "Wayland-EGL",
       wayland,
       "... in another case"},
      {{{"QT_QPA_PLATFORM", "waylandfoo"}, {"WAYLAND_DISPLAY", "wayland-7"}},
       "",
       "",
       "a name that only begins with wayland, beside a compositor that answers",
       "Qt has no platform plugin for the platform waylandfoo"},
      {{{"QT_QPA_PLATFORM", "wayland-generic"}, {"WAYLAND_DISPLAY", "wayland-7"}},
       "",
       "",
       "... the name of a plugin's file, not its key",
       "Qt has no platform plugin for the platform wayland-generic"},
      {{{"QT_QPA_PLATFORM", "WaylandFoo;xcb"}, {"WAYLAND_DISPLAY", "wayland-7"}, {"DISPLAY", x}},
       "xcb",
       xServer,
       "a list goes on past it"},
  };
  for (const ChoiceCase &c : cases)
    expectChoice(c);
  EXPECT_EQ(server.fault(), "");
  EXPECT_EQ(compositor.fault(), "");
}

// A server whose listen queue is full (a stopped X server or compositor
// once a client has come) holds each further connection back: that is a
// server that has not answered yet, none once the check's 3 seconds are
// over (the check used to take it for one that cannot be reached at once),
// and a list goes on past it. The rows run at once, each in a fresh
// program that must end within 10 s and leave no descriptor or thread
// behind.
TEST(Display, AFullListenQueueIsAServerThatHasNotAnsweredYet) {
  testsupport::FullQueueDisplay x;
  ASSERT_FALSE(x.display().empty()) << "no free X display number for the full queue";
  testsupport::SocketDir runtime;
  testsupport::FullQueueDisplay compositor(runtime, "held");
  ASSERT_FALSE(compositor.display().empty()) << "no socket for the full queue";
  testsupport::TempDir plugins;
  testsupport::write_file(plugins.file("libqwayland-generic.so"), "");
  const std::map<std::string, std::string> held = {{"QT_QPA_PLATFORM", "wayland"},
                                                   {"WAYLAND_DISPLAY", "held"},
                                                   {"QT_QPA_PLATFORM_PLUGIN_PATH", plugins.path().string()}};
  const std::string none = "TAVRO_TEST_DISPLAY_NONE";
  expectFreshChecks({
      {{{"DISPLAY", x.display()}},
       {{none, "the X server " + x.display() + " did not answer within 3 seconds"}},
       "",
       "an X server whose queue is full"},
      {{{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "XCB;offscreen"}},
       {},
       "offscreen",
       "... a list goes on past it"},
      {held,
       {{"XDG_RUNTIME_DIR", runtime.path().string()},
        {none, "the Wayland compositor held did not answer within 3 seconds"}},
       "",
       "a compositor whose queue is full"},
  });
  EXPECT_TRUE(x.full()) << "the X server's queue had room meanwhile: the rows tell nothing";
  EXPECT_TRUE(compositor.full()) << "the compositor's queue had room meanwhile: the rows tell nothing";
}

// Whether the thread tid of this process is blocked in a sleep, as /proc
// shows the system call it is in.
bool sleeping(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  return static_cast<bool>(file >> call) && (call == SYS_clock_nanosleep || call == SYS_nanosleep);
}

// The check tries a connection a full queue holds back again until its 3
// seconds are over: a compositor that makes room a second into the check
// (a stopped one that goes on), once the check has paused between tries,
// is reached, and chosen when it answers the round trip.
TEST(Display, AServerThatMakesRoomInItsQueueWithinTheWaitIsChosen) {
  testsupport::SocketDir runtime;
  testsupport::FullQueueDisplay compositor(runtime, "held");
  ASSERT_FALSE(compositor.display().empty()) << "no socket for the full queue";
  testsupport::TempDir plugins;
  testsupport::write_file(plugins.file("libqwayland-generic.so"), "");
  testsupport::DisplayEnvironment names({{"QT_QPA_PLATFORM", "wayland"},
                                         {"WAYLAND_DISPLAY", "held"},
                                         {"QT_QPA_PLATFORM_PLUGIN_PATH", plugins.path().string()}});
  testsupport::ScopedEnvironment folder({{"XDG_RUNTIME_DIR", runtime.path().string()}});
  std::atomic<pid_t> checking{0};
  std::atomic<bool> checked{false};
  platform::DisplayChoice chosen;
  const auto began = std::chrono::steady_clock::now();
  std::thread check([&] {
    checking = ::gettid();
    chosen = platform::choose_display();
    checked = true;
  });
  // The compositor's side, which returns what went wrong ("" for nothing):
  // every step waits for a hang only; the thread is joined after it. The
  // compositor's end of the check's connection stays open until then.
  platform::UniqueFd client;
  const std::string fault = [&]() -> std::string {
    if (!testsupport::eventually([&] { return checked || (checking != 0 && sleeping(checking)); }))
      return "the check neither paused nor ended";
    if (checked)
      return "the check ended without a pause between tries";
    std::this_thread::sleep_until(began + std::chrono::seconds(1));
    if (!compositor.full())
      return "the queue had room before the compositor made it";
    if (!compositor.resume())
      return "the compositor could not make room";
    client = platform::UniqueFd(compositor.next(testsupport::run_limit(std::chrono::seconds(10))));
    if (!client)
      return "the check did not connect once there was room";
    std::uint32_t sync[3] = {}; // wl_display.sync: the object, the size and opcode, the callback
    std::size_t got = 0;
    for (pollfd p{client.get(), POLLIN, 0};
         got < sizeof sync &&
         ::poll(&p, 1, static_cast<int>(testsupport::run_limit_ms(std::chrono::seconds(10)))) == 1;) {
      const ssize_t n = ::read(client.get(), reinterpret_cast<char *>(sync) + got, sizeof sync - got);
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    if (got < sizeof sync)
      return "the check sent no round trip";
    const std::string answer = roundTripAnswer(sync[2]);
    if (::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(answer.size()))
      return "the round trip could not be answered";
    return "";
  }();
  check.join();
  EXPECT_EQ(fault, "");
  EXPECT_EQ(chosen.platform, "wayland") << missedText(chosen);
  EXPECT_EQ(chosen.display, "the Wayland compositor held");
}

} // namespace

// tavro-pilothub: the manager program. One instance runs per user; a later
// start hands its command line over to it and ends.
//
// Exit status: 0 when the command line was handed over or the program ran
// and ended; 255 (-1) when the single-instance guard failed (no running
// instance to hand over to, or the start-up lock stayed busy); 254 (-2) when
// the start failed (a command line or start command that is not valid, or
// Qt's connection to the display it started on broke while it started, or
// Qt was not on that display 10 s after it began). A failed start says why
// on the standard error.
#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/app/ui_trace.h"
#include "tavro/common/instance.h"
#include "tavro/common/text.h"
#include "tavro/gui/qt_on_display.h"
#include "tavro/pilothub/application.h"
#include "tavro/platform/cmdline.h"
#include "tavro/platform/display.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/products/update_settings.h"

namespace {

using namespace manager;

constexpr char16_t kTargetWindowClass[] = u"TavroCenter-ApplicationTargetWindow";

// How long a later start waits for the volatile state while a first start
// holds it: the first start's display check gives each display it asks 3 s
// (two without a list in QT_QPA_PLATFORM), Qt has 10 s to start on the one
// chosen, and the rest of the start takes a moment. A later start that gave
// up sooner would lose its command line.
constexpr std::chrono::seconds kFirstStartWait{30};

// The user interface runs headless when TAVRO_UI=headless asks for it.
bool headlessAsked() {
  const char *ui = std::getenv("TAVRO_UI");
  return ui != nullptr && std::string_view(ui) == "headless";
}

// The process's Qt application: one with windows on the display the check
// chose, else one without, for the headless interface: asked for, or
// because no display answered (each display asked is named with why it is
// none, one line each) or Qt could not start on the one chosen (which is
// said too). Qt's Wayland platform ends the process itself when its
// connection breaks while it starts, and Qt waits without end on a display
// that stops answering after the check: each is a failed start, said as
// such, with -2.
struct QtApplication {
  std::unique_ptr<platform::QtOnDisplay> windows;
  std::unique_ptr<QCoreApplication> headless;
};

QtApplication startQt(int &argc, char **argv) {
  QtApplication qt;
  platform::DisplayChoice choice = headlessAsked() ? platform::DisplayChoice{} : platform::choose_display();
  for (const platform::DisplayMiss &miss : choice.missed)
    std::fprintf(stderr, "tavro-pilothub: %s: running without windows\n",
                 platform::display_miss_text(miss).c_str());
  if (!choice.platform.empty()) {
    const std::string display = platform::escape_controls(choice.display);
    const std::string cannotStart = "tavro-pilothub: cannot start: Qt ";
    qt.windows = std::make_unique<platform::QtOnDisplay>(
        argv[0], std::move(choice),
        platform::QtOnDisplay::endingWith(cannotStart + "could not start on " + display + "\n", 254),
        platform::QtOnDisplay::endingWith(cannotStart + "did not start on " + display + " within " +
                                              std::to_string(platform::QtOnDisplay::kStartLimit.count()) +
                                              " seconds\n",
                                          254));
    if (qt.windows->application() == nullptr) {
      std::fprintf(stderr, "tavro-pilothub: Qt could not start on %s: running without windows\n",
                   display.c_str());
      qt.windows.reset();
    }
  }
  if (qt.windows == nullptr)
    qt.headless = std::make_unique<QCoreApplication>(argc, argv);
  // The trace says where the interface shows.
  traceUiCall("ui", u"", "platform",
              {qt.windows != nullptr ? QGuiApplication::platformName().toStdU16String() : u"headless"});
  return qt;
}

// The module's own command-line handling: "RegServer" and "UnregServer"
// (after "/" or "-") register or unregister the program, which needs nothing
// here.
bool asksForRegistration() {
  std::vector<std::u16string> arguments = platform::command_line_tokens();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::u16string_view a = arguments[i];
    if (a.empty() || (a.front() != u'/' && a.front() != u'-'))
      continue;
    a.remove_prefix(1);
    if (equalsIgnoringAsciiCase(a, u"RegServer") || equalsIgnoringAsciiCase(a, u"UnregServer"))
      return true;
  }
  return false;
}

// Runs the application on a Qt application of its own; its result: 0, or -1
// when quitting failed on the single-instance guard. The Qt application
// comes first: the loop, the timers and the target window run on it.
int runMessageLoop(int &argc, char **argv) {
  QtApplication qt = startQt(argc, argv);
  TavroCenterApplication::Parts parts;
  parts.products = makeProductServices({});
  parts.ui = qt.windows != nullptr ? makeDesktopUiFactory() : makeHeadlessUiFactory();
  TavroCenterApplication application(std::move(parts));
  if (!application.initialize())
    return 0;
  return application.run() == TavroCenterApplication::kInstanceFailure ? -1 : 0;
}

// A later start hands its command line over before anything else: it needs
// neither Qt nor a display, so it never waits on the display check.
int runPilothub(int &argc, char **argv) {
  setCurrentThreadName("Main Thread (GUI)");
  try {
    OneInstanceGuardian guardian(u"TavroCenter");
    guardian.acquireVolatileState(kFirstStartWait);
    if (!guardian.acquireInstance()) {
      guardian.forwardCommandLine(kTargetWindowClass, static_cast<std::uint32_t>(CopyDataRole::CommandLine));
      return 0;
    }
    if (asksForRegistration())
      return 0;
    return runMessageLoop(argc, argv);
  } catch (const OneInstanceAcquirementException &) {
    std::fputs("tavro-pilothub: no running instance took the command line, and none could start\n", stderr);
    return -1;
  } catch (const ApplicationRunException &e) {
    std::fprintf(stderr, "tavro-pilothub: cannot start: %s\n",
                 e.reason().empty() ? "the start failed" : e.reason().c_str());
    return -2;
  } catch (const std::exception &e) {
    // Anything else that ended the start.
    std::fprintf(stderr, "tavro-pilothub: cannot start: %s\n", platform::escape_controls(e.what()).c_str());
    return -2;
  }
}

} // namespace

int main(int argc, char **argv) {
  // A report line that cannot be written is dropped; the program goes on.
  platform::start_program("tavro-pilothub");
  return runPilothub(argc, argv);
}

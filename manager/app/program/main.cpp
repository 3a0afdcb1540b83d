// tavro-pilothub: the manager program. One instance runs per user; a later
// start hands its command line over to it and ends.
//
// Exit status: 0 when the command line was handed over or the program ran
// and ended; 255 (-1) when the single-instance guard failed (no running
// instance to hand over to, or the start-up lock stayed busy); 254 (-2) when
// the start failed (a command line or start command that is not valid).
// A failed start says why on the standard error.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "tavro/common/instance.h"
#include "tavro/common/text.h"
#include "tavro/pilothub/application.h"
#include "tavro/platform/cmdline.h"
#include "tavro/platform/display.h"
#include "tavro/platform/process.h"
#include "tavro/platform/text.h"
#include "tavro/products/update_settings.h"

namespace {

using namespace manager;

constexpr char16_t kTargetWindowClass[] = u"TavroCenter-ApplicationTargetWindow";

// The user interface runs headless with TAVRO_UI=headless, or where no
// display can show it (none set, or one that cannot be reached). Decided
// once: the Qt application and the interface follow the same answer.
bool runsHeadless() {
  static const bool headless = [] {
    const char *ui = std::getenv("TAVRO_UI");
    if (ui != nullptr && std::string_view(ui) == "headless")
      return true;
    return !platform::has_display();
  }();
  return headless;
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
  std::unique_ptr<QCoreApplication> qt;
  if (runsHeadless())
    qt = std::make_unique<QCoreApplication>(argc, argv);
  else
    qt = std::make_unique<QApplication>(argc, argv);
  TavroCenterApplication::Parts parts;
  parts.products = makeProductServices({});
  parts.ui = runsHeadless() ? makeHeadlessUiFactory() : makeDesktopUiFactory();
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
    guardian.acquireVolatileState();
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
  platform::ignore_file_size_signal();
  return runPilothub(argc, argv);
}

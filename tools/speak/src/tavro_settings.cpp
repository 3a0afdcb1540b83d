// tavro-settings: shows an installed voice's settings dialog, as a speech
// program's voice properties do: the engine the voice's token names for the
// interface type shows it.
//
//   tavro-settings [-v VOICE] [--ui TYPE]
//
// Exit status 0 only when the dialog was shown and closed; 1 for an unknown
// voice or a name several voices share, a voice without that interface, a
// dialog library that is missing, refused by the trust check, not loadable
// or without the entry points the engine binds, a registry that cannot be
// read or no display; 2 for a wrong command line. The engine's DisplayUI
// reports none of these (it returns S_OK whatever happened), so everything
// it needs is checked here first, and the process's Qt application is made
// here, so that the dialog library shows the dialog in it and does not ask
// the display again.
#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "tavro/gui/qt_on_display.h"
#include "tavro/platform/display.h"
#include "tavro/platform/library.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/code_paths.h"
#include "tavro/speak/settings_options.h"
#include "tavro/speech/host.h"

namespace {

// The start of each line that says why no dialog shows for want of a display.
constexpr char kNoDisplay[] = "tavro-settings: no display that can be reached to show the dialog on: ";

int help() {
  std::fputs(speak::kSettingsUsage, stdout);
  std::fputs("\n"
             "Shows an installed voice's settings dialog, as a speech program's voice properties do:\n"
             "the engine of the voice's token shows it, on the first display that answers within 3\n"
             "seconds: without QT_QPA_PLATFORM, the Wayland compositor WAYLAND_DISPLAY names (in a\n"
             "Wayland session wayland-0 without it), then the X server DISPLAY names (in an X11\n"
             "session the X server first); with QT_QPA_PLATFORM, the first of its platforms that\n"
             "answers. It says on standard error which one Qt started on.\n"
             "\n"
             "  -v, --voice VOICE   the voice: its token name, its display name or a word of it\n"
             "                      (default: the first voice installed); a name several voices\n"
             "                      share is refused with the list of them\n"
             "  --ui TYPE           the dialog: EngineProperties (the voice's settings, the default)\n"
             "                      or AddRemoveWord (the user lexicon)\n"
             "  -h, --help          print this help and exit\n"
             "\n"
             "Exit status: 0 only when the dialog was shown and closed; 1 for an unknown voice or a\n"
             "name several voices share, a voice without that dialog, a dialog library that is\n"
             "missing, refused, not loadable or without its entry points, an unusable registry or\n"
             "no display; 2 for a wrong command line.\n",
             stdout);
  return 0;
}

// The process's Qt application on the display the check chose; none when no
// display answered (each display asked is named with why it is none, one
// line each) or Qt could not start on the one chosen, which is said.
// Qt's Wayland platform ends the process itself when its connection breaks
// while it starts, and Qt waits without end on a display that stops
// answering: both are said too, and the exit status is the same.
std::unique_ptr<platform::QtOnDisplay> startApplication() {
  platform::DisplayChoice choice = platform::choose_display();
  if (choice.platform.empty()) {
    for (const platform::DisplayMiss &miss : choice.missed)
      std::fprintf(stderr, "%s%s\n", kNoDisplay, platform::display_miss_text(miss).c_str());
    return nullptr;
  }
  const std::string display = platform::escape_controls(choice.display);
  const std::string noDisplay = kNoDisplay;
  const std::string notStarted = noDisplay + "Qt could not start on " + display + "\n";
  const std::string stalled = noDisplay + "Qt did not start on " + display + " within " +
                              std::to_string(platform::QtOnDisplay::kStartLimit.count()) + " seconds\n";
  auto qt = std::make_unique<platform::QtOnDisplay>("tavro-settings", std::move(choice),
                                                    platform::QtOnDisplay::endingWith(notStarted, 1),
                                                    platform::QtOnDisplay::endingWith(stalled, 1));
  if (qt->application() == nullptr) {
    std::fputs(notStarted.c_str(), stderr);
    return nullptr;
  }
  std::fprintf(stderr, "tavro-settings: Qt started on %s (%s)\n",
               platform::escape_controls(QGuiApplication::platformName().toStdString()).c_str(),
               display.c_str());
  return qt;
}

struct LibraryFree {
  void operator()(platform::Library *library) const { platform::library_free(library); }
};

int show(const speak::SettingsOptions &o) {
  if (std::string problem = speech::voiceRegistryProblem(); !problem.empty()) {
    std::fprintf(stderr, "tavro-settings: %s\n", platform::escape_controls(problem).c_str());
    return 1;
  }
  speech::VoiceChoice choice = speech::chooseVoice(o.voice);
  if (!choice.voice) {
    std::fprintf(stderr, "tavro-settings: %s\n", platform::escape_controls(choice.problem).c_str());
    return 1;
  }
  const std::string &tokenName = choice.voice->tokenName;
  // The dialog library the voice's engine would load, loaded as it loads it
  // (a refusal by the trust check is reported as the engine reports it): a
  // library the engine cannot use shows nothing, so that is said here. It
  // stays loaded, so the engine's load finds this very library.
  DialogsLibraryLoad dialogs = loadTokenDialogsLibrary(platform::utf8_to_utf16(tokenName));
  std::unique_ptr<platform::Library, LibraryFree> held(dialogs.library);
  if (!dialogs.problem.empty()) {
    std::string where = dialogs.path.empty() ? "" : " from " + dialogs.path;
    std::fprintf(stderr, "tavro-settings: the settings dialog of the voice %s is not loaded%s: %s\n",
                 platform::escape_controls(tokenName).c_str(), platform::escape_controls(where).c_str(),
                 platform::escape_controls(dialogs.problem).c_str());
    return 1;
  }
  std::unique_ptr<platform::QtOnDisplay> qt = startApplication();
  if (qt == nullptr)
    return 1;
  platform::ComRef<speech::ISpObjectToken> token;
  if (platform::FAILED(speech::openVoiceToken(tokenName, token.put()))) {
    std::fprintf(stderr, "tavro-settings: cannot open the voice %s\n",
                 platform::escape_controls(tokenName).c_str());
    return 1;
  }
  platform::HRESULT hr = speech::displayTokenUI(token.get(), platform::utf8_to_utf16(o.ui), nullptr);
  if (platform::FAILED(hr)) {
    std::fprintf(stderr, "tavro-settings: the voice %s has no %s interface\n",
                 platform::escape_controls(tokenName).c_str(), platform::escape_controls(o.ui).c_str());
    return 1;
  }
  return 0;
}

int run(int argc, char **argv) {
  speak::SettingsOptions o;
  if (std::optional<std::string> error = speak::parseSettingsOptions({argv + 1, argv + argc}, o)) {
    std::fprintf(stderr, "tavro-settings: %s\n%s", platform::escape_controls(*error).c_str(),
                 speak::kSettingsUsage);
    return 2;
  }
  if (o.help)
    return help();
  try {
    return show(o);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-settings: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  platform::start_program("tavro-settings");
  return platform::finish_program(run(argc, argv));
}

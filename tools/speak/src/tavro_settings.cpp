// tavro-settings: shows an installed voice's settings dialog, as a speech
// program's voice properties do: the engine the voice's token names for the
// interface type shows it.
//
//   tavro-settings [-v VOICE] [--ui TYPE]
//
// Exit status 0 when the dialog was shown and closed, 1 for an unknown
// voice, a voice without that interface or whose dialog library the trust
// check refuses, a registry that cannot be read or no display, 2 for a wrong
// command line.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "tavro/platform/display.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/code_paths.h"
#include "tavro/speak/settings_options.h"
#include "tavro/speech/host.h"

namespace {

int help() {
  std::fputs(speak::kSettingsUsage, stdout);
  std::fputs("\n"
             "Shows an installed voice's settings dialog, as a speech program's voice properties do:\n"
             "the engine of the voice's token shows it. It needs a display (DISPLAY, WAYLAND_DISPLAY\n"
             "or QT_QPA_PLATFORM).\n"
             "\n"
             "  -v, --voice VOICE   the voice: its token name, its display name or a word of it\n"
             "                      (default: the first voice installed)\n"
             "  --ui TYPE           the dialog: EngineProperties (the voice's settings, the default)\n"
             "                      or AddRemoveWord (the user lexicon)\n"
             "  -h, --help          print this help and exit\n"
             "\n"
             "Exit status: 0 when the dialog was shown and closed, 1 for an unknown voice, a voice\n"
             "without that dialog or whose dialog library is refused, an unusable registry or no\n"
             "display, 2 for a wrong command line.\n",
             stdout);
  return 0;
}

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
  const std::optional<speech::VoiceInfo> &info = choice.voice;
  // The dialog library the voice's engine would load, checked as the engine
  // checks it: a refused one shows nothing, so that is said here.
  if (std::string refusal = dialogsLibraryRefusal(platform::utf8_to_utf16(info->tokenName));
      !refusal.empty()) {
    std::fprintf(stderr, "tavro-settings: the settings dialog of the voice %s is not loaded: %s\n",
                 platform::escape_controls(info->tokenName).c_str(),
                 platform::escape_controls(refusal).c_str());
    return 1;
  }
  if (!platform::has_display()) {
    std::fputs("tavro-settings: no display that can be reached (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) "
               "to show the dialog on\n",
               stderr);
    return 1;
  }
  platform::ComRef<speech::ISpObjectToken> token;
  if (platform::FAILED(speech::openVoiceToken(info->tokenName, token.put()))) {
    std::fprintf(stderr, "tavro-settings: cannot open the voice %s\n", info->tokenName.c_str());
    return 1;
  }
  platform::HRESULT hr = speech::displayTokenUI(token.get(), platform::utf8_to_utf16(o.ui), nullptr);
  if (platform::FAILED(hr)) {
    std::fprintf(stderr, "tavro-settings: the voice %s has no %s interface\n", info->tokenName.c_str(),
                 platform::escape_controls(o.ui).c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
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

// A stand-in for the settings dialog library: it appends a line to the file
// named by $TAVRO_FAKE_DIALOG_LOG when it is loaded and at each
// ShowSapiDialog call, with what the engine handed it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tavro/platform/text.h"
#include "tavro/sapi/dialog_entry.h"
#include "tavro/sapi/voice_settings.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void append(const std::string &line) {
  const char *path = std::getenv("TAVRO_FAKE_DIALOG_LOG");
  if (path == nullptr)
    return;
  if (FILE *f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

__attribute__((constructor)) void loaded() { append("loaded"); }

} // namespace

FAKE_EXPORT int ShowSapiDialog(void *parent, std::uint32_t language, std::int32_t page, const char *version,
                               SdkApi *api, VoiceSettings *settings) {
  // The settings are usable during the call: they name the token's voice.
  std::string name = settings != nullptr ? platform::utf16_to_utf8(settings->readStringW(u"Name")) : "";
  append("show page=" + std::to_string(page) + " language=" + std::to_string(language) +
         " parent=" + (parent != nullptr ? "set" : "null") + " api=" + (api != nullptr ? "set" : "null") +
         " name=" + name + " version=" + (version != nullptr ? version : ""));
  return 0;
}

FAKE_EXPORT int LoadLocalizedString(std::uint32_t, std::uint32_t, char *, int) { return 0; }

// The engine binds the entries with these types.
static_assert(std::is_same_v<decltype(&ShowSapiDialog), ShowSapiDialogFn>);
static_assert(std::is_same_v<decltype(&LoadLocalizedString), LoadLocalizedStringFn>);

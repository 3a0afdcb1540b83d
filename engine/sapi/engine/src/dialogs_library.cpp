// The settings dialog library loader.
#include "dialogs_library.h"

#include <mutex>

#include "tavro/platform/library.h"
#include "tavro/platform/text.h"
#include "tavro/platform/trusted.h"
#include "tavro/sapi/voice_settings.h"

namespace {

constexpr char kLibraryPath[] = "/x64/libvoicedesk.so";

std::once_flag g_loadOnce;
DialogsLibrary g_library;

} // namespace

DialogsLibrary &DialogsLibrary::loadOnce(VoiceSettings &settings) {
  std::call_once(g_loadOnce, [&] { g_library.load(settings); });
  return g_library;
}

void DialogsLibrary::unloadProcessLibrary() { g_library.unload(); }

bool DialogsLibrary::load(VoiceSettings &settings) {
  unload();
  std::u16string installDir = settings.readStringW(u"InstallDir");
  if (installDir.empty())
    return false;
  std::string path = platform::utf16_to_utf8(installDir) + kLibraryPath;
  dialogs_ = platform::trusted_library_load(platform::install_root(), path);
  if (dialogs_ == nullptr)
    return false;
  show_ = reinterpret_cast<ShowSapiDialogFn>(platform::library_symbol(dialogs_, kShowSapiDialogName));
  strings_ =
      reinterpret_cast<LoadLocalizedStringFn>(platform::library_symbol(dialogs_, kLoadLocalizedStringName));
  return true;
}

void DialogsLibrary::unload() {
  show_ = nullptr;
  strings_ = nullptr;
  if (dialogs_ != nullptr)
    platform::library_free(dialogs_);
  dialogs_ = nullptr;
}

// The settings dialog library loader.
#include "dialogs_library.h"

#include <mutex>

#include "tavro/platform/library.h"
#include "tavro/platform/trusted.h"
#include "tavro/sapi/code_paths.h"

namespace {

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
  // A library that is not there, or that the loader refuses, is passed over
  // in silence; one the trust check refuses is reported by the check.
  platform::TrustedCode *code = openDialogsLibrary(settings);
  if (code == nullptr)
    return false;
  dialogs_ = platform::library_load(platform::trusted_code_load_path(code));
  platform::trusted_code_close(code);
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

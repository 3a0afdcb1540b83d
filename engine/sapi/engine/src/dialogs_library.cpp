// The settings dialog library loader.
#include "dialogs_library.h"

#include <mutex>

#include "tavro/platform/library.h"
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
  DialogsLibraryLoad loaded = loadDialogsLibrary(settings);
  dialogs_ = loaded.library;
  show_ = loaded.show;
  strings_ = loaded.strings;
  return dialogs_ != nullptr;
}

void DialogsLibrary::unload() {
  show_ = nullptr;
  strings_ = nullptr;
  if (dialogs_ != nullptr)
    platform::library_free(dialogs_);
  dialogs_ = nullptr;
}

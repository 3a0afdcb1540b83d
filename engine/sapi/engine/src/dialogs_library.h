// The settings dialog library, loaded once per process from the voice's
// installation folder (InstallDir + "/x64/libvoicedesk.so") through the
// platform's trusted-code helper, and its two bound entry points.
#pragma once

#include "tavro/sapi/dialog_entry.h"

class VoiceSettings;

namespace platform {
struct Library;
}

class DialogsLibrary {
public:
  // The process's one loader: the first call creates it and loads the
  // library with that call's settings; later calls return it as it is (a
  // failed load is not tried again while the engine library stays loaded).
  static DialogsLibrary &loadOnce(VoiceSettings &settings);
  // Frees the process's dialog library, if one was loaded (engine library
  // unload).
  static void unloadProcessLibrary();

  // Loads libvoicedesk.so from the settings' InstallDir (which must lie
  // below the install root, as must the library file, both checked by the
  // trusted-code helper, which reports a refusal) and binds both entry
  // points (each null when missing), through loadDialogsLibrary, the check
  // tavro-settings makes too; true when the library loaded. A library
  // already held is freed first.
  bool load(VoiceSettings &settings);
  // Clears both entry points, then frees the library.
  void unload();

  ShowSapiDialogFn showSapiDialog() const { return show_; }
  LoadLocalizedStringFn loadLocalizedString() const { return strings_; }

private:
  platform::Library *dialogs_ = nullptr;
  ShowSapiDialogFn show_ = nullptr;
  LoadLocalizedStringFn strings_ = nullptr;
};

// Where voice code may come from: a voice library is loaded from the file
// the trusted-code helper checked below the install root, never by a path
// that could be swapped meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "tavro/platform/trusted.h"
#include "tavro/sapi/dialog_entry.h"

class VoiceSettings;

namespace platform {
struct Library;
}

// The voice key's VoiceLib64 when it is a trusted file below InstallDir;
// else throws tavro_sdk::Error (4, "failed to load voice") whose text names
// the refused file and says why.
std::string voiceLibraryPath(VoiceSettings &settings);

// A voice library below the install root, checked by the trusted-code
// helper and, when accepted, held open while the SDK loads it (slot 5).
class TrustedVoiceLibrary {
public:
  // Checks path; never throws for a refused one (see failure()).
  explicit TrustedVoiceLibrary(const std::string &path);
  ~TrustedVoiceLibrary();
  TrustedVoiceLibrary(const TrustedVoiceLibrary &) = delete;
  TrustedVoiceLibrary &operator=(const TrustedVoiceLibrary &) = delete;

  // The path to hand to the SDK: it names the checked descriptor, so the
  // file loaded is the file checked. Throws tavro_sdk::Error (code 4, the
  // failure's message, which names the refused file) when it was refused.
  const char *loadPath() const;

  // Why it was refused (error 0 when it was not).
  const platform::TrustFailure &failure() const { return failure_; }

private:
  platform::TrustFailure failure_; // before code_, which its constructor fills
  platform::TrustedCode *code_;
};

// The settings dialog library, below a voice's InstallDir.
inline constexpr char kDialogsLibraryFile[] = "/x64/libvoicedesk.so";

// Opens the voice's settings dialog library, InstallDir (as the machine hive
// holds it) + kDialogsLibraryFile, through the trusted-code helper, checked
// from the install root down; the caller closes it with
// platform::trusted_code_close. Null when there is none to load (InstallDir
// not set, or the library or a folder on its way missing), which nothing
// reports; null as well when the helper refuses it, which is reported
// (event kEventDialogsLibraryRefused with the library's path and the
// reason). Either way *problem, when given, says why (naming the missing or
// refused path).
platform::TrustedCode *openDialogsLibrary(VoiceSettings &settings, std::string *problem = nullptr);

// The settings dialog library as the engine's loader takes it.
struct DialogsLibraryLoad {
  std::string path;                     // InstallDir + kDialogsLibraryFile; empty without InstallDir
  platform::Library *library = nullptr; // the caller frees it (platform::library_free)
  ShowSapiDialogFn show = nullptr;      // each entry point null when the library lacks it
  LoadLocalizedStringFn strings = nullptr;
  // Why no dialog can be shown through it: no InstallDir, a library missing
  // or refused by the trust check (openDialogsLibrary), one the loader
  // refuses, or one that lacks an entry point; empty when both are bound.
  std::string problem;
};

// Opens the voice's settings dialog library (openDialogsLibrary), loads it
// and binds both entry points, as the engine does before it shows a dialog.
DialogsLibraryLoad loadDialogsLibrary(VoiceSettings &settings);

// The same load for a program about to ask a voice token for its settings
// dialog: the voice of the token's id (or its key's name). The problem
// names the token's missing voice key names too.
DialogsLibraryLoad loadTokenDialogsLibrary(std::u16string_view tokenId);

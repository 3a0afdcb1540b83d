// Voice libraries held open from the trusted-code helper's check to the
// load, and the settings dialog library's check.
#include "tavro/sapi/code_paths.h"

#include <optional>

#include "tavro/platform/errors.h"
#include "tavro/platform/library.h"
#include "tavro/sapi/event_log.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/sapi/voice_settings.h"

// Opens the library through the trusted-code helper below the install root and holds it for the
// object's lifetime. A refusal leaves code_ null with the reason in failure_; that reason is
// raised only when loadPath is called.
TrustedVoiceLibrary::TrustedVoiceLibrary(const std::string &path)
    : code_(platform::trusted_code_open(platform::install_root(), path, &failure_)) {}

TrustedVoiceLibrary::~TrustedVoiceLibrary() { platform::trusted_code_close(code_); }

// The path belongs to the held code, and proveVoice loads the voice from it while this object is
// still alive.
const char *TrustedVoiceLibrary::loadPath() const {
  if (code_ == nullptr)
    throw tavro_sdk::Error(4, failure_.message);
  return platform::trusted_code_load_path(code_);
}

// An empty VoiceLib64 reading throws SDK error 4. Its text is the settings' refusal for that
// value, or a fixed message when there is no refusal.
std::string voiceLibraryPath(VoiceSettings &settings) {
  std::string path = settings.readStringA("VoiceLib64");
  if (!path.empty())
    return path;
  std::string refusal = settings.codePathRefusal("VoiceLib64");
  throw tavro_sdk::Error(4, refusal.empty() ? "the voice library is not set" : refusal);
}

// On success the caller owns the returned handle and must close it. A missing file or folder is
// only written to *problem. Any other refusal is also sent to the event log under the product and
// voice name.
platform::TrustedCode *openDialogsLibrary(VoiceSettings &settings, std::string *problem) {
  std::optional<std::string> installDir = settings.machineCodePath("InstallDir");
  if (!installDir || installDir->empty()) {
    if (problem != nullptr)
      *problem = "InstallDir is not set";
    return nullptr;
  }
  std::string path = *installDir + kDialogsLibraryFile;
  platform::TrustFailure failure;
  platform::TrustedCode *code = platform::trusted_code_open(platform::install_root(), path, &failure);
  if (code != nullptr)
    return code;
  std::string reason = failure.message.empty() ? path + " cannot be checked" : failure.message;
  if (problem != nullptr)
    *problem = reason;
  if (failure.error == platform::kErrorFileNotFound || failure.error == platform::kErrorPathNotFound)
    return nullptr;
  std::string reporter = settings.productName + " " + settings.voiceName;
  reportEngineEvent(reporter.c_str(), kEventDialogsLibraryRefused, {path, reason});
  return nullptr;
}

DialogsLibraryLoad loadDialogsLibrary(VoiceSettings &settings) {
  DialogsLibraryLoad load;
  // path is filled here, separately, so the result names the file even when opening fails before
  // the check.
  if (std::optional<std::string> installDir = settings.machineCodePath("InstallDir");
      installDir && !installDir->empty())
    load.path = *installDir + kDialogsLibraryFile;
  platform::TrustedCode *code = openDialogsLibrary(settings, &load.problem);
  if (code == nullptr)
    return load;
  // The library is loaded from the checked path while the helper's handle is still open, and that
  // handle is closed right after.
  load.library = platform::library_load(platform::trusted_code_load_path(code));
  platform::trusted_code_close(code);
  if (load.library == nullptr) {
    load.problem = std::string("it cannot be loaded: ") + platform::library_error_text();
    return load;
  }
  load.show = reinterpret_cast<ShowSapiDialogFn>(platform::library_symbol(load.library, kShowSapiDialogName));
  load.strings = reinterpret_cast<LoadLocalizedStringFn>(
      platform::library_symbol(load.library, kLoadLocalizedStringName));
  // Missing entry points only set problem. The library and any entry point that was found are
  // still returned, so callers must test each pointer.
  if (load.show == nullptr && load.strings == nullptr)
    load.problem =
        std::string("it lacks the entry points ") + kShowSapiDialogName + " and " + kLoadLocalizedStringName;
  else if (load.show == nullptr || load.strings == nullptr)
    load.problem = std::string("it lacks the entry point ") +
                   (load.show == nullptr ? kShowSapiDialogName : kLoadLocalizedStringName);
  return load;
}

DialogsLibraryLoad loadTokenDialogsLibrary(std::u16string_view tokenId) {
  std::string voicePart;
  std::string productPart;
  // A token id that cannot be split into voice and product parts returns with nothing loaded and
  // only problem set.
  if (!voiceKeyNames(tokenId, voicePart, productPart)) {
    DialogsLibraryLoad none;
    none.problem = "its token names no voice key";
    return none;
  }
  VoiceSettings settings;
  settings.open(productKeyPath(productPart).c_str(), voicePart.c_str(), productPart.c_str(), nullptr);
  return loadDialogsLibrary(settings);
}

// Voice libraries held open from the trusted-code helper's check to the
// load, and the settings dialog library's check.
#include "tavro/sapi/code_paths.h"

#include <optional>

#include "tavro/platform/errors.h"
#include "tavro/sapi/event_log.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/sapi/voice_settings.h"

TrustedVoiceLibrary::TrustedVoiceLibrary(const std::string &path)
    : code_(platform::trusted_code_open(platform::install_root(), path, &failure_)) {}

TrustedVoiceLibrary::~TrustedVoiceLibrary() { platform::trusted_code_close(code_); }

const char *TrustedVoiceLibrary::loadPath() const {
  if (code_ == nullptr)
    throw tavro_sdk::Error(4, failure_.message);
  return platform::trusted_code_load_path(code_);
}

std::string voiceLibraryPath(VoiceSettings &settings) {
  std::string path = settings.readStringA("VoiceLib64");
  if (!path.empty())
    return path;
  std::string refusal = settings.codePathRefusal("VoiceLib64");
  throw tavro_sdk::Error(4, refusal.empty() ? "the voice library is not set" : refusal);
}

platform::TrustedCode *openDialogsLibrary(VoiceSettings &settings, std::string *refusal) {
  std::optional<std::string> installDir = settings.machineCodePath("InstallDir");
  if (!installDir || installDir->empty())
    return nullptr;
  std::string path = *installDir + kDialogsLibraryFile;
  platform::TrustFailure failure;
  platform::TrustedCode *code = platform::trusted_code_open(platform::install_root(), path, &failure);
  if (code != nullptr || failure.error == platform::kErrorFileNotFound ||
      failure.error == platform::kErrorPathNotFound)
    return code;
  std::string reason = failure.message.empty() ? path + " cannot be checked" : failure.message;
  std::string reporter = settings.productName + " " + settings.voiceName;
  reportEngineEvent(reporter.c_str(), kEventDialogsLibraryRefused, {path, reason});
  if (refusal != nullptr)
    *refusal = reason;
  return nullptr;
}

std::string dialogsLibraryRefusal(std::u16string_view tokenId) {
  std::string voicePart;
  std::string productPart;
  if (!voiceKeyNames(tokenId, voicePart, productPart))
    return {};
  VoiceSettings settings;
  settings.open(productKeyPath(productPart).c_str(), voicePart.c_str(), productPart.c_str(), nullptr);
  std::string refusal;
  platform::trusted_code_close(openDialogsLibrary(settings, &refusal));
  return refusal;
}

// Voice libraries held open from the trusted-code helper's check to the load.
#include "tavro/sapi/code_paths.h"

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

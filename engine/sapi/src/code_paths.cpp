// Voice libraries held open from the trusted-code helper's check to the load.
#include "tavro/sapi/code_paths.h"

#include "tavro/sapi/sdk_wrappers.h"

TrustedVoiceLibrary::TrustedVoiceLibrary(const std::string &path)
    : code_(platform::trusted_code_open(platform::install_root(), path, &failure_)) {}

TrustedVoiceLibrary::~TrustedVoiceLibrary() { platform::trusted_code_close(code_); }

const char *TrustedVoiceLibrary::loadPath() const {
  if (code_ == nullptr)
    throw tavro_sdk::Error(4, failure_.message);
  return platform::trusted_code_load_path(code_);
}

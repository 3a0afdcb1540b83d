// Where voice code may come from: a voice library is loaded from the file
// the trusted-code helper checked below the install root, never by a path
// that could be swapped meanwhile.
#pragma once

#include <string>

#include "tavro/platform/trusted.h"

class VoiceSettings;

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

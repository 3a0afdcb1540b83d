// An SDK instance and one voice of the dialog's own, made through the
// engine's table: the lexicon loader and Apply work on them, never on the
// engine's speaking voices.
#pragma once

#include <optional>
#include <string>

#include "tavro/sapi/sdk_wrappers.h"

class OwnVoice {
public:
  // Creates the instance (slot 0) and loads the voice into it (slot 5);
  // tavro_sdk::Error when either fails, with nothing left behind.
  OwnVoice(SdkApi *api, const std::string &library, const std::string &vox) : instance_(api, nullptr) {
    try {
      voice_.emplace(instance_, library.c_str(), vox.c_str());
    } catch (...) {
      instance_.release();
      throw;
    }
  }
  // Unloads the voice (slot 6), then frees the instance (slot 1), on every
  // way out.
  ~OwnVoice() {
    try {
      voice_->unload();
    } catch (const tavro_sdk::Error &) {
    }
    try {
      instance_.release();
    } catch (const tavro_sdk::Error &) {
    }
  }
  OwnVoice(const OwnVoice &) = delete;
  OwnVoice &operator=(const OwnVoice &) = delete;

  EngineVoice &voice() { return *voice_; }

private:
  EngineInstance instance_;
  std::optional<EngineVoice> voice_;
};

// Speaking text with the voice library, the way the engine loads a voice:
// the library is loaded, register_voice opens the unit database, and the
// core's module pipeline and wave synthesis speak the text.
#pragma once

#include <memory>
#include <string>

#include "record_audio.h"

struct voice;

namespace speak {

// UTF-8 text in a voice's 8-bit encoding: bad UTF-8 becomes U+FFFD, and
// characters the encoding lacks are transliterated. Throws
// std::runtime_error for an encoding with no converter.
std::string to_voice_encoding(const std::string &utf8, const char *encoding);

class Voice {
public:
  // Loads the voice library (an absolute or relative path) and registers
  // the voice with the unit database vox (empty: the library's default,
  // "vox_en_us_brena" beside it). Throws std::runtime_error on failure.
  Voice(const std::string &library, const std::string &vox);
  ~Voice();
  Voice(const Voice &) = delete;
  Voice &operator=(const Voice &) = delete;

  // The whole UTF-8 text spoken (synth_text_to_wave) after conversion to
  // the voice's encoding. Throws std::runtime_error when the voice gives no
  // audio.
  voicebuild::Audio say(const std::string &text);

  ::voice *handle() { return voice_; }

private:
  struct Library;
  std::unique_ptr<Library> library_;
  ::voice *voice_ = nullptr;
};

} // namespace speak

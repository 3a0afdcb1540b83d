// Loading the voice library and speaking text.
#include "speak.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tavro/core/features.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/wave.h"
#include "tavro/platform/library.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/otext.h"

namespace speak {

// Owns the loaded library: its destructor frees the handle, so a constructor that throws after
// loading still unloads it when library_ is destroyed.
struct Voice::Library {
  platform::Library *handle = nullptr;
  unregister_voice_fn unregister = nullptr;
  ~Library() {
    if (handle != nullptr)
      platform::library_free(handle);
  }
};

// library_ is allocated first, so each later throw leaves voice_ null and the handle released by
// library_'s own destructor.
Voice::Voice(const std::string &library, const std::string &vox) : library_(new Library) {
  std::string absolute = std::filesystem::absolute(library).string();
  library_->handle = platform::library_load(absolute.c_str());
  if (library_->handle == nullptr)
    throw std::runtime_error(library + ": cannot be loaded: " + platform::library_error_text());
  auto reg =
      reinterpret_cast<register_voice_fn>(platform::library_symbol(library_->handle, "register_voice"));
  library_->unregister =
      reinterpret_cast<unregister_voice_fn>(platform::library_symbol(library_->handle, "unregister_voice"));
  auto lib =
      static_cast<const voice_lib_descriptor *>(platform::library_symbol(library_->handle, "voice_lib"));
  // All three symbols are checked before any is used, so a library missing one is refused without
  // running its code.
  if (reg == nullptr || library_->unregister == nullptr || lib == nullptr)
    throw std::runtime_error(library + ": not a voice library");
  if (std::string(lib->version) != kVoiceLibVersion)
    throw std::runtime_error(library + ": voice library version " + lib->version + ", not " +
                             kVoiceLibVersion);
  // An empty vox is passed as null, which lets register_voice choose its default database.
  voice_ = reg(vox.empty() ? nullptr : vox.c_str());
  if (voice_ == nullptr)
    throw std::runtime_error(library + ": the voice does not register with its unit database");
}

// The body runs before library_ is destroyed, so unregister_voice is called while its library is
// still loaded.
Voice::~Voice() {
  if (voice_ != nullptr)
    library_->unregister(voice_);
}

std::string to_voice_encoding(const std::string &utf8, const char *encoding) {
  OffsetText *source = otext_from_bytes(0, utf8.data(), static_cast<std::int64_t>(utf8.size()));
  OffsetText *clean = otext_utf8_clean(source);
  OffsetText *encoded = otext_encode(clean, encoding);
  // The bytes are copied out before any text is freed; a null result (no converter) yields an
  // empty string until the throw below.
  std::string out = encoded != nullptr ? std::string(encoded->data, static_cast<std::size_t>(encoded->length)) : "";
  otext_free(encoded);
  otext_free(clean);
  otext_free(source);
  // All three texts are freed before this throw, so a failed conversion does not keep them.
  if (encoded == nullptr)
    throw std::runtime_error(std::string("the voice's encoding \"") + encoding + "\" is not supported");
  return out;
}

voicebuild::Audio Voice::say(const std::string &text) {
  // A voice whose features name no encoding is treated as ISO-8859-1.
  std::string bytes = to_voice_encoding(text, feats_param_string(voice_->feats, "encoding", "ISO-8859-1"));
  // The voice reads a C string: a NUL byte in the input would end the text
  // there, so it counts as a blank.
  std::replace(bytes.begin(), bytes.end(), '\0', ' ');
  wave *w = synth_text_to_wave(bytes.c_str(), voice_);
  if (w == nullptr)
    throw std::runtime_error("the voice gives no audio for \"" + text.substr(0, 60) + "\"");
  voicebuild::Audio a;
  a.sample_rate = w->sample_rate;
  // The count is frames times channels: 100 frames of 2 channels copy 200 samples.
  a.samples.assign(w->samples, w->samples + static_cast<std::size_t>(w->num_samples) * w->num_channels);
  wave_free(w);
  return a;
}

} // namespace speak

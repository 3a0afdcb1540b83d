// The voice's own front end, as the voice build, the speakers and the
// benchmarks use it:
// the voice library is loaded by the SDK's loader as the engine loads it,
// sentences go through the core's module pipeline, and each segment comes
// back as its full-context record and label line.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "tavro/core/target.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/voiceio/audio.h"

struct voice;

namespace platform {
struct Library;
}

namespace voiceio {

// How a loaded voice's settings are left: as the engine sets them when it
// loads a voice (through the SDK), or the voice's own, registered straight
// with the core (the benchmarks' recorded sample hashes were made so).
enum class VoiceSettings { kEngine, kOwn };

// A voice library loaded the way the engine loads it, through the SDK's
// table (voice_load, sdk_voice_load, on an SDK instance of its own): its
// version text is checked, its voice registered with the unit database vox
// (null: the library's default beside it; an empty path is refused) and the
// language lexicon beside that database attached. With VoiceSettings::kOwn
// the library's voice is registered straight with the core instead, and the
// SDK's handle is null. The one loader of the tools, the benchmarks and the
// voice build. Throws std::runtime_error "the voice "LIBRARY" [with the unit
// database "VOX"] cannot be loaded: the reason" when a step fails.
class LoadedVoice {
public:
  explicit LoadedVoice(const std::string &library, const char *vox = nullptr,
                       VoiceSettings settings = VoiceSettings::kEngine);
  ~LoadedVoice();
  LoadedVoice(const LoadedVoice &) = delete;
  LoadedVoice &operator=(const LoadedVoice &) = delete;

  const SdkApi &api() const { return api_; }
  // The SDK's handle; null with VoiceSettings::kOwn.
  VoiceHandle *sdk_voice() const { return handle_; }
  // The voice object the library registered.
  voice *object() const;
  // Samples per second of the voice.
  int sample_rate() const;

  // Text in the voice's own encoding spoken whole by the core
  // (synth_text_to_wave). Throws std::runtime_error when it gives no audio,
  // with the SDK's text when there is one (it names a damaged file).
  Audio say(const std::string &text) const;

private:
  void register_own(const std::string &library, const char *vox);

  SdkApi api_{};
  SdkInstance *instance_ = nullptr;
  VoiceHandle *handle_ = nullptr;
  // VoiceSettings::kOwn: the library, its voice and how the voice goes.
  platform::Library *library_ = nullptr;
  voice *own_ = nullptr;
  void (*unregister_)(voice *) = nullptr;
};

// Texts that outlive the utterances they came from; the records below point
// into it.
class TextPool {
public:
  const char *intern(const char *text);

private:
  std::unordered_set<std::string> texts_;
};

// A feature value as the engine's feature path gave it.
struct FeatureValue {
  enum class Kind { kInt, kFloat, kString };
  Kind kind = Kind::kString;
  double number = 0.0; // ints and floats; strings that are numbers; else NaN
  std::string text;    // strings
};

// One segment of a sentence: its record (texts interned) and label line.
struct LabelledSegment {
  UnitDescriptor record{};
  std::string label;                  // our printer's line, without the newline
  std::vector<FeatureValue> features; // of the feature paths asked for
};

class FrontEnd {
public:
  // Loads the voice library (LoadedVoice) with the unit database vox (its
  // identifier must be the library's). Throws std::runtime_error when that
  // fails.
  FrontEnd(const std::string &voice_library, const std::string &vox);
  ~FrontEnd();
  FrontEnd(const FrontEnd &) = delete;
  FrontEnd &operator=(const FrontEnd &) = delete;

  // The segments of a text in order ("pau" ones included). With ends (one
  // per segment, seconds from the start) each segment's "end" is set to the
  // measured value before its record is filled, so the records carry the
  // measured durations; a count that does not match throws. Throws
  // std::runtime_error when the pipeline gives no utterance.
  // With paths, each segment's features holds the values of those feature
  // paths, evaluated after the ends were set.
  std::vector<LabelledSegment> segments(const std::string &text, const std::vector<double> *ends = nullptr,
                                        const std::vector<std::string> *paths = nullptr);

  // The phone set's feature value of a phone ("0" when unknown).
  std::string phone_feature(const std::string &phone, const std::string &feature) const;
  // The phone set's phone names.
  std::vector<std::string> phones() const;

  const LoadedVoice &voice() const { return loaded_; }
  TextPool &texts() { return texts_; }

private:
  LoadedVoice loaded_;
  ::voice *voice_ = nullptr;
  TextPool texts_;
};

// A text field of a record as a string ("0" when null, like the printer).
std::string field_text(const char *text);

} // namespace voiceio

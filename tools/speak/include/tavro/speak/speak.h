// Speaking through the SDK's table: a voice loaded with the SDK's own
// loader, sessions pulled chunk by chunk, and the pieces tavro-say prints.
#pragma once

#include <string>

#include "tavro/sdk/sdk_api.h"
#include "tavro/sdk/session.h"
#include "tavro/speak/event_text.h"
#include "tavro/voiceio/audio.h"
#include "tavro/voiceio/front_end.h"

struct voice;

namespace speak {

// UTF-8 text in a voice's 8-bit encoding: bad UTF-8 becomes U+FFFD, and
// characters the encoding lacks are transliterated. Throws
// std::runtime_error for an encoding with no converter.
std::string to_voice_encoding(const std::string &utf8, const char *encoding);

// A voice library loaded through the table (voiceio::LoadedVoice), in an
// SDK instance of its own.
class Voice {
public:
  // Loads the library (a relative path is made absolute) with the unit
  // database vox (null: the library's default beside it; an empty path is
  // refused). Throws std::runtime_error naming the files with the SDK's
  // text on failure.
  explicit Voice(const std::string &library, const char *vox = nullptr) : loaded_(library, vox) {}

  // The whole UTF-8 text spoken at once by the core (synth_text_to_wave)
  // after conversion to the voice's encoding; a NUL byte counts as a
  // blank. Throws std::runtime_error with the SDK's text (which names a
  // damaged file of the voice) when the voice gives no audio.
  voiceio::Audio say(const std::string &text);

  const SdkApi &api() const { return loaded_.api(); }
  VoiceHandle *sdk_voice() const { return loaded_.sdk_voice(); }
  // Samples per second of the voice.
  int sample_rate() const { return loaded_.sample_rate(); }
  // The voice object the library built.
  ::voice *handle() const { return loaded_.object(); }
  // Runs "set:NAME" with a text value; throws std::runtime_error with the
  // SDK's text when it is refused.
  void set(const std::string &name, const std::string &value);

private:
  voiceio::LoadedVoice loaded_;
};

// Keeps the memory a speaking process frees for its next sentences instead
// of giving it back to the system and faulting it in again: the C library's
// heap is trimmed only beyond 64 MB free, grows 8 MB at a time, serves
// blocks up to 32 MB itself, and starts with 32 MB of room that the system
// may back with large pages. For a program's main, before the voice loads.
void keep_freed_memory();

// The file: URI of a path (made absolute), the base of the URIs a document
// in that file names.
std::string file_uri(const std::string &path);

// One event as tavro-say prints it: "SAMPLE KIND START END [TEXT]", SAMPLE
// counted from the start of the output, TEXT as event_text shows it.
std::string event_line(long long sample, const ChunkEvent &event);

} // namespace speak

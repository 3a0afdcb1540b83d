// The shipped voice as the speed benchmarks use it, each text spoken with its
// audio length, the time it took and the SHA-256 of its samples: loaded
// through the SdkApi table (as tavro-say loads it) and spoken in sessions,
// or spoken straight by the core from the voice's object with the voice's
// own settings (as the recorded sample hashes were made): whole by
// synth_text_to_wave or streamed as the engine pulls it. Both load through
// the one loader, voiceio::LoadedVoice.
#pragma once

#include <string>

#include "tavro/core/voxdb.h"
#include "tavro/speak/speak.h"
#include "tavro/voiceio/front_end.h"

struct wave;

namespace speedbench {

struct Spoken {
  long long samples = 0;
  double audio_seconds = 0.0;
  double seconds = 0.0;     // wall time of the synthesis alone
  double cpu_seconds = 0.0; // CPU time of the calling thread over the same span
  // SHA-256 in lower-case hex of the 16-bit little-endian samples (the data
  // of a WAV file of the audio); empty unless asked for.
  std::string sha256;
};

// The voice loaded through the table.
class BenchVoice {
public:
  explicit BenchVoice(const std::string &library) : voice_(library) {}

  // Speaks UTF-8 text through the table: one session pulled in chunks of a
  // tenth of a second, each dropped once counted. Sessions on several
  // threads may share the voice. Throws std::runtime_error when the voice
  // gives no audio.
  Spoken pull(const std::string &utf8);

  // What the voice's cache of decoded units has done so far.
  VoxdbCacheFigures cache_figures() const;

private:
  speak::Voice voice_;
};

// The voice loaded by the one loader with its own settings and none of the
// engine's, and spoken straight by the core from its voice object: the
// recorded sample hashes were made so, and the sample check compares
// against them.
class CoreVoice {
public:
  CoreVoice(const std::string &library, const std::string &vox)
      : loaded_(library, vox.c_str(), voiceio::VoiceSettings::kOwn) {}

  // The UTF-8 text in the voice's encoding, ready for speak() and stream().
  std::string encode(const std::string &utf8);

  // Speaks text already in the voice's encoding, whole. Throws
  // std::runtime_error when the voice gives no audio.
  Spoken speak(const std::string &encoded, bool hash = false);

  // The same, pulling the audio in chunks of a tenth of a second that are
  // dropped once counted (and hashed), so the whole audio is never held.
  Spoken stream(const std::string &encoded, bool hash = false);

  ::voice *handle() { return loaded_.object(); }

private:
  voiceio::LoadedVoice loaded_;
};

// What the cache of decoded units of a voice's unit database has done so far.
VoxdbCacheFigures cache_figures_of(::voice *v);

// CPU time of the calling thread in seconds.
double thread_cpu_seconds();

// Keeps the process on n CPUs of those it may use (the first n of them); n
// larger than the set keeps them all. Returns the number of CPUs set.
int pin_to_cpus(int n);

} // namespace speedbench

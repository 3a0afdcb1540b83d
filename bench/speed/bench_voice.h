// The shipped voice as the speed benchmarks use it, each text spoken with its
// audio length, the time it took and the SHA-256 of its samples: loaded
// through the SdkApi table (as tavro-say loads it) and spoken in sessions,
// or registered straight with the core (as the voice build's front end
// loads it, with the voice's own settings, as the recorded sample hashes
// were made) and spoken whole by synth_text_to_wave or streamed as the
// engine pulls it.
#pragma once

#include <chrono>
#include <string>

#include "record_frontend.h"
#include "speak.h"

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

private:
  speak::Voice voice_;
};

// The voice registered with the core.
class CoreVoice {
public:
  CoreVoice(const std::string &library, const std::string &vox) : voice_(library, vox) {}

  // The UTF-8 text in the voice's encoding, ready for speak() and stream().
  std::string encode(const std::string &utf8);

  // Speaks text already in the voice's encoding, whole. Throws
  // std::runtime_error when the voice gives no audio.
  Spoken speak(const std::string &encoded, bool hash = false);

  // The same, pulling the audio in chunks of a tenth of a second that are
  // dropped once counted (and hashed), so the whole audio is never held.
  Spoken stream(const std::string &encoded, bool hash = false);

  ::voice *handle() { return voice_.handle(); }

private:
  voicebuild::FrontEnd voice_;
};

// SHA-256 in lower-case hex of the bytes.
std::string bytes_sha256(const std::string &bytes);

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// CPU time of the calling thread in seconds.
double thread_cpu_seconds();

// Keeps the process on n CPUs of those it may use (the first n of them); n
// larger than the set keeps them all. Returns the number of CPUs set.
int pin_to_cpus(int n);

} // namespace speedbench

// The shipped voice as the speed benchmarks use it: loaded once (as
// tools/speak loads it), texts converted to its encoding up front, and each
// text spoken through the core, whole (synth_text_to_wave) or streamed in
// chunks of a tenth of a second as the engine pulls them, with its audio
// length, the time it took and the SHA-256 of its samples.
#pragma once

#include <chrono>
#include <string>

#include "speak.h"

struct wave;

namespace speedbench {

struct Spoken {
  long long samples = 0;
  double audio_seconds = 0.0;
  double seconds = 0.0; // wall time of the synthesis alone
  // SHA-256 in lower-case hex of the 16-bit little-endian samples (the data
  // of a WAV file of the audio); empty unless asked for.
  std::string sha256;
};

class BenchVoice {
public:
  explicit BenchVoice(const std::string &library) : voice_(library, "") {}

  // The UTF-8 text in the voice's encoding, ready for speak().
  std::string encode(const std::string &utf8);

  // Speaks text already in the voice's encoding, whole. Throws
  // std::runtime_error when the voice gives no audio.
  Spoken speak(const std::string &encoded, bool hash = false);

  // The same, pulling the audio in chunks of a tenth of a second that are
  // dropped once counted (and hashed), so the whole audio is never held.
  Spoken stream(const std::string &encoded, bool hash = false);

  ::voice *handle() { return voice_.handle(); }

private:
  speak::Voice voice_;
};

// SHA-256 in lower-case hex of the bytes.
std::string bytes_sha256(const std::string &bytes);

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Keeps the process on n CPUs of those it may use (the first n of them); n
// larger than the set keeps them all. Returns the number of CPUs set.
int pin_to_cpus(int n);

} // namespace speedbench

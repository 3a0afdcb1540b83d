// The benchmarks' voice: encoding, speaking through the core, hashing.
#include "bench_voice.h"

#include <sched.h>
#include <time.h>

#include <stdexcept>
#include <vector>

#include "tavro/core/features.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/utterance.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/wave.h"
#include "tavro/core/wavesynth.h"
#include "tavro/platform/library.h"
#include "tavro/tools/clock.h"
#include "tavro/tools/sha256.h"

namespace speedbench {

namespace {

// SHA-256 over the samples of waves given one after another.
class SampleHash {
public:
  // Hashes num_samples × num_channels 16-bit values as raw bytes; for example, 100 stereo samples
  // add 400 bytes.
  void add(const wave *w) {
    sha_.add(w->samples, static_cast<std::size_t>(w->num_samples) * w->num_channels * sizeof(std::int16_t));
  }
  std::string hex() { return sha_.hex(); }

private:
  tools::Sha256 sha_;
};

// Quotes at most the first 60 bytes of the text, so a 100000-letter token still gives a short
// message.
std::runtime_error no_audio(const std::string &encoded) {
  return std::runtime_error("the voice gives no audio for \"" + encoded.substr(0, 60) + "\"");
}

} // namespace

CoreVoice::CoreVoice(const std::string &library, const std::string &vox) {
  library_ = platform::library_load(library.c_str());
  if (library_ == nullptr)
    throw std::runtime_error(library + ": cannot be loaded: " + platform::library_error_text());
  auto reg = reinterpret_cast<register_voice_fn>(platform::library_symbol(library_, "register_voice"));
  unregister_ = reinterpret_cast<unregister_voice_fn>(platform::library_symbol(library_, "unregister_voice"));
  if (reg == nullptr || unregister_ == nullptr || (voice_ = reg(vox.c_str())) == nullptr) {
    platform::library_free(library_);
    throw std::runtime_error(library + ": the voice does not register with " + vox);
  }
}

CoreVoice::~CoreVoice() {
  unregister_(voice_);
  platform::library_free(library_);
}

// Reads the voice's "encoding" feature and falls back to ISO-8859-1 when the voice does not set
// one.
std::string CoreVoice::encode(const std::string &utf8) {
  return speak::to_voice_encoding(utf8, feats_param_string(handle()->feats, "encoding", "ISO-8859-1"));
}

Spoken BenchVoice::pull(const std::string &utf8) {
  const SdkApi &api = voice_.api();
  // One tenth of a second of audio per chunk, so a 16000 Hz voice gives 1600 samples per pull.
  const int chunk = voice_.sample_rate() / 10;
  Spoken s;
  tools::Clock clock;
  double cpu = thread_cpu_seconds();
  SynthSession *session = api.session_create(voice_.sdk_voice(), utf8.c_str(), -1.0f);
  if (session == nullptr)
    throw std::runtime_error(std::string("no session: ") + api.last_error_text());
  // Only a running count is kept: each chunk is freed at once, so memory stays flat however long
  // the text is.
  while (AudioChunk *c = api.synth_chunk(session, chunk)) {
    s.samples += c->sample_count;
    api.chunk_free(c);
  }
  api.session_free(session);
  s.cpu_seconds = thread_cpu_seconds() - cpu;
  s.seconds = clock.seconds();
  // This check comes after session_free, so the session is released even when the call throws.
  if (s.samples == 0)
    throw no_audio(utf8);
  s.audio_seconds = static_cast<double>(s.samples) / voice_.sample_rate();
  return s;
}

VoxdbCacheFigures cache_figures_of(::voice *v) {
  val *db = v != nullptr ? feats_get(v->feats, "voxdb") : nullptr;
  return voxdb_cache_figures(db != nullptr ? tval_as_voxdb(db) : nullptr);
}

VoxdbCacheFigures BenchVoice::cache_figures() const { return cache_figures_of(voice_.handle()); }

Spoken CoreVoice::speak(const std::string &encoded, bool hash) {
  tools::Clock clock;
  double cpu = thread_cpu_seconds();
  // The clocks cover only this call; hashing and freeing the wave afterwards are not timed.
  wave *w = synth_text_to_wave(encoded.c_str(), handle());
  Spoken s;
  s.cpu_seconds = thread_cpu_seconds() - cpu;
  s.seconds = clock.seconds();
  // Rejecting a rate of zero or less also keeps the audio_seconds division below from dividing by
  // zero.
  if (w == nullptr || w->sample_rate <= 0)
    throw no_audio(encoded);
  s.samples = w->num_samples;
  s.audio_seconds = static_cast<double>(w->num_samples) / w->sample_rate;
  if (hash) {
    SampleHash h;
    h.add(w);
    s.sha256 = h.hex();
  }
  wave_free(w);
  return s;
}

Spoken CoreVoice::stream(const std::string &encoded, bool hash) {
  // The rate must come from the voice's features here, because no wave exists yet to read it from.
  int rate = feats_param_int(handle()->feats, "sample_rate", 0);
  if (rate <= 0)
    throw std::runtime_error("the voice has no sample rate");
  SampleHash h;
  Spoken s;
  tools::Clock clock;
  double cpu = thread_cpu_seconds();
  utterance *u = utt_from_text(encoded.c_str(), handle());
  if (u == nullptr)
    throw no_audio(encoded);
  // utt_synth_wave returns null once the utterance is exhausted, which ends the loop; chunks are
  // hashed in the order they arrive.
  while (wave *w = utt_synth_wave(u, rate / 10, nullptr)) {
    s.samples += w->num_samples;
    if (hash)
      h.add(w);
    wave_free(w);
  }
  utt_destroy(u);
  s.cpu_seconds = thread_cpu_seconds() - cpu;
  s.seconds = clock.seconds();
  if (s.samples == 0)
    throw no_audio(encoded);
  s.audio_seconds = static_cast<double>(s.samples) / rate;
  if (hash)
    s.sha256 = h.hex();
  return s;
}

double thread_cpu_seconds() {
  // Zero-initialised, so a failed clock_gettime reads as 0 seconds.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The statics keep the affinity the process first had, so pin_to_cpus(4) after pin_to_cpus(1) can
// still widen the set. If sched_getaffinity fails, known stays false and the next call tries
// again.
int pin_to_cpus(int n) {
  // The CPUs the process was started with, and the one it started on.
  static cpu_set_t allowed;
  static int first = -1;
  static bool known = false;
  if (!known) {
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
      return 0;
    // When sched_getcpu fails it returns -1, and the order below then starts at CPU 0.
    first = sched_getcpu();
    known = true;
  }
  // The CPU the benchmark started on first, then the next ones it may use.
  std::vector<int> cpus;
  for (int k = 0; k < CPU_SETSIZE; ++k) {
    // Wraps around from the starting CPU; for example, allowed CPUs 0–7, first = 5 and n = 4 give
    // 5, 6, 7, 0.
    int cpu = (first < 0 ? k : first + k) % CPU_SETSIZE;
    if (CPU_ISSET(cpu, &allowed))
      cpus.push_back(cpu);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = 0;
  for (int cpu : cpus) {
    if (count == n)
      break;
    CPU_SET(cpu, &set);
    ++count;
  }
  // count is 0 when n is 0 or less, or when no CPU is allowed; nothing is changed and 0 is
  // returned.
  if (count == 0 || sched_setaffinity(0, sizeof set, &set) != 0)
    return 0;
  return count;
}

} // namespace speedbench

// The benchmarks' voice: encoding, speaking through the core, hashing.
#include "bench_voice.h"

#include <openssl/evp.h>
#include <sched.h>
#include <time.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "tavro/core/features.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/utterance.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/wave.h"
#include "tavro/core/wavesynth.h"
#include "tavro/platform/library.h"
#include "tavro/tools/clock.h"

namespace speedbench {

namespace {

// SHA-256 over bytes or the samples of waves given one after another.
class SampleHash {
public:
  SampleHash() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  void add(const void *bytes, std::size_t n) {
    if (n > 0 && EVP_DigestUpdate(ctx_.get(), bytes, n) != 1)
      throw std::runtime_error("SHA-256 failed");
  }
  void add(const wave *w) {
    add(w->samples, static_cast<std::size_t>(w->num_samples) * w->num_channels * sizeof(std::int16_t));
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &n) != 1)
      throw std::runtime_error("SHA-256 failed");
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; i++) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 15];
    }
    return out;
  }

private:
  struct Free {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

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

std::string CoreVoice::encode(const std::string &utf8) {
  return speak::to_voice_encoding(utf8, feats_param_string(handle()->feats, "encoding", "ISO-8859-1"));
}

Spoken BenchVoice::pull(const std::string &utf8) {
  const SdkApi &api = voice_.api();
  const int chunk = voice_.sample_rate() / 10;
  Spoken s;
  tools::Clock clock;
  double cpu = thread_cpu_seconds();
  SynthSession *session = api.session_create(voice_.sdk_voice(), utf8.c_str(), -1.0f);
  if (session == nullptr)
    throw std::runtime_error(std::string("no session: ") + api.last_error_text());
  while (AudioChunk *c = api.synth_chunk(session, chunk)) {
    s.samples += c->sample_count;
    api.chunk_free(c);
  }
  api.session_free(session);
  s.cpu_seconds = thread_cpu_seconds() - cpu;
  s.seconds = clock.seconds();
  if (s.samples == 0)
    throw no_audio(utf8);
  s.audio_seconds = static_cast<double>(s.samples) / voice_.sample_rate();
  return s;
}

Spoken CoreVoice::speak(const std::string &encoded, bool hash) {
  tools::Clock clock;
  double cpu = thread_cpu_seconds();
  wave *w = synth_text_to_wave(encoded.c_str(), handle());
  Spoken s;
  s.cpu_seconds = thread_cpu_seconds() - cpu;
  s.seconds = clock.seconds();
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

std::string bytes_sha256(const std::string &bytes) {
  SampleHash h;
  h.add(bytes.data(), bytes.size());
  return h.hex();
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int pin_to_cpus(int n) {
  // The CPUs the process was started with, and the one it started on.
  static cpu_set_t allowed;
  static int first = -1;
  static bool known = false;
  if (!known) {
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
      return 0;
    first = sched_getcpu();
    known = true;
  }
  // The CPU the benchmark started on first, then the next ones it may use.
  std::vector<int> cpus;
  for (int k = 0; k < CPU_SETSIZE; ++k) {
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
  if (count == 0 || sched_setaffinity(0, sizeof set, &set) != 0)
    return 0;
  return count;
}

} // namespace speedbench

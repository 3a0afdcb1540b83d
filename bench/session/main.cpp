// tavro-bench-session: speaking through the SdkApi table with the shipped
// voice on one core: the time from creating a session to its first chunk of
// 100 ms, the real-time factor of chunk pulls against the core's whole-text
// synthesis (synth_text_to_wave), and the peak memory of tavro-say on a
// ten-minute text against one sentence.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "paragraphs.h"
#include "tavro/speak/speak.h"
#include "tavro/testsupport/run.h"
#include "tavro/tools/clock.h"
#include "tavro/voiceio/audio.h"
#include "timing.h"

namespace {

using bench::pin_to_one_core;
using tools::median;

// Pulls a session on the text to its end; the samples produced.
long long pull_all(const speak::Voice &v, const std::string &text, int n) {
  const SdkApi &api = v.api();
  SynthSession *s = api.session_create(v.sdk_voice(), text.c_str(), -1.0f);
  if (s == nullptr)
    throw std::runtime_error(api.last_error_text());
  long long samples = 0;
  while (AudioChunk *c = api.synth_chunk(s, n)) {
    samples += c->sample_count;
    api.chunk_free(c);
  }
  api.session_free(s);
  return samples;
}

// Seconds from session_create to the first chunk of n samples, per try.
std::vector<double> first_chunk_times(const speak::Voice &v, const std::string &text, int n, int tries) {
  const SdkApi &api = v.api();
  std::vector<double> out;
  for (int i = 0; i < tries; ++i) {
    tools::Clock clock;
    SynthSession *s = api.session_create(v.sdk_voice(), text.c_str(), -1.0f);
    AudioChunk *c = s != nullptr ? api.synth_chunk(s, n) : nullptr;
    double took = clock.seconds();
    if (c == nullptr)
      throw std::runtime_error("no first chunk");
    api.chunk_free(c);
    api.session_free(s);
    out.push_back(took);
  }
  return out;
}

struct Child {
  double peak_mb = 0.0;
  double seconds = 0.0;
};

// Runs tavro-say on the text (its standard input) into out; its peak
// resident memory. The peak is that of the largest child this process has
// waited for, so the runs go from the smallest text to the largest.
Child run_say(const std::string &text, const std::string &out) {
  testsupport::RunOptions options;
  options.input = text;
  tools::Clock clock;
  testsupport::RunResult ran = testsupport::run_program(TAVRO_SAY, {"--out", out}, options);
  double seconds = clock.seconds();
  if (ran.status != 0)
    throw std::runtime_error("tavro-say failed: " + ran.err);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return {static_cast<double>(usage.ru_maxrss) / 1024.0, seconds};
}

} // namespace

int main() {
  namespace fs = std::filesystem;
  pin_to_one_core();
  try {
    speak::Voice v(TAVRO_SHIPPED_VOICE);
    const int chunk = v.sample_rate() / 10;
    const double rate = v.sample_rate();
    v.say("Warm up.");
    pull_all(v, "Warm up.", chunk);

    // Time to the first 100 ms of audio.
    std::vector<double> first;
    for (const char *p : bench::kParagraphs) {
      std::vector<double> t = first_chunk_times(v, p, chunk, 20);
      first.insert(first.end(), t.begin(), t.end());
    }
    std::printf(
        "first chunk of %d samples (100 ms): median %.2f ms, slowest %.2f ms over %zu sessions (aim: at "
        "most 5 ms)\n",
        chunk, 1000.0 * median(first), 1000.0 * *std::max_element(first.begin(), first.end()), first.size());

    // Real-time factor: best of five rounds of every paragraph each way.
    double best_table = 1e9;
    double best_core = 1e9;
    double table_audio = 0.0;
    double core_audio = 0.0;
    for (int round = 0; round < 5; ++round) {
      double busy = 0.0;
      double audio = 0.0;
      for (const char *p : bench::kParagraphs) {
        tools::Clock clock;
        audio += static_cast<double>(pull_all(v, p, chunk)) / rate;
        busy += clock.seconds();
      }
      if (busy / audio < best_table) {
        best_table = busy / audio;
        table_audio = audio;
      }
      busy = 0.0;
      audio = 0.0;
      for (const char *p : bench::kParagraphs) {
        tools::Clock clock;
        audio += static_cast<double>(v.say(p).samples.size()) / rate;
        busy += clock.seconds();
      }
      if (busy / audio < best_core) {
        best_core = busy / audio;
        core_audio = audio;
      }
    }
    std::printf(
        "real-time factor through the table: %.5f (%.1f s of audio); synth_text_to_wave: %.5f (%.1f s); "
        "overhead %+.1f %% (aim: at most 5 %%)\n",
        best_table, table_audio, best_core, core_audio, 100.0 * (best_table / best_core - 1.0));

    // Peak memory of tavro-say: ten minutes of speech against one sentence.
    fs::path dir = fs::temp_directory_path() / ("tavro-bench-session-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string all;
    for (const char *p : bench::kParagraphs)
      all += std::string(p) + "\n\n";
    std::string ten_minutes;
    int copies = static_cast<int>(600.0 / table_audio) + 1; // table_audio: one pass over the paragraphs
    for (int i = 0; i < copies; ++i)
      ten_minutes += all;
    Child one = run_say("Hello there, this is one sentence.", (dir / "one.wav").string());
    Child many = run_say(ten_minutes, (dir / "many.wav").string());
    double minutes = static_cast<double>(fs::file_size(dir / "many.wav") - 44) / 2.0 / rate / 60.0;
    std::printf("peak memory of tavro-say: %.1f MB for one sentence, %.1f MB for %.1f minutes of speech (%zu "
                "bytes of text, %.1f s): difference %.1f MB (aim: under 4 MB)\n",
                one.peak_mb, many.peak_mb, minutes, ten_minutes.size(), many.seconds,
                many.peak_mb - one.peak_mb);
    fs::remove_all(dir);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-session: %s\n", e.what());
    return 1;
  }
  return 0;
}

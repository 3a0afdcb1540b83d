// tavro-bench-speed: how fast the shipped voice turns text into audio on one
// core, how long the voice takes to load, the process's peak memory and the
// size of the voice's files.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "paragraphs.h"
#include "speak.h"

namespace {

using bench::kParagraphs;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The paragraphs' words, lower case and without punctuation, repeated up to
// n words: one sentence and one phrase, as an unpunctuated transcript gives.
std::string unpunctuated(int n) {
  std::vector<std::string> words;
  for (const char *p : kParagraphs) {
    std::string w;
    for (const char *c = p;; ++c) {
      if (*c >= 'a' && *c <= 'z')
        w += *c;
      else if (*c >= 'A' && *c <= 'Z')
        w += static_cast<char>(*c - 'A' + 'a');
      else if (*c == ' ' || *c == '\0') {
        if (!w.empty())
          words.push_back(w);
        w.clear();
      }
      if (*c == '\0')
        break;
    }
  }
  std::string text;
  for (int i = 0; i < n; i++)
    text += (i > 0 ? " " : "") + words[static_cast<std::size_t>(i) % words.size()];
  return text;
}

} // namespace

int main() {
  namespace fs = std::filesystem;
  // One core: the one the benchmark starts on.
  int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu < 0 ? 0 : cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
  try {
    std::vector<double> loads;
    for (int i = 0; i < 5; i++) {
      auto t = std::chrono::steady_clock::now();
      speak::Voice v(TAVRO_SHIPPED_VOICE);
      loads.push_back(seconds_since(t));
    }
    std::sort(loads.begin(), loads.end());
    speak::Voice v(TAVRO_SHIPPED_VOICE);
    v.say("Warm up."); // first use: pages of the tables and the unit database come in
    double audio = 0.0;
    double busy = 0.0;
    for (const char *p : kParagraphs) {
      auto t = std::chrono::steady_clock::now();
      voicebuild::Audio a = v.say(p);
      busy += seconds_since(t);
      audio += static_cast<double>(a.samples.size()) / a.sample_rate;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    fs::path dir = fs::path(TAVRO_SHIPPED_VOICE).parent_path();
    std::printf(
        "speed: %zu paragraphs, %.1f s of audio in %.3f s on one core: %.0f times faster than real time "
        "(aim: at least 100)\n",
        sizeof kParagraphs / sizeof kParagraphs[0], audio, busy, audio / busy);
    std::printf("voice load time: %.1f ms (median of 5; first %.1f ms)\n", 1000.0 * loads[2],
                1000.0 * loads[0]);
    std::printf("peak memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("unit database: %.1f MB; voice library: %.1f MB\n",
                static_cast<double>(fs::file_size(dir / "vox_en_us_brena")) / 1e6,
                static_cast<double>(fs::file_size(TAVRO_SHIPPED_VOICE)) / 1e6);
    // Cost per second of audio should not grow with the phrase's length.
    for (int n : {1000, 4000}) {
      std::string text = unpunctuated(n);
      auto t = std::chrono::steady_clock::now();
      voicebuild::Audio a = v.say(text);
      double took = seconds_since(t);
      double length = static_cast<double>(a.samples.size()) / a.sample_rate;
      std::printf("one phrase of %d words without punctuation: %.0f s of audio in %.2f s: %.0f times faster "
                  "than real time\n",
                  n, length, took, length / took);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-speed: %s\n", e.what());
    return 1;
  }
  return 0;
}

// tavro-bench-speed: how fast the shipped voice turns text into audio, each
// figure beside its aim: speed on one core for a few paragraphs and for a
// long mixed text, cost per second of audio for a long unpunctuated phrase
// and for single long tokens, throughput of several threads sharing one
// loaded voice, peak memory for texts of growing length, the voice's load
// time and the size of its files.
//
// Text is spoken through the core (the module pipeline and the wave
// synthesis), streamed in chunks of a tenth of a second as the engine pulls
// them; times are wall-clock times on CPUs the benchmark pins itself to.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_voice.h"
#include "texts.h"

extern char **environ;

namespace {

using speedbench::BenchVoice;
using speedbench::Spoken;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Audio seconds and the median time of runs of the texts spoken one after
// another.
struct Timing {
  double audio = 0.0;
  double seconds = 0.0;
  double factor() const { return audio / seconds; }
  double cost() const { return seconds / audio; } // seconds of work per second of audio
};

Timing time_texts(BenchVoice &v, const std::vector<std::string> &encoded, int runs) {
  Timing t;
  std::vector<double> took;
  for (int r = 0; r < runs; ++r) {
    double audio = 0.0;
    double seconds = 0.0;
    for (const std::string &e : encoded) {
      Spoken s = v.stream(e);
      audio += s.audio_seconds;
      seconds += s.seconds;
    }
    t.audio = audio;
    took.push_back(seconds);
  }
  t.seconds = median(took);
  return t;
}

// What n threads on n CPUs, each speaking the texts once and all sharing
// the one loaded voice, achieve: seconds of audio per second of wall-clock
// time, and CPU seconds spent per second of audio (the same as one
// thread's unless the threads hold each other up).
struct Throughput {
  double audio_per_second = 0.0;
  double cpu_per_audio = 0.0;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Throughput throughput(BenchVoice &v, const std::vector<std::string> &encoded, int n) {
  speedbench::pin_to_cpus(n);
  std::atomic<int> waiting{n};
  std::vector<double> audio(static_cast<std::size_t>(n), 0.0);
  std::vector<double> cpu(static_cast<std::size_t>(n), 0.0);
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      // Every thread starts once all of them exist.
      --waiting;
      while (waiting.load() > 0)
        std::this_thread::yield();
      double before = thread_cpu_seconds();
      for (const std::string &e : encoded)
        audio[static_cast<std::size_t>(i)] += v.stream(e).audio_seconds;
      cpu[static_cast<std::size_t>(i)] = thread_cpu_seconds() - before;
    });
  }
  for (std::thread &t : threads)
    t.join();
  double seconds = speedbench::seconds_since(start);
  double total_audio = 0.0;
  double total_cpu = 0.0;
  for (int i = 0; i < n; ++i) {
    total_audio += audio[static_cast<std::size_t>(i)];
    total_cpu += cpu[static_cast<std::size_t>(i)];
  }
  speedbench::pin_to_cpus(1);
  return {total_audio / seconds, total_cpu / total_audio};
}

// The text of about the given minutes of audio: the paragraphs for one
// minute, the mixed text for ten, repeated for more.
std::string minutes_text(int minutes) {
  if (minutes <= 1) {
    std::string all;
    for (const std::string &p : speedtexts::paragraphs())
      all += p + "\n\n";
    return all;
  }
  std::string mixed = speedtexts::mixed_text(TAVRO_MIXED_TEXT);
  std::string all;
  for (int m = 0; m < minutes; m += 10)
    all += mixed + "\n\n";
  return all;
}

// The process's peak resident memory in kB (VmHWM); 0 when unknown.
long peak_resident_kb() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (f == nullptr)
    return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0)
      kb = std::atol(line + 6);
  std::fclose(f);
  return kb;
}

// Child run of the memory figure: loads the voice, speaks the text (as one
// utterance, or one utterance per paragraph as a session speaks one per
// sentence) and writes its peak resident memory in kB to the standard
// output.
int peak_memory_child(int minutes, bool by_paragraph) {
  speedbench::pin_to_cpus(1);
  BenchVoice v(TAVRO_SHIPPED_VOICE);
  std::string text = v.encode(minutes_text(minutes));
  if (!by_paragraph) {
    v.stream(text);
  } else {
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\n\n", at);
      if (end == std::string::npos)
        end = text.size();
      std::string paragraph = text.substr(at, end - at);
      if (paragraph.find_first_not_of(" \n") != std::string::npos)
        v.stream(paragraph);
      at = end + 2;
    }
  }
  std::printf("%ld\n", peak_resident_kb());
  return 0;
}

// Peak resident memory in MB of a fresh process that loads the voice and
// speaks a text of about the given minutes; negative when it failed. (The
// child reports its own figure: a parent's usage figures for a child count
// the parent's memory at the start too.)
double peak_memory_mb(int minutes, bool by_paragraph) {
  std::string arg = std::to_string(minutes);
  char self[] = "tavro-bench-speed";
  char flag[] = "--peak-memory-child";
  char whole[] = "whole";
  char paragraphs[] = "paragraphs";
  char *argv[] = {self, flag, arg.data(), by_paragraph ? paragraphs : whole, nullptr};
  int out[2];
  if (pipe(out) != 0)
    return -1.0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1.0;
  return static_cast<double>(std::atol(text.c_str())) / 1024.0;
}

std::vector<std::string> encoded_all(BenchVoice &v, const std::vector<std::string> &texts) {
  std::vector<std::string> out;
  for (const std::string &t : texts)
    out.push_back(v.encode(t));
  return out;
}

void print_linear(const char *what, const Spoken &s, const Timing &base) {
  double ratio = (s.seconds / s.audio_seconds) / base.cost();
  std::printf("linear cost: %s: %.0f s of audio in %.2f s: %.0f times faster than real time, %.2f times the "
              "paragraphs' cost per second of audio (aim: at most 1.2)\n",
              what, s.audio_seconds, s.seconds, s.audio_seconds / s.seconds, ratio);
}

} // namespace

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  if (argc == 4 && std::string(argv[1]) == "--peak-memory-child")
    return peak_memory_child(std::atoi(argv[2]), std::string(argv[3]) == "paragraphs");
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a pipe
  speedbench::pin_to_cpus(1);
  try {
    std::vector<double> loads;
    for (int i = 0; i < 5; i++) {
      auto t = std::chrono::steady_clock::now();
      BenchVoice v(TAVRO_SHIPPED_VOICE);
      loads.push_back(speedbench::seconds_since(t));
    }
    double first_load = loads[0];
    BenchVoice v(TAVRO_SHIPPED_VOICE);
    v.stream(v.encode("Warm up.")); // first use: pages of the tables and the unit database come in

    std::vector<std::string> paragraphs = encoded_all(v, speedtexts::paragraphs());
    std::vector<std::string> mixed = {v.encode(speedtexts::mixed_text(TAVRO_MIXED_TEXT))};
    Timing p = time_texts(v, paragraphs, 5);
    std::printf(
        "speed: %zu paragraphs, %.1f s of audio in %.3f s on one core: %.0f times faster than real time "
        "(aim: at least 500, stretch 1000)\n",
        paragraphs.size(), p.audio, p.seconds, p.factor());
    Timing m = time_texts(v, mixed, 3);
    std::printf(
        "speed: mixed text (sentences, numbers, dates, money, addresses), %.1f s of audio in %.3f s on "
        "one core: %.0f times faster than real time (aim: at least 500, stretch 1000)\n",
        m.audio, m.seconds, m.factor());

    print_linear("one phrase of 4000 words without punctuation",
                 v.stream(v.encode(speedtexts::unpunctuated(4000))), p);
    print_linear("one token of 100000 letters", v.stream(v.encode(speedtexts::long_letters(100000))), p);
    print_linear("one token of 100000 digits", v.stream(v.encode(speedtexts::long_digits(100000))), p);

    std::vector<std::string> work = paragraphs;
    work.insert(work.end(), mixed.begin(), mixed.end());
    Throughput one = throughput(v, work, 1);
    std::printf("threads: 1 thread on 1 core: %.0f s of audio per second\n", one.audio_per_second);
    for (int n : {2, 4}) {
      Throughput many = throughput(v, work, n);
      std::printf(
          "threads: %d threads on %d cores sharing one voice: %.2f times one thread's throughput (aim: "
          "at least %.1f); CPU time per second of audio %.2f times one thread's\n",
          n, n, many.audio_per_second / one.audio_per_second, 0.8 * n,
          many.cpu_per_audio / one.cpu_per_audio);
    }

    for (bool by_paragraph : {false, true}) {
      std::printf("peak memory of a process that loads the voice and speaks a text %s (aim: flat with "
                  "length):",
                  by_paragraph ? "one utterance per paragraph" : "as one utterance");
      for (int minutes : {1, 10, 20})
        std::printf(" %d-minute text %.1f MB%s", minutes, peak_memory_mb(minutes, by_paragraph),
                    minutes < 20 ? ";" : "\n");
    }
    std::printf("voice load time: %.1f ms (median of 5; first %.1f ms)\n", 1000.0 * median(loads),
                1000.0 * first_load);
    fs::path dir = fs::path(TAVRO_SHIPPED_VOICE).parent_path();
    std::printf("unit database: %.1f MB; voice library: %.1f MB\n",
                static_cast<double>(fs::file_size(dir / "vox_en_us_brena")) / 1e6,
                static_cast<double>(fs::file_size(TAVRO_SHIPPED_VOICE)) / 1e6);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-speed: %s\n", e.what());
    return 1;
  }
  return 0;
}

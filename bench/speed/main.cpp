// tavro-bench-speed: how fast the shipped voice turns text into audio, each
// figure beside its aim: speed on one core for a few paragraphs and for a
// long mixed text, the first pass (a new process speaking the mixed text
// once), cost per second of audio for a long unpunctuated phrase
// and for single long tokens, throughput of several threads sharing one
// loaded voice, peak memory for texts of growing length, the voice's load
// time and the size of its files.
//
// Text is spoken through the SdkApi table, one session per text pulled in
// chunks of a tenth of a second, on CPUs the benchmark pins itself to. The
// one-core figures are the CPU time of the speaking thread, so that other
// work on a busy machine does not count; the thread figures are given in
// wall-clock time and with the time the threads waited for a free CPU taken
// out, beside the machine's load, as medians of interleaved rounds with their
// range. --profile [ROUNDS] speaks only the one-core texts, for a profiler;
// --first-pass [RUNS] gives only the first-pass figure; --say [RUNS [SAY
// VOICE]] gives only the figures of tavro-say speaking each text once in a
// new process, taking turns with another build's tavro-say and voice
// library when they are named (its libraries are looked up beside SAY).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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
#include "tavro/platform/unique_fd.h"
#include "tavro/tools/clock.h"
#include "texts.h"

extern char **environ;

namespace {

using speedbench::BenchVoice;
using speedbench::Spoken;

using tools::median;

// Audio seconds and the median CPU and wall-clock times of runs of the
// texts spoken one after another.
struct Timing {
  double audio = 0.0;
  double seconds = 0.0; // CPU
  double wall = 0.0;
  double factor() const { return audio / seconds; }
  double cost() const { return seconds / audio; } // CPU seconds per second of audio
};

// speak(text) gives a Spoken.
template <class Speak> Timing time_texts(const std::vector<std::string> &texts, int runs, Speak speak) {
  Timing t;
  std::vector<double> cpu;
  std::vector<double> wall;
  for (int r = 0; r < runs; ++r) {
    double audio = 0.0;
    double seconds = 0.0;
    double clock = 0.0;
    for (const std::string &text : texts) {
      Spoken s = speak(text);
      audio += s.audio_seconds;
      seconds += s.cpu_seconds;
      clock += s.seconds;
    }
    t.audio = audio;
    cpu.push_back(seconds);
    wall.push_back(clock);
  }
  t.seconds = median(cpu);
  t.wall = median(wall);
  return t;
}

// The machine's load averages of the last minute and five minutes.
std::string load_average() {
  std::FILE *f = std::fopen("/proc/loadavg", "r");
  double one = 0.0;
  double five = 0.0;
  bool read = f != nullptr && std::fscanf(f, "%lf %lf", &one, &five) == 2;
  if (f != nullptr)
    std::fclose(f);
  char text[96];
  std::snprintf(text, sizeof text, "%.2f (1 min), %.2f (5 min) on %u CPUs", read ? one : -1.0,
                read ? five : -1.0, std::thread::hardware_concurrency());
  return text;
}

// What n threads on n CPUs, each speaking the texts once through sessions
// of its own and all sharing the one loaded voice, achieve: seconds of
// audio per second of wall-clock time; the same with the time each thread
// waited, runnable, for a CPU taken out (the part of the wall-clock time a
// busy machine adds; time spent waiting on a lock stays in); and CPU
// seconds spent per second of audio (the same as one thread's unless the
// threads hold each other up).
struct Throughput {
  double audio_per_second = 0.0;
  double audio_per_running_second = 0.0;
  double cpu_per_audio = 0.0;
};

// Nanoseconds the calling thread has waited, runnable, for a CPU; negative
// when the kernel does not say.
double thread_runqueue_wait_seconds() {
  std::FILE *f = std::fopen("/proc/thread-self/schedstat", "r");
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  bool read = f != nullptr && std::fscanf(f, "%llu %llu", &running, &waiting) == 2;
  if (f != nullptr)
    std::fclose(f);
  return read ? 1e-9 * static_cast<double>(waiting) : -1.0;
}

Throughput throughput(BenchVoice &v, const std::vector<std::string> &texts, int n) {
  speedbench::pin_to_cpus(n);
  std::atomic<int> waiting{n};
  struct PerThread {
    double audio = 0.0;
    double cpu = 0.0;
    double wall = 0.0;
    double runqueue = 0.0;
  };
  std::vector<PerThread> per(static_cast<std::size_t>(n));
  std::vector<std::thread> threads;
  tools::Clock start;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      // Every thread starts once all of them exist.
      --waiting;
      while (waiting.load() > 0)
        std::this_thread::yield();
      PerThread &me = per[static_cast<std::size_t>(i)];
      tools::Clock began;
      double cpu = speedbench::thread_cpu_seconds();
      double queued = thread_runqueue_wait_seconds();
      for (const std::string &text : texts)
        me.audio += v.pull(text).audio_seconds;
      me.cpu = speedbench::thread_cpu_seconds() - cpu;
      me.runqueue = queued < 0.0 ? 0.0 : thread_runqueue_wait_seconds() - queued;
      me.wall = began.seconds();
    });
  }
  for (std::thread &t : threads)
    t.join();
  double seconds = start.seconds();
  Throughput out;
  double total_audio = 0.0;
  double total_cpu = 0.0;
  for (const PerThread &me : per) {
    total_audio += me.audio;
    total_cpu += me.cpu;
    out.audio_per_running_second += me.audio / std::max(me.wall - me.runqueue, 1e-9);
  }
  speedbench::pin_to_cpus(1);
  out.audio_per_second = total_audio / seconds;
  out.cpu_per_audio = total_cpu / total_audio;
  return out;
}

// The thread figures come from rounds of 1, 2 and 4 threads taken one after
// another, so that a change in the machine's load falls on all of them
// alike; each round's figures of several threads are taken against the one
// thread of the same round.
constexpr int kThreadRounds = 3;
constexpr std::array<int, 2> kThreadCounts = {2, 4};

struct ThreadRounds {
  std::vector<double> one_per_second;
  std::vector<double> one_per_running_second;
  // Per count of threads: ratios to the round's one thread.
  struct Ratios {
    std::vector<double> wall;    // throughput in wall-clock time
    std::vector<double> running; // throughput without the time spent waiting for a CPU
    std::vector<double> cpu;     // CPU time per second of audio
  };
  std::array<Ratios, kThreadCounts.size()> many;
};

ThreadRounds thread_rounds(BenchVoice &v, const std::vector<std::string> &texts) {
  ThreadRounds out;
  for (int round = 0; round < kThreadRounds; ++round) {
    Throughput one = throughput(v, texts, 1);
    out.one_per_second.push_back(one.audio_per_second);
    out.one_per_running_second.push_back(one.audio_per_running_second);
    for (std::size_t k = 0; k < kThreadCounts.size(); ++k) {
      Throughput many = throughput(v, texts, kThreadCounts[k]);
      out.many[k].wall.push_back(many.audio_per_second / one.audio_per_second);
      out.many[k].running.push_back(many.audio_per_running_second / one.audio_per_running_second);
      out.many[k].cpu.push_back(many.cpu_per_audio / one.cpu_per_audio);
    }
  }
  return out;
}

// "lowest..highest" of the figures.
std::string range(const std::vector<double> &v) {
  tools::Spread s = tools::spread(v);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f..%.2f", s.low, s.high);
  return text;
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

// A figure in kB of /proc/self/status (field "VmHWM:" or "RssAnon:"); 0
// when unknown.
long status_kb(const char *field) {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (f == nullptr)
    return 0;
  char line[256];
  long kb = 0;
  std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0)
      kb = std::atol(line + n);
  std::fclose(f);
  return kb;
}

// Child run of the memory figure: loads the voice, speaks the text through
// one session and writes the audio's length in seconds, its peak resident
// memory and its private (anonymous) resident memory at the end, in kB, to
// the standard output.
int peak_memory_child(int minutes) {
  speedbench::pin_to_cpus(1);
  BenchVoice v(TAVRO_SHIPPED_VOICE);
  Spoken s = v.pull(minutes_text(minutes));
  std::printf("%.1f %ld %ld\n", s.audio_seconds, status_kb("VmHWM:"), status_kb("RssAnon:"));
  return 0;
}

// CPU time of the whole process so far, in seconds.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Child run of the first-pass figure: loads the voice and speaks the mixed
// text once through one session, as a user's first run does, and writes
// the audio's length, the CPU seconds of the speaking, those of the whole
// process (with the voice's load) and what the cache of decoded units did
// (units asked for, units it gave, bytes it holds) to the standard output.
int first_pass_child() {
  speedbench::pin_to_cpus(1);
  std::string text = speedtexts::mixed_text(TAVRO_MIXED_TEXT);
  BenchVoice v(TAVRO_SHIPPED_VOICE);
  Spoken s = v.pull(text);
  VoxdbCacheFigures c = v.cache_figures();
  std::printf("%.3f %.4f %.4f %lld %lld %lld\n", s.audio_seconds, s.cpu_seconds, process_cpu_seconds(),
              static_cast<long long>(c.lookups), static_cast<long long>(c.hits),
              static_cast<long long>(c.bytes));
  return 0;
}

// Runs this program again with the flag and argument (none when empty) and
// gives what it wrote to its standard output; empty when it failed.
std::string child_output(const char *flag, const std::string &argument) {
  char self[] = "tavro-bench-speed";
  std::string flag_text = flag;
  std::string arg = argument;
  std::vector<char *> argv = {self, flag_text.data()};
  if (!arg.empty())
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0)
    return {};
  platform::UniqueFd from_child(out[0]);
  platform::UniqueFd to_parent(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_parent.get(), 1);
  posix_spawn_file_actions_addclose(&actions, from_child.get());
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  to_parent.reset();
  std::string text;
  char buffer[64];
  for (ssize_t n; spawned == 0 && (n = read(from_child.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  from_child.reset();
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  return text;
}

// Peak resident memory in MB of a fresh process that loads the voice and
// speaks a text of about the given minutes, its private (anonymous)
// resident memory at the end, and the minutes of audio it spoke; negative
// when it failed. (The child reports its own figures: a parent's usage
// figures for a child count the parent's memory at the start too.)
struct Peak {
  double mb = -1.0;
  double private_mb = -1.0;
  double minutes = 0.0;
};

Peak peak_memory(int minutes) {
  std::string text = child_output("--peak-memory-child", std::to_string(minutes));
  double audio = 0.0;
  long kb = 0;
  long private_kb = 0;
  Peak p;
  if (std::sscanf(text.c_str(), "%lf %ld %ld", &audio, &kb, &private_kb) != 3)
    return p;
  p.mb = static_cast<double>(kb) / 1024.0;
  p.private_mb = static_cast<double>(private_kb) / 1024.0;
  p.minutes = audio / 60.0;
  return p;
}

// The first pass: medians of fresh processes that each speak the mixed
// text once, and the cache's figures of one of them.
struct FirstPass {
  double audio = 0.0;
  double cpu = 0.0;         // of the speaking
  double process_cpu = 0.0; // of the whole process
  long long lookups = 0;
  long long hits = 0;
  long long cache_bytes = 0;
  double factor() const { return audio / cpu; }
};

FirstPass first_pass(int runs) {
  std::vector<double> cpu;
  std::vector<double> process;
  FirstPass f;
  for (int r = 0; r < runs; ++r) {
    std::string text = child_output("--first-pass-child", "");
    double seconds = 0.0;
    double whole = 0.0;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lld %lld %lld", &f.audio, &seconds, &whole, &f.lookups,
                    &f.hits, &f.cache_bytes) != 6)
      throw std::runtime_error("the first-pass run failed");
    cpu.push_back(seconds);
    process.push_back(whole);
  }
  f.cpu = median(cpu);
  f.process_cpu = median(process);
  return f;
}

// What one run of a speaking command cost, from the kernel's figures of
// the finished process: CPU seconds in the program and in the system, minor
// page faults, peak resident memory, and read and write calls (every file:
// the unit database's reads, the text, the libraries' headers; the audio's
// writes and the messages).
struct ProcessCost {
  double user = 0.0;
  double system = 0.0;
  double faults = 0.0;
  double peak_mb = 0.0;
  double reads = 0.0;
  double writes = 0.0;
  double cpu() const { return user + system; }
};

// The syscr and syscw lines of /proc/PID/io of a process that has ended
// but is not yet reaped; false when the kernel does not say.
bool read_call_counts(pid_t pid, double *reads, double *writes) {
  std::string path = "/proc/" + std::to_string(pid) + "/io";
  std::FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr)
    return false;
  char line[128];
  int found = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long v = 0;
    if (std::sscanf(line, "syscr: %lld", &v) == 1) {
      *reads = static_cast<double>(v);
      ++found;
    } else if (std::sscanf(line, "syscw: %lld", &v) == 1) {
      *writes = static_cast<double>(v);
      ++found;
    }
  }
  std::fclose(f);
  return found == 2;
}

// Runs `say --voice voice --out OUT` with the text file on its standard
// input (libraries first looked up in library_dir when it is not empty) and
// gives its cost; throws when it fails.
ProcessCost run_say(const std::string &say, const std::string &voice, const std::string &library_dir,
                    const std::string &text_file, const std::string &out) {
  std::vector<std::string> args = {say, "--voice", voice, "--out", out};
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0)
      env_text.emplace_back(*e);
  if (!library_dir.empty())
    env_text.push_back("LD_LIBRARY_PATH=" + library_dir);
  std::vector<char *> env;
  for (std::string &e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, text_file.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, say.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error(say + " cannot be started");
  ProcessCost c;
  siginfo_t info{};
  // Waited for without reaping, so that its call counts can still be read.
  bool counted = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0 &&
                 read_call_counts(pid, &c.reads, &c.writes);
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !counted)
    throw std::runtime_error(say + " failed on " + text_file);
  c.user = static_cast<double>(u.ru_utime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec);
  c.system = static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_stime.tv_usec);
  c.faults = static_cast<double>(u.ru_minflt);
  c.peak_mb = static_cast<double>(u.ru_maxrss) / 1024.0;
  return c;
}

// The median of each figure of the runs.
ProcessCost median_cost(const std::vector<ProcessCost> &runs) {
  auto of = [&runs](double ProcessCost::*field) {
    std::vector<double> v;
    for (const ProcessCost &c : runs)
      v.push_back(c.*field);
    return median(v);
  };
  ProcessCost m;
  m.user = of(&ProcessCost::user);
  m.system = of(&ProcessCost::system);
  m.faults = of(&ProcessCost::faults);
  m.peak_mb = of(&ProcessCost::peak_mb);
  m.reads = of(&ProcessCost::reads);
  m.writes = of(&ProcessCost::writes);
  std::vector<double> cpu;
  for (const ProcessCost &c : runs)
    cpu.push_back(c.cpu());
  // The CPU figure is the median of the sums, not the sum of the medians.
  double total = median(cpu);
  m.user = total - m.system;
  return m;
}

std::string cost_text(const ProcessCost &c) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%.3f s of CPU (user %.3f, system %.3f), %.0f minor page faults, %.0f read and %.0f write "
                "calls, peak resident %.1f MB",
                c.cpu(), c.user, c.system, c.faults, c.reads, c.writes, c.peak_mb);
  return text;
}

// A build of tavro-say: the program, its voice library and the folder of
// its own libraries (empty: as the program finds them).
struct SayBuild {
  std::string say;
  std::string voice;
  std::string library_dir;
};

// tavro-say speaking each text once in a new process on one core, runs
// times; with another build, its runs take turns with this build's, and
// both are printed with their ratios (this build's figure over the other's).
void print_say_figures(int runs, const SayBuild *other) {
  const SayBuild ours{TAVRO_SAY, TAVRO_SHIPPED_VOICE, ""};
  const char *const texts[][2] = {{"the mixed text", TAVRO_MIXED_TEXT},
                                  {"a page of Debian's documentation", TAVRO_DEBIAN_TEXT}};
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tavro-bench-say-" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(dir);
  std::string out = (dir / "out.wav").string();
  for (const auto &text : texts) {
    std::vector<ProcessCost> mine;
    std::vector<ProcessCost> theirs;
    for (int r = 0; r < runs; ++r) {
      if (other != nullptr)
        theirs.push_back(run_say(other->say, other->voice, other->library_dir, text[1], out));
      mine.push_back(run_say(ours.say, ours.voice, ours.library_dir, text[1], out));
    }
    ProcessCost m = median_cost(mine);
    std::printf("tavro-say, %s spoken once by a new process on one core, median of %d: %s\n", text[0], runs,
                cost_text(m).c_str());
    if (other == nullptr)
      continue;
    ProcessCost t = median_cost(theirs);
    std::printf("  the other build, taking turns: %s\n", cost_text(t).c_str());
    std::printf("  this build over the other: CPU %.2f (aim: at most 0.6), system %.2f (aim: at most 0.4); "
                "page faults %.0f (aim: at most 1500), write calls %.0f (aim: at most 500)\n",
                m.cpu() / t.cpu(), m.system / t.system, m.faults, m.writes);
  }
  std::filesystem::remove_all(dir);
}

// "H% of the N units asked for" of the cache's figures, or a note that the
// voice keeps no decoded units.
std::string cache_share(long long lookups, long long hits) {
  if (lookups <= 0)
    return "no unit asked of the cache";
  char text[96];
  std::snprintf(text, sizeof text, "%.1f %% of the %lld units asked for",
                100.0 * static_cast<double>(hits) / static_cast<double>(lookups), lookups);
  return text;
}

void print_first_pass(const FirstPass &f, int runs) {
  std::printf(
      "first pass: a new process speaks the mixed text once through one session, median of %d: %.1f s of "
      "audio in %.3f s of CPU (%.3f s with the voice's load): %.0f times faster than real time (aim: at "
      "most 0.75 of the CPU time before the cache of decoded units and the batched joins); the cache gave "
      "%s and held %.1f MB\n",
      runs, f.audio, f.cpu, f.process_cpu, f.factor(), cache_share(f.lookups, f.hits).c_str(),
      static_cast<double>(f.cache_bytes) / 1e6);
}

// The paragraphs spoken once by each of runs freshly loaded voices: the
// baseline of the linear-cost figures. Spoken again by one voice, the
// paragraphs come mostly from its cache of decoded units, which a long text
// spoken once does not get.
Timing paragraphs_once(const std::vector<std::string> &paragraphs, int runs) {
  Timing t;
  std::vector<double> cpu;
  std::vector<double> wall;
  for (int r = 0; r < runs; ++r) {
    BenchVoice fresh(TAVRO_SHIPPED_VOICE);
    Timing once = time_texts(paragraphs, 1, [&fresh](const std::string &text) { return fresh.pull(text); });
    t.audio = once.audio;
    cpu.push_back(once.seconds);
    wall.push_back(once.wall);
  }
  t.seconds = median(cpu);
  t.wall = median(wall);
  return t;
}

void print_linear(const char *what, const Spoken &s, const Timing &base) {
  double ratio = (s.cpu_seconds / s.audio_seconds) / base.cost();
  std::printf("linear cost: %s: %.0f s of audio in %.2f s of CPU (%.2f s wall): %.0f times faster than real "
              "time, %.2f times the paragraphs' cost per second of audio (aim: at most 1.2)\n",
              what, s.audio_seconds, s.cpu_seconds, s.seconds, s.audio_seconds / s.cpu_seconds, ratio);
}

// A run to record with perf or callgrind: loads the voice, speaks the
// one-core texts (the paragraphs and the mixed text) rounds times through
// the table and prints their speed.
int profile_run(int rounds) {
  BenchVoice v(TAVRO_SHIPPED_VOICE);
  std::vector<std::string> texts = speedtexts::paragraphs();
  texts.push_back(speedtexts::mixed_text(TAVRO_MIXED_TEXT));
  double audio = 0.0;
  double cpu = 0.0;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string &text : texts) {
      Spoken s = v.pull(text);
      audio += s.audio_seconds;
      cpu += s.cpu_seconds;
    }
  }
  VoxdbCacheFigures c = v.cache_figures();
  std::printf(
      "profile: %d rounds of the paragraphs and the mixed text, %.1f s of audio in %.3f s of CPU: %.0f "
      "times faster than real time; the cache of decoded units gave %s\n",
      rounds, audio, cpu, audio / cpu, cache_share(c.lookups, c.hits).c_str());
  return 0;
}

// Runs run(count) on one CPU for the option argv[1] with an optional COUNT
// (at least 1; fallback when absent) and gives its exit status.
template <class Run> int run_counted(int argc, char **argv, int fallback, Run run) {
  int count = argc >= 3 ? std::atoi(argv[2]) : fallback;
  if (argc > 3 || count < 1) {
    std::fprintf(stderr, "usage: tavro-bench-speed [%s [COUNT]]\n", argv[1]);
    return 2;
  }
  speedbench::pin_to_cpus(1);
  try {
    return run(count);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-speed: %s\n", e.what());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  if (argc == 3 && std::string(argv[1]) == "--peak-memory-child")
    return peak_memory_child(std::atoi(argv[2]));
  if (argc == 2 && std::string(argv[1]) == "--first-pass-child")
    return first_pass_child();
  if (argc >= 2 && std::string(argv[1]) == "--first-pass")
    return run_counted(argc, argv, 3, [](int runs) {
      print_first_pass(first_pass(runs), runs);
      return 0;
    });
  if (argc >= 2 && std::string(argv[1]) == "--say") {
    if (argc == 5) {
      std::filesystem::path other = std::filesystem::absolute(argv[3]);
      SayBuild build{other.string(), std::filesystem::absolute(argv[4]).string(),
                     other.parent_path().string()};
      return run_counted(3, argv, 5, [&build](int runs) {
        print_say_figures(runs, &build);
        return 0;
      });
    }
    return run_counted(argc, argv, 5, [](int runs) {
      print_say_figures(runs, nullptr);
      return 0;
    });
  }
  if (argc >= 2 && std::string(argv[1]) == "--profile")
    return run_counted(argc, argv, 1, profile_run);
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a pipe
  speedbench::pin_to_cpus(1);
  try {
    // Loads as the engine loads the voice (the SDK's loader); the first
    // also brings the library's pages in.
    constexpr int kLoads = 5;
    std::vector<double> loads;
    for (int i = 0; i < kLoads; i++) {
      tools::Clock clock;
      BenchVoice v(TAVRO_SHIPPED_VOICE);
      loads.push_back(clock.seconds());
    }
    double first_load = loads[0];
    BenchVoice v(TAVRO_SHIPPED_VOICE);
    v.pull("Warm up."); // first use: pages of the tables and the unit database come in
    std::printf("machine load at the start: %s\n", load_average().c_str());

    const std::vector<std::string> &paragraphs = speedtexts::paragraphs();
    std::vector<std::string> mixed = {speedtexts::mixed_text(TAVRO_MIXED_TEXT)};
    auto pull = [&v](const std::string &text) { return v.pull(text); };
    // The texts are spoken 7 times by one loaded voice, so its cache of
    // decoded units gives more on the later runs than a first pass does:
    // its share is printed beside each figure, and the first pass apart.
    VoxdbCacheFigures before = v.cache_figures();
    Timing p = time_texts(paragraphs, 7, pull);
    VoxdbCacheFigures after = v.cache_figures();
    std::printf(
        "speed: %zu paragraphs, %.1f s of audio in %.3f s of CPU on one core (%.3f s wall): %.0f "
        "times faster than real time (aim: at least 500, stretch 1000); spoken 7 times, the cache gave "
        "%s\n",
        paragraphs.size(), p.audio, p.seconds, p.wall, p.factor(),
        cache_share(after.lookups - before.lookups, after.hits - before.hits).c_str());
    before = after;
    Timing m = time_texts(mixed, 7, pull);
    after = v.cache_figures();
    std::printf("speed: mixed text (sentences, numbers, dates, money, addresses), %.1f s of audio in %.3f s "
                "of CPU on one core (%.3f s wall): %.0f times faster than real time (aim: at least 500, "
                "stretch 1000); spoken 7 times, the cache gave %s\n",
                m.audio, m.seconds, m.wall, m.factor(),
                cache_share(after.lookups - before.lookups, after.hits - before.hits).c_str());
    constexpr int kFirstPasses = 3;
    print_first_pass(first_pass(kFirstPasses), kFirstPasses);
    print_say_figures(5, nullptr);
    {
      // The same texts through the core, as the sample check speaks them:
      // what the table adds, measured under the same load.
      speedbench::CoreVoice core(TAVRO_SHIPPED_VOICE, TAVRO_SHIPPED_VOX);
      auto stream = [&core](const std::string &text) { return core.stream(core.encode(text)); };
      Timing cp = time_texts(paragraphs, 7, stream);
      Timing cm = time_texts(mixed, 7, stream);
      std::printf("reference: the same texts spoken by the core (the voice's own settings, streamed): "
                  "paragraphs %.0f times, mixed text %.0f times faster than real time on one core\n",
                  cp.factor(), cm.factor());
    }

    Timing once = paragraphs_once(paragraphs, 7);
    std::printf("linear cost: the paragraphs spoken once by a freshly loaded voice, median of 7: %.3f s of "
                "CPU, %.0f times faster than real time (the baseline below)\n",
                once.seconds, once.factor());
    print_linear("one phrase of 4000 words without punctuation", v.pull(speedtexts::unpunctuated(4000)),
                 once);
    print_linear("one token of 100000 letters", v.pull(speedtexts::long_letters(100000)), once);
    print_linear("one token of 100000 digits", v.pull(speedtexts::long_digits(100000)), once);

    std::vector<std::string> work = paragraphs;
    work.insert(work.end(), mixed.begin(), mixed.end());
    std::printf("machine load before the threads: %s\n", load_average().c_str());
    ThreadRounds rounds = thread_rounds(v, work);
    std::printf("threads: 1 thread on 1 core: %.0f s of audio per second (%.0f without the time it waited "
                "for a CPU), median of %d rounds\n",
                median(rounds.one_per_second), median(rounds.one_per_running_second), kThreadRounds);
    for (std::size_t k = 0; k < kThreadCounts.size(); ++k) {
      int n = kThreadCounts[k];
      const ThreadRounds::Ratios &r = rounds.many[k];
      std::printf(
          "threads: %d threads on %d cores sharing one voice, median of %d rounds (range): %.2f (%s) "
          "times one thread's throughput in wall-clock time, %.2f (%s) times without the time the "
          "threads waited for a CPU (aim: at least %.1f); CPU time per second of audio %.2f (%s) times "
          "one thread's\n",
          n, n, kThreadRounds, median(r.wall), range(r.wall).c_str(), median(r.running),
          range(r.running).c_str(), 0.8 * n, median(r.cpu), range(r.cpu).c_str());
    }
    std::printf("machine load after the threads: %s\n", load_average().c_str());

    std::printf("peak memory of a process that loads the voice and speaks a text through one session (aim: "
                "flat with length; private memory at most 25 MB for 20 minutes of audio):");
    for (int minutes : {1, 10, 20}) {
      Peak peak = peak_memory(minutes);
      std::printf(" %.1f minutes of audio %.1f MB (private at the end %.1f MB)%s", peak.minutes, peak.mb,
                  peak.private_mb, minutes < 20 ? ";" : "\n");
    }
    std::printf("median voice load time: %.1f ms (of %d loads; the first took %.1f ms)\n",
                1000.0 * median(loads), kLoads, 1000.0 * first_load);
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

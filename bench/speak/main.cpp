// tavro-bench-speak: the shipped voice spoken through the engine object (as
// a speech-API client does, fragments to SSML, events, site writes) against
// the same paragraphs pulled straight from the SDK's table: the engine's
// overhead, the time from Speak to the first audio written, and the time
// from starting tavro-speak to its first byte on standard output, with its
// phases (the program alone, the registry, the voice, the first synthesis,
// each from a run that stops after it) and the one-sentence run's CPU time
// and page faults; then
// SetVoice in a new process (the engine and the voice loaded; the settings
// dialog library waits for the first DisplayUI) and in a process that has
// them, and the time from DisplayUI to the settings dialog shown, the
// library and Qt loaded on the way (Qt's offscreen platform). Each figure is the
// median of bench::kRounds rounds after a warm-up round, with the fastest
// and slowest round beside it.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "paragraphs.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/session.h"
#include "tavro/speak/speak.h"
#include "tavro/speech/host.h"
#include "tavro/testsupport/run.h"
#include "tavro/tools/clock.h"
#include "timing.h"

namespace {

// One pass over the paragraphs.
struct Pass {
  double seconds = 0.0;
  long long samples = 0;
};

// Every paragraph pulled straight from the table in chunks of 100 ms.
Pass throughTable(const speak::Voice &v) {
  const SdkApi &api = v.api();
  const int chunk = v.sample_rate() / 10;
  Pass pass;
  tools::Clock clock;
  for (const char *p : bench::kParagraphs) {
    SynthSession *s = api.session_create(v.sdk_voice(), p, -1.0f);
    if (s == nullptr)
      throw std::runtime_error(api.last_error_text());
    while (AudioChunk *c = api.synth_chunk(s, chunk)) {
      pass.samples += c->sample_count;
      api.chunk_free(c);
    }
    api.session_free(s);
  }
  pass.seconds = clock.seconds();
  return pass;
}

// Every paragraph spoken through the engine object; the seconds from each
// Speak to its first audio written are added to firstAudio. Throws
// std::runtime_error when a Speak fails or writes no audio.
Pass throughEngine(speech::Voice &voice, std::vector<double> &firstAudio) {
  Pass pass;
  tools::Clock total;
  for (const char *p : bench::kParagraphs) {
    tools::Clock sinceSpeak;
    double first = -1.0;
    speech::OutputSite site(
        [&](const std::int16_t *, std::size_t n) {
          if (first < 0.0)
            first = sinceSpeak.seconds();
          pass.samples += static_cast<long long>(n);
          return true;
        },
        voice.format().nSamplesPerSec);
    voice.setOutput(&site);
    std::u16string text = platform::utf8_to_utf16(p);
    sinceSpeak.restart();
    if (platform::FAILED(voice.Speak(text.c_str(), speech::SPF_IS_NOT_XML, nullptr)))
      throw std::runtime_error("Speak failed: " + voice.lastError());
    if (first < 0.0)
      throw std::runtime_error("Speak wrote no audio");
    firstAudio.push_back(first);
  }
  pass.seconds = total.seconds();
  return pass;
}

// The engine object of the first voice in the build registry.
void setFirstVoice(speech::Voice &voice) {
  std::vector<speech::VoiceInfo> voices = speech::listVoices();
  if (voices.empty())
    throw std::runtime_error("no voice in the build registry");
  platform::ComRef<speech::ISpObjectToken> token;
  if (platform::FAILED(speech::openVoiceToken(voices.front().tokenName, token.put())))
    throw std::runtime_error("cannot open the voice token " + voices.front().tokenName);
  platform::HRESULT hr = voice.SetVoice(token.get());
  if (platform::FAILED(hr))
    throw std::runtime_error(voice.lastError());
}

// Seconds from starting tavro-speak --stdout on the text to its first byte.
// Throws std::runtime_error when it cannot start, writes nothing or fails.
double firstByte(const std::string &text) {
  tools::Clock clock;
  double took = -1.0;
  testsupport::RunOptions options;
  options.output_arrived = [&](const std::string &) {
    if (took < 0.0)
      took = clock.seconds();
  };
  testsupport::RunResult ran = testsupport::run_program(TAVRO_SPEAK, {"--stdout", "--", text}, options);
  if (ran.status != 0)
    throw std::runtime_error("tavro-speak failed: " + ran.err);
  if (took < 0.0)
    throw std::runtime_error("tavro-speak wrote nothing");
  return took;
}

// What a finished child process cost, from the children's usage before and
// after it (the runs are one at a time, so the difference is its own).
struct ChildCost {
  double cpu = 0.0; // user and system seconds
  long minorFaults = 0;
};

rusage childrenUsage() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage;
}

ChildCost costBetween(const rusage &before, const rusage &after) {
  auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
              seconds(before.ru_stime),
          after.ru_minflt - before.ru_minflt};
}

// Seconds from starting tavro-speak with the arguments to its end; its CPU
// time and page faults go to cost when given. Throws std::runtime_error when
// it fails.
double runToEnd(const std::vector<std::string> &args, ChildCost *cost = nullptr) {
  rusage before = childrenUsage();
  tools::Clock clock;
  testsupport::RunResult ran = testsupport::run_program(TAVRO_SPEAK, args);
  double took = clock.seconds();
  if (ran.status != 0)
    throw std::runtime_error("tavro-speak failed: " + ran.err);
  if (cost != nullptr)
    *cost = costBetween(before, childrenUsage());
  return took;
}

// The start of tavro-speak up to its first audio, phase by phase: each
// phase is the difference between a run to its end that goes one step
// further and the run before it (so the process's start and end, in all of
// them, fall out of the differences).
struct StartPhases {
  std::vector<double> program;   // --version: the process, its libraries and their relocations
  std::vector<double> registry;  // --voices: the registry opened and the voices listed
  std::vector<double> voice;     // an empty text: the engine, the voice and their checks loaded
  std::vector<double> synthesis; // one sentence: the first synthesis
};

// Runs this program again with mode as its one argument and reads the
// seconds it prints. Throws std::runtime_error when the run fails.
double childSeconds(const char *mode) {
  testsupport::RunResult ran = testsupport::run_program("/proc/self/exe", {mode});
  if (ran.status != 0 || ran.out.empty())
    throw std::runtime_error(std::string("the run ") + mode + " failed: " + ran.err);
  return std::strtod(ran.out.c_str(), nullptr);
}

// In a new process: the seconds of the first SetVoice.
int firstSetVoice() {
  speech::Voice voice;
  tools::Clock clock;
  setFirstVoice(voice);
  std::printf("%.6f\n", clock.seconds());
  return 0;
}

// In a new process without a Qt application: the seconds from DisplayUI to
// the dialog shown (the dialog library makes the application; a routine Qt
// runs when it does watches for the dialog and closes it).
tools::Clock g_sinceDisplayUi;
double g_shown = -1.0;

void watchForTheDialog() {
  auto *timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [] {
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible())
      return;
    if (g_shown < 0.0)
      g_shown = g_sinceDisplayUi.seconds();
    dialog->reject();
  });
  timer->start(1);
}

int displayUiToShown() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<speech::VoiceInfo> voices = speech::listVoices();
  platform::ComRef<speech::ISpObjectToken> token;
  if (voices.empty() || platform::FAILED(speech::openVoiceToken(voices.front().tokenName, token.put())))
    throw std::runtime_error("no voice in the build registry");
  qAddPreRoutine(watchForTheDialog);
  g_sinceDisplayUi.restart();
  platform::HRESULT hr = speech::displayTokenUI(token.get(), u"AddRemoveWord", nullptr);
  if (platform::FAILED(hr) || g_shown < 0.0)
    throw std::runtime_error("the settings dialog was not shown");
  std::printf("%.6f\n", g_shown);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
    ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
    if (argc == 2 && std::string(argv[1]) == "--first-set-voice")
      return firstSetVoice();
    if (argc == 2 && std::string(argv[1]) == "--display-ui")
      return displayUiToShown();
    bench::pin_to_one_core();
    speak::Voice tableVoice(TAVRO_SHIPPED_VOICE);
    speech::Voice engineVoice;
    setFirstVoice(engineVoice);

    // The two ways take turns within each round, so a busy moment of the
    // machine weighs on both alike.
    std::vector<double> table;
    std::vector<double> engine;
    std::vector<double> overhead;
    std::vector<double> firstAudio;
    Pass tablePass;
    Pass enginePass;
    bench::run_rounds([&](bool measured) {
      std::vector<double> first;
      tablePass = throughTable(tableVoice);
      enginePass = throughEngine(engineVoice, first);
      if (!measured)
        return;
      table.push_back(tablePass.seconds);
      engine.push_back(enginePass.seconds);
      overhead.push_back(enginePass.seconds / tablePass.seconds - 1.0);
      firstAudio.insert(firstAudio.end(), first.begin(), first.end());
    });
    const std::string sentence = "Hello, this is a test of the first audio.";
    std::vector<double> startToByte;
    std::vector<double> sentenceCpu;
    std::vector<double> sentenceFaults;
    StartPhases phases;
    bench::run_rounds([&](bool measured) {
      double program = runToEnd({"--version"});
      double voices = runToEnd({"--voices"});
      double empty = runToEnd({"--stdout", "--", ""});
      ChildCost cost;
      double spoken = runToEnd({"--stdout", "--", sentence}, &cost);
      double took = firstByte(sentence);
      if (!measured)
        return;
      startToByte.push_back(took);
      sentenceCpu.push_back(cost.cpu);
      sentenceFaults.push_back(static_cast<double>(cost.minorFaults));
      phases.program.push_back(program);
      phases.registry.push_back(voices - program);
      phases.voice.push_back(empty - voices);
      phases.synthesis.push_back(spoken - empty);
    });

    std::vector<double> newProcess;
    std::vector<double> again;
    std::vector<double> dialogShown;
    bench::run_rounds([&](bool measured) {
      double first = childSeconds("--first-set-voice");
      speech::Voice voice;
      tools::Clock clock;
      setFirstVoice(voice);
      double second = clock.seconds();
      double shown = childSeconds("--display-ui");
      if (!measured)
        return;
      newProcess.push_back(first);
      again.push_back(second);
      dialogShown.push_back(shown);
    });

    const double rate = engineVoice.format().nSamplesPerSec;
    std::printf("speak: %zu paragraphs, %.1f s of audio through the table, %.1f s through the engine object; "
                "median of %d rounds after a warm-up (fastest to slowest)\n",
                bench::kParagraphCount, static_cast<double>(tablePass.samples) / tableVoice.sample_rate(),
                static_cast<double>(enginePass.samples) / rate, bench::kRounds);
    std::printf("  through the table: %s; through the engine object: %s\n",
                bench::shown(tools::spread(table), 1000.0, "ms").c_str(),
                bench::shown(tools::spread(engine), 1000.0, "ms").c_str());
    std::printf("  overhead of the engine object: %s (aim: under 10 %%)\n",
                bench::shown(tools::spread(overhead), 100.0, "%").c_str());
    std::printf("  Speak to first audio written: %s over %zu Speak calls (aim: at most 5 ms)\n",
                bench::shown(tools::spread(firstAudio), 1000.0, "ms").c_str(), firstAudio.size());
    std::printf("  start of tavro-speak to its first byte on stdout: %s (aim: at most 50 ms)\n",
                bench::shown(tools::spread(startToByte), 1000.0, "ms").c_str());
    std::printf("    by phase: the program, its libraries and their relocations (--version) %s; the registry "
                "and the voices listed (--voices, beyond that) %s; the engine and the voice loaded and "
                "checked (an empty text, beyond that) %s; speaking one sentence (beyond that) %s\n",
                bench::shown(tools::spread(phases.program), 1000.0, "ms").c_str(),
                bench::shown(tools::spread(phases.registry), 1000.0, "ms").c_str(),
                bench::shown(tools::spread(phases.voice), 1000.0, "ms").c_str(),
                bench::shown(tools::spread(phases.synthesis), 1000.0, "ms").c_str());
    std::printf("    the one-sentence run's CPU time (user and system) %s and minor page faults %.0f "
                "(the loader's copies of relocated data among them)\n",
                bench::shown(tools::spread(sentenceCpu), 1000.0, "ms").c_str(),
                tools::spread(sentenceFaults).median);
    std::printf("  SetVoice in a new process, loading the engine and the voice: %s; "
                "in a process that has them: %s (no aim set)\n",
                bench::shown(tools::spread(newProcess), 1000.0, "ms").c_str(),
                bench::shown(tools::spread(again), 1000.0, "ms").c_str());
    std::printf("  DisplayUI to the settings dialog shown, loading its library, in a process without a Qt "
                "application (offscreen): %s (no aim set)\n",
                bench::shown(tools::spread(dialogShown), 1000.0, "ms").c_str());
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-speak: %s\n", e.what());
    return 1;
  }
}

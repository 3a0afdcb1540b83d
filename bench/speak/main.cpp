// tavro-bench-speak: the shipped voice spoken through the engine object (as
// a speech-API client does, fragments to SSML, events, site writes) against
// the same paragraphs pulled straight from the SDK's table: the engine's
// overhead, the time from Speak to the first audio written, and the time
// from starting tavro-speak to its first byte on standard output.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "paragraphs.h"
#include "timing.h"
#include "speak.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/session.h"
#include "tavro/speech/host.h"

extern char **environ;

namespace {

using bench::Clock;
using bench::median;

double since(Clock::time_point t) { return bench::seconds_since(t); }

// Seconds to pull every paragraph straight from the table.
double direct(speak::Voice &v) {
  const SdkApi &api = v.api();
  int n = v.sample_rate() / 10;
  auto t = Clock::now();
  for (const char *p : bench::kParagraphs) {
    SynthSession *s = api.session_create(v.sdk_voice(), p, -1.0f);
    if (s == nullptr)
      throw std::runtime_error(api.last_error_text());
    while (AudioChunk *c = api.synth_chunk(s, n))
      api.chunk_free(c);
    api.session_free(s);
  }
  return since(t);
}

// Seconds to speak every paragraph through the engine object, and the
// times from each Speak to its first written audio.
double throughEngine(speech::Voice &voice, std::vector<double> &firstAudio) {
  auto total = Clock::now();
  for (const char *p : bench::kParagraphs) {
    auto t = Clock::now();
    std::optional<double> first;
    speech::OutputSite site(
        [&](const std::int16_t *, std::size_t) {
          if (!first)
            first = since(t);
          return true;
        },
        voice.format().nSamplesPerSec);
    voice.setOutput(&site);
    std::u16string text = platform::utf8_to_utf16(p);
    t = Clock::now();
    if (platform::FAILED(voice.Speak(text.c_str(), speech::SPF_IS_NOT_XML, nullptr)))
      throw std::runtime_error("Speak failed: " + voice.lastError());
    if (first)
      firstAudio.push_back(*first);
  }
  return since(total);
}

// Seconds from starting tavro-speak --stdout to its first byte.
double firstByte(const char *text) {
  int fds[2];
  if (pipe(fds) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = TAVRO_SPEAK;
  std::string out = "--stdout";
  std::string t = text;
  char *argv[] = {program.data(), out.data(), t.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, TAVRO_SPEAK, &actions, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start tavro-speak");
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buf[4096];
  double took = -1;
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    if (took < 0)
      took = since(start);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return took;
}

} // namespace

int main() {
  try {
    ::setenv("TAVRO_REGISTRY_DIR", TAVRO_BUILD_REGISTRY, 1);
    ::setenv("TAVRO_INSTALL_ROOT", TAVRO_BUILD_INSTALL_ROOT, 1);
    bench::pin_to_one_core();
    speak::Voice direct_voice(TAVRO_SHIPPED_VOICE);
    std::vector<speech::VoiceInfo> voices = speech::listVoices();
    if (voices.empty())
      throw std::runtime_error("no voice in the build registry");
    speech::ISpObjectToken *token = nullptr;
    if (platform::FAILED(speech::openVoiceToken(voices.front().tokenName, &token)))
      throw std::runtime_error("cannot open the voice token");
    speech::Voice voice;
    platform::HRESULT hr = voice.SetVoice(token);
    token->Release();
    if (platform::FAILED(hr))
      throw std::runtime_error(voice.lastError());

    std::vector<double> directTimes;
    std::vector<double> engineTimes;
    std::vector<double> firstAudio;
    for (int round = 0; round < 3; ++round) {
      directTimes.push_back(direct(direct_voice));
      engineTimes.push_back(throughEngine(voice, firstAudio));
    }
    double d = median(directTimes);
    double e = median(engineTimes);
    std::printf("speak: %zu paragraphs: table %.3f s, engine object %.3f s: overhead %.1f%% (aim < 10%%)\n",
                bench::kParagraphCount, d, e, 100.0 * (e - d) / d);
    std::printf("speak: Speak to first audio written: median %.1f ms (aim 5 ms)\n", 1000.0 * median(firstAudio));
    std::vector<double> bytes;
    for (int i = 0; i < 5; ++i)
      bytes.push_back(firstByte("Hello, this is a test of the first audio."));
    std::printf("speak: start of tavro-speak to its first byte on stdout: median %.1f ms\n", 1000.0 * median(bytes));
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-bench-speak: %s\n", e.what());
    return 1;
  }
}

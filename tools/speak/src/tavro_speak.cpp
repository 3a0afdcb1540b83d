// tavro-speak: speaks text, SSML or the speech platform's XML markup
// through an installed voice's engine into a WAV file or raw audio.
//
//   tavro-speak [-v VOICE] [-s -10..10] [-a 0..100] [--ssml|--markup] [-f FILE|-]
//               [--encoding NAME] (-w OUT.wav|-w -|--stdout) [--events]
//               [--schedule REQUESTS] [TEXT...]
//   tavro-speak --voices
//   tavro-speak --help | --version
//
// The text comes from the arguments, else from FILE ("-": the standard
// input), else from the standard input. A byte order mark picks UTF-8,
// UTF-16LE or UTF-16BE; other text is read in the encoding NAME (default
// UTF-8) and refused, naming the byte, when it holds a NUL character or a
// byte that encoding does not define; it is read and checked as it arrives
// and refused past 64 MiB. --ssml hands the document whole to
// the engine (relative URIs in it resolve against FILE). -s and -a are the
// rate and volume the engine is asked for at its first poll. REQUESTS
// schedules requests by audio time:
// MS:abort|skip=N|skip-other=N|rate=R|volume=V|stopped, comma-separated.
// The audio is written as the engine hands it over: "-w -" is a WAV stream
// on the standard output, --stdout headerless samples. --events prints
// "KIND AUDIO_BYTE OFFSET LENGTH TEXT" per event as it comes (offsets in
// UTF-16 units of the input; bookmark: wParam and name; viseme: its
// number), texts escaped so that an event is one line, on the standard
// error when the audio goes to the standard output. Nothing printed is
// kept. Every write is checked, to the standard streams as to the file: one
// that fails (a full disk, the file-size limit, a reader gone) stops the
// run, which leaves no file. Exit status 0, 1 on failure, 2 for a wrong
// command line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "speak_options.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/voice_settings.h"
#include "tavro/speak/audio_output.h"
#include "tavro/speak/input_text.h"
#include "tavro/speak/speak.h"
#include "tavro/speech/host.h"
#include "tavro/tools/files.h"

namespace {

using Options = speak::SpeakOptions;

constexpr char kUsage[] =
    "usage: tavro-speak [-v VOICE] [-s -10..10] [-a 0..100] [--ssml|--markup] [-f FILE|-] [--encoding NAME]\n"
    "                   (-w OUT.wav|-w -|--stdout) [--events] [--schedule REQUESTS] [TEXT...]\n"
    "       tavro-speak --voices\n";

int usage(const std::string &message) {
  if (!message.empty())
    std::fprintf(stderr, "tavro-speak: %s\n", platform::escape_controls(message).c_str());
  std::fputs(kUsage, stderr);
  std::fputs("Try 'tavro-speak --help' for more information.\n", stderr);
  return 2;
}

int help() {
  std::fputs(kUsage, stdout);
  std::fputs("\n"
             "Speaks TEXT, else the file of -f, else the standard input, with an installed voice.\n"
             "The audio is 16-bit mono at the voice's rate (22,050 Hz for the voice TAVRO ships).\n"
             "\n"
             "  -v, --voice VOICE      the voice: its token name, its display name or a word of it\n"
             "                         (default: the first voice installed); a name several\n"
             "                         voices share is refused with the list of them\n"
             "  -s, --rate N           speaking rate from -10 (slowest) to 10 (fastest); default 0\n"
             "  -a, --volume N         volume from 0 (the voice's quietest, still audible) to 100\n"
             "                         (its loudest); default 100\n"
             "      --ssml             the text is an SSML document, handed to the engine whole;\n"
             "                         relative URIs in it resolve against the folder of -f FILE\n"
             "      --markup           the text is the speech platform's XML markup: volume, rate,\n"
             "                         pitch, emph, spell, silence, bookmark, pron, partofsp, context,\n"
             "                         lang; other tags pass on to the engine\n"
             "  -f, --file FILE        read the text from FILE (a regular file); - is the standard input\n"
             "      --encoding NAME    the encoding of text without a byte order mark (default UTF-8):\n"
             "                         UTF-16LE, UTF-16BE, UTF-16 (big-endian without a mark),\n"
             "                         windows-1250 to windows-1258, ISO-8859-1 to ISO-8859-16;\n"
             "                         a mark picks UTF-8, UTF-16LE or UTF-16BE whatever NAME says.\n"
             "                         Text with a NUL character or a byte NAME does not define is\n"
             "                         refused, naming the byte\n"
             "  -w, --wav OUT.wav      write the audio to a WAV file (16-bit mono); a failed run\n"
             "                         (a write that fails, to the file or to the standard output\n"
             "                         or error) leaves none. -w - writes a WAV stream to the\n"
             "                         standard output\n"
             "                         (its header's sizes are 0xFFFFFFFF: read to the end)\n"
             "      --stdout           write raw samples to the standard output: signed 16-bit\n"
             "                         little-endian, mono, no header\n"
             "      --events           print one line per event as it comes: \"word|sentence\n"
             "                         AUDIO_BYTE OFFSET LENGTH TEXT\" (OFFSET and LENGTH in UTF-16\n"
             "                         units of the text), \"bookmark AUDIO_BYTE NUMBER NAME\",\n"
             "                         \"viseme AUDIO_BYTE NUMBER\"; on the standard error when the\n"
             "                         audio goes to the standard output. In TEXT and NAME a\n"
             "                         backslash is \\\\, a line feed \\n, a carriage return \\r, a tab\n"
             "                         \\t, another control character \\xHH (U+0080..U+009F: \\u00HH)\n"
             "      --voices           list the installed voices: token name and display name (given\n"
             "                         alone)\n"
             "      --schedule LIST    client requests at audio times, comma-separated:\n"
             "                         MS:abort, MS:skip=N (sentences), MS:skip-other=N, MS:rate=R,\n"
             "                         MS:volume=V, MS:stopped (the audio output stops)\n"
             "  -h, --help             print this help and exit\n"
             "      --version          print the version and exit\n"
             "      --                 the arguments after it are text\n"
             "\n",
             stdout);
  std::printf("The input (TEXT, FILE or the standard input) is read and checked as it arrives. It may\n"
              "hold at most %s: a long book ten times over, even as UTF-16\n"
              "(War and Peace is about 3 MB of UTF-8). Longer input, or a stream that never ends,\n"
              "is refused once that much has come.\n"
              "\n",
              speak::input_limit_text(speak::kInputLimit).c_str());
  std::fputs("Exit status: 0 when spoken, 1 on failure, 2 for a wrong command line.\n", stdout);
  return 0;
}

// The input as UTF-16, read and checked as it arrives; throws
// std::runtime_error naming where it came from and the byte at fault when
// it cannot be read as text, or the limit when it is longer.
std::u16string readInput(const Options &o) {
  speak::InputRules rules;
  rules.encoding = o.encoding;
  rules.keep_text = true;
  try {
    if (o.haveText)
      return speak::read_input_text(o.text, rules).text;
    if (!o.file.empty() && o.file != "-")
      return speak::read_input_file(o.file, rules).text;
    return speak::read_standard_input(rules).text;
  } catch (const speak::InputError &e) {
    // Text without a mark that fails as UTF-8 is most often in another encoding.
    std::string hint = o.encoding.empty() ? " (name the text's encoding with --encoding)" : "";
    throw std::runtime_error(e.what() + hint);
  }
}

// The covered input of an event, as UTF-8; empty when it lies outside.
std::string covered(const std::u16string &input, std::uint64_t offset, std::uint64_t length) {
  if (offset >= input.size())
    return {};
  return platform::utf16_to_utf8(std::u16string_view(input).substr(offset, length));
}

// An engine's report as one line: its place and text, which the engine
// puts on lines of their own, joined by a blank; other controls escaped.
std::string message(const std::u16string &text) {
  std::string line = platform::utf16_to_utf8(text);
  for (char &c : line)
    if (c == '\n' || c == '\r')
      c = ' ';
  return platform::escape_controls(line);
}

// Prints each event as the engine adds it: the engine's warnings and errors
// as messages on the standard error, and with --events the event lines on
// events (flushed at each sentence, so a reader sees them as speaking goes).
// A print that fails is noted (platform::standard_streams_failed) and ends
// the speaking at the next piece of audio.
class EventPrinter {
public:
  EventPrinter(const std::u16string &input, FILE *events) : input_(input), events_(events) {}

  void operator()(const speech::SiteEvent &e) const {
    using namespace speech;
    const SPEVENT &ev = e.event;
    unsigned long long audio = ev.ullAudioStreamOffset;
    switch (ev.eEventId) {
    case SPEI_TTS_PRIVATE:
      std::fprintf(stderr, "tavro-speak: %s\n", message(e.text).c_str());
      platform::standard_streams_failed();
      break;
    case SPEI_WORD_BOUNDARY:
    case SPEI_SENTENCE_BOUNDARY:
      if (events_ == nullptr)
        break;
      std::fprintf(
          events_, "%s %llu %lld %llu %s\n", ev.eEventId == SPEI_WORD_BOUNDARY ? "word" : "sentence", audio,
          static_cast<long long>(ev.lParam), static_cast<unsigned long long>(ev.wParam),
          speak::event_text(covered(input_, static_cast<std::uint64_t>(ev.lParam), ev.wParam)).c_str());
      if (ev.eEventId == SPEI_SENTENCE_BOUNDARY)
        std::fflush(events_);
      platform::standard_streams_failed();
      break;
    case SPEI_TTS_BOOKMARK:
      if (events_ != nullptr)
        std::fprintf(events_, "bookmark %llu %lld %s\n", audio, static_cast<long long>(ev.wParam),
                     speak::event_text(platform::utf16_to_utf8(e.text)).c_str());
      break;
    case SPEI_VISEME:
      if (events_ != nullptr)
        std::fprintf(events_, "viseme %llu %lld\n", audio, static_cast<long long>(ev.lParam));
      break;
    default:
      break;
    }
  }

private:
  const std::u16string &input_;
  FILE *events_; // null without --events
};

// The SDK's texts for a voice library that does not load as a library
// (it cannot be opened, lacks its entry points or is of another version):
// none names the file.
constexpr const char *kLibraryFailures[] = {"dlopen() failed", "dlsym", "Missing voice library version",
                                            "Voice library version mismatch", "Invalid voice library"};

// The voice library the voice's engine loads: its voice key's VoiceLib64
// as the machine hive holds it; empty when it has none.
std::string voiceLibraryOf(const std::string &tokenName) {
  std::string voicePart;
  std::string productPart;
  if (!voiceKeyNames(platform::utf8_to_utf16(tokenName), voicePart, productPart))
    return {};
  VoiceSettings settings;
  settings.open(productKeyPath(productPart).c_str(), voicePart.c_str(), productPart.c_str(), nullptr);
  return settings.machineCodePath("VoiceLib64").value_or("");
}

// Why the voice did not load, as the voice reports it, with the voice
// library's file named before the SDK's text when that text is about the
// library (the SDK's text itself stays as it is).
std::string voiceLoadFailure(const std::string &error, const std::string &tokenName) {
  std::size_t at = std::string::npos;
  for (const char *failure : kLibraryFailures)
    at = std::min(at, error.find(failure));
  if (at == std::string::npos)
    return error;
  std::string library = voiceLibraryOf(tokenName);
  return library.empty() ? error : error.substr(0, at) + library + ": " + error.substr(at);
}

int listVoices() {
  if (std::string problem = speech::voiceRegistryProblem(); !problem.empty()) {
    std::fprintf(stderr, "tavro-speak: %s\n", platform::escape_controls(problem).c_str());
    return 1;
  }
  std::vector<speech::VoiceInfo> voices = speech::listVoices();
  if (voices.empty()) {
    std::fputs("tavro-speak: no voice is installed\n", stderr);
    return 1;
  }
  for (const speech::VoiceInfo &v : voices)
    std::printf("%s\t%s\n", v.tokenName.c_str(), v.displayName.c_str());
  return 0;
}

int speakAll(const Options &o) {
  std::vector<speech::ScheduleEntry> schedule;
  std::string error;
  if (!o.schedule.empty() && !speech::parseSchedule(o.schedule, schedule, error)) {
    std::fprintf(stderr, "tavro-speak: %s\n", error.c_str());
    return 2;
  }
  std::u16string input = readInput(o);
  if (std::string problem = speech::voiceRegistryProblem(); !problem.empty()) {
    std::fprintf(stderr, "tavro-speak: %s\n", platform::escape_controls(problem).c_str());
    return 1;
  }
  speech::VoiceChoice choice = speech::chooseVoice(o.voice);
  if (!choice.voice) {
    std::fprintf(stderr, "tavro-speak: %s\n", platform::escape_controls(choice.problem).c_str());
    return 1;
  }
  const std::optional<speech::VoiceInfo> &info = choice.voice;

  platform::ComRef<speech::ISpObjectToken> token;
  if (platform::FAILED(speech::openVoiceToken(info->tokenName, token.put()))) {
    std::fprintf(stderr, "tavro-speak: cannot open the voice %s\n", info->tokenName.c_str());
    return 1;
  }
  speak::keep_freed_memory();
  speech::Voice voice;
  platform::HRESULT hr = voice.SetVoice(token.get());
  token.reset(); // the voice holds its own
  if (platform::FAILED(hr)) {
    std::fprintf(stderr, "tavro-speak: %s (%s)\n",
                 platform::escape_controls(voiceLoadFailure(voice.lastError(), info->tokenName)).c_str(),
                 info->tokenName.c_str());
    return 1;
  }

  bool audioOnStdout = o.toStdout || o.out == "-";
  speak::AudioOutput output(audioOnStdout ? "-" : o.out,
                            o.toStdout ? speak::AudioOutput::Stdout::kRaw : speak::AudioOutput::Stdout::kWav);
  output.begin(static_cast<int>(voice.format().nSamplesPerSec));
  std::string writeError;
  speech::OutputSite site(
      [&](const std::int16_t *samples, std::size_t n) {
        // A standard stream that failed stops the speaking.
        if (platform::standard_streams_failed())
          return false;
        try {
          // Each piece the engine writes goes out at once, as the engine paces it.
          output.write(samples, n);
          output.flush();
          return true;
        } catch (const std::exception &e) {
          writeError = e.what();
          return false;
        }
      },
      voice.format().nSamplesPerSec, std::move(schedule));
  FILE *events = !o.events ? nullptr : audioOnStdout ? stderr : stdout;
  site.setEventHandler(EventPrinter(input, events));
  voice.setOutput(&site);
  if (o.input == Options::Input::kSsml && !o.file.empty() && o.file != "-")
    voice.setDocumentBase(platform::utf8_to_utf16(speak::file_uri(o.file)));
  if (o.haveRate)
    voice.SetRate(o.rate);
  if (o.haveVolume)
    voice.SetVolume(static_cast<std::uint16_t>(o.volume));
  std::uint32_t flags = o.input == Options::Input::kText   ? speech::SPF_IS_NOT_XML
                        : o.input == Options::Input::kSsml ? speech::SPF_PARSE_SSML
                                                           : speech::SPF_IS_XML;
  hr = voice.Speak(input.c_str(), flags, nullptr);
  // Everything printed is out before the file takes its place.
  std::string streamFailure;
  bool printed = platform::standard_streams_written(&streamFailure);
  if (!writeError.empty() || !printed) {
    std::fprintf(stderr, "tavro-speak: %s\n",
                 writeError.empty() ? streamFailure.c_str() : writeError.c_str());
    return 1;
  }
  if (platform::FAILED(hr)) {
    std::fprintf(stderr, "tavro-speak: %s\n", voice.lastError().c_str());
    return 1;
  }
  output.finish();
  return 0;
}

int run(int argc, char **argv) {
  Options o;
  if (std::optional<std::string> error =
          speak::parseSpeakOptions(std::vector<std::string>(argv + 1, argv + argc), o))
    return usage(*error);
  if (o.help)
    return help();
  if (o.version) {
    std::printf("tavro-speak (TAVRO) %s\n", TAVRO_VERSION);
    return 0;
  }
  try {
    if (o.voices)
      return listVoices();
    return speakAll(o);
  } catch (const std::exception &e) {
    // Paths from the command line may hold anything.
    std::fprintf(stderr, "tavro-speak: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro-speak");
  return platform::finish_program(run(argc, argv));
}

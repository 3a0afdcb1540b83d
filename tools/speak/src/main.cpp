// tavro-say: speaks text into a 16-bit mono WAV file through the SDK's
// table, chunk by chunk.
//
//   tavro-say [--voice LIBRARY] [--vox FILE] [--encoding NAME] [--input-type TYPE]
//             [--replace-invalid] [--pls FILE]... [--ssml FILE] [--events]
//             --out FILE|- [--] [TEXT...]
//   tavro-say --help | -h | --version
//
// The voice library defaults to the one this build ships (with its unit
// database beside it); without TEXT the standard input is read. The input
// is read as tavro-speak reads it: a byte order mark picks UTF-8, UTF-16LE
// or UTF-16BE, else the encoding NAME (default UTF-8); a byte the encoding
// does not define refuses the input with its offset (exit 1, no output),
// unless --replace-invalid hands such bytes to the SDK, which replaces
// them. A NUL character counts as a blank. The input is read and checked
// as it arrives and refused past 64 MiB. The bytes go to the SDK as they
// are, as input type TYPE (default "text/plain"). "--out -" writes raw
// 16-bit samples to the standard output. --ssml reads the SSML document
// FILE as the input (input type "application/ssml+xml", relative URIs in it
// resolved against FILE's folder). --pls loads a PLS lexicon (a path or a
// file: or http: URI) into the voice before speaking; it may be repeated.
// --events prints one line per event, "SAMPLE KIND START END [TEXT]" (TEXT
// escaped as tavro-speak escapes it), on the standard output (on the
// standard error when the audio goes there). Warnings go to the standard
// error. Exit status 0, 1 when the input is refused, the voice cannot be
// loaded, the document cannot be read, speaking fails (a damaged file of
// the voice: the message names it) or the audio cannot be written, 2 for
// a wrong command line (the message names what is wrong). A run that
// fails leaves no output file: every write is checked, to the standard
// streams (events, warnings) as to the file, and what was printed is out
// before the file takes its place. Messages show control characters
// escaped.
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "say_options.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/otext.h"
#include "tavro/speak/audio_output.h"
#include "tavro/speak/input_text.h"
#include "tavro/speak/speak.h"

namespace {

using Options = speak::SayOptions;

constexpr char kUsage[] =
    "usage: tavro-say [--voice LIBRARY] [--vox FILE] [--encoding NAME] [--input-type TYPE]\n"
    "                 [--replace-invalid] [--pls FILE]... [--ssml FILE] [--events]\n"
    "                 --out FILE|- [--] [TEXT...]\n";

int usage(const std::string &message) {
  std::fprintf(stderr, "tavro-say: %s\n", platform::escape_controls(message).c_str());
  std::fputs(kUsage, stderr);
  std::fputs("Try 'tavro-say --help' for more information.\n", stderr);
  return 2;
}

int help() {
  std::fputs(kUsage, stdout);
  std::fputs("\n"
             "Speaks TEXT, else the standard input, through the SDK's table with a voice library,\n"
             "100 ms of audio at a time, writing the audio as it arrives.\n"
             "\n"
             "  --voice LIBRARY     the voice library (default: the voice this build ships)\n"
             "  --vox FILE          the voice's unit database (default: the one beside the library);\n"
             "                      its language lexicon is read from the same folder\n"
             "  --encoding NAME     the encoding of text without a byte order mark (default UTF-8):\n"
             "                      UTF-16 (big-endian without a mark), UTF-16LE, UTF-16BE,\n"
             "                      windows-1250 to windows-1258, ISO-8859-1 to ISO-8859-16; a mark\n"
             "                      picks UTF-8, UTF-16LE or UTF-16BE whatever NAME says. A NUL\n"
             "                      character counts as a blank. Text with a byte the encoding does\n"
             "                      not define is refused, naming the byte\n"
             "  --replace-invalid   hand such text over all the same: the SDK replaces the bytes\n"
             "  --input-type TYPE   text/plain (default), application/ssml+xml, or empty: SSML when\n"
             "                      the text holds markup\n"
             "  --pls FILE          load a PLS pronunciation lexicon (a path or a file: or http: URI)\n"
             "                      before speaking; may be given more than once\n"
             "  --ssml FILE         speak the SSML document FILE; the URIs it names resolve against\n"
             "                      its folder\n"
             "  --events            print one line per event: \"SAMPLE KIND START END [TEXT]\" for\n"
             "                      sentences, words, marks and phones (START and END are byte\n"
             "                      offsets into the input); on the standard error with --out -.\n"
             "                      In TEXT a backslash is \\\\, a line feed \\n, a carriage return\n"
             "                      \\r, a tab \\t, another control character \\xHH (U+0080..U+009F:\n"
             "                      \\u00HH), a byte that is not UTF-8 \\xHH\n"
             "  --out FILE|-        write a WAV file (16-bit mono), or raw samples (signed 16-bit\n"
             "                      little-endian, mono, no header) to the standard output for -;\n"
             "                      a failed run leaves no file\n"
             "  --help (or -h)      print this help and exit\n"
             "  --version           print the version and exit\n"
             "  --                  the arguments after it are text\n"
             "\n",
             stdout);
  std::printf("The input (TEXT, the standard input or the document) is read and checked as it\n"
              "arrives. It may hold at most %s: a long book ten times over,\n"
              "even as UTF-16 (War and Peace is about 3 MB of UTF-8). Longer input, or a stream that\n"
              "never ends, is refused once that much has come.\n"
              "\n",
              speak::input_limit_text(speak::kInputLimit).c_str());
  std::fputs("Warnings go to the standard error. Exit status: 0 when spoken, 1 when the input is\n"
             "refused, the voice cannot be loaded, the document cannot be read, speaking fails or the\n"
             "audio cannot be written, 2 for a wrong command line.\n",
             stdout);
  return 0;
}

// The SDK's text without the name of the system function that failed: a
// message speaks of the file and the reason.
std::string plain_sdk_text(std::string text) {
  for (const char *prefix : {"dlopen() failed with error code ", "file_open() failed: "}) {
    std::size_t at = text.find(prefix);
    if (at == std::string::npos)
      continue;
    std::size_t end = at + std::strlen(prefix);
    if (prefix[0] == 'd') {
      // "...error code N: reason" keeps the reason.
      std::size_t colon = text.find(": ", end);
      end = colon == std::string::npos ? text.size() : colon + 2;
    }
    text.erase(at, end - at);
  }
  return text;
}

// Loads each lexicon into the voice; throws std::runtime_error with the
// SDK's text when one fails. A load's warnings go to the standard error.
void load_lexicons(const speak::Voice &voice, const std::vector<std::string> &lexicons) {
  const SdkApi &api = voice.api();
  for (const std::string &lexicon : lexicons) {
    int id = api.pls_load(voice.sdk_voice(), lexicon.c_str());
    if (id < 0)
      throw std::runtime_error(lexicon + ": " + plain_sdk_text(api.last_error_text()));
    if (api.last_error_code() != 0 && *api.last_error_text() != 0)
      std::fprintf(stderr, "tavro-say: %s: %s\n", platform::escape_controls(lexicon).c_str(),
                   platform::escape_controls(api.last_error_text()).c_str());
  }
}

void print_warnings(const SdkApi &api, SynthSession *session) {
  int position = 0;
  int line = 0;
  const char *text = nullptr;
  while (int code = api.session_next_message(session, &position, &line, &text))
    std::fprintf(stderr, "warning %d at %d line %d: %s\n", code, position, line,
                 platform::escape_controls(text != nullptr ? text : "").c_str());
}

// Throws std::runtime_error naming the stream and the reason when a write
// to the standard output or error has failed: flushing them when asked (at
// the end), else as soon as the failure shows.
void check_printed(bool flush) {
  std::string why;
  if (flush ? !platform::standard_streams_written(&why) : platform::standard_streams_failed()) {
    if (!flush)
      platform::standard_streams_written(&why);
    throw std::runtime_error(why);
  }
}

// The SDK holds a document as offset-mapped text, 8 bytes of offsets for
// each of its bytes in one heap block whose size is a 32-bit number, and
// ends the process (status 255, nothing said) when it cannot ask for one
// (300 MB of NUL characters would need 2.4 GB). The input limit keeps the
// block under 2 GB even where decoding makes the text three times longer
// (one byte of a code page becomes "1/4").
static_assert(speak::kInputLimit * 3 * sizeof(OtextRange) < 0x7FFFFFF0);

// The input, from the document, the text or the standard input, read and
// checked as it arrives: its bytes, each NUL character a blank, and its
// encoding (its byte order mark's, else the one named). Throws
// std::runtime_error naming the source and the offset of the first byte
// that encoding does not define (unless replacing is asked for), or the
// limit when the input is longer.
speak::Input read_input(const Options &o) {
  speak::InputRules rules;
  rules.encoding = o.encoding;
  rules.nul_is_blank = true;
  rules.refuse_invalid = !o.replace_invalid;
  rules.keep_bytes = true;
  try {
    if (!o.ssml.empty())
      return speak::read_input_file(o.ssml, rules);
    if (o.have_text)
      return speak::read_input_text(o.text, rules);
    return speak::read_standard_input(rules);
  } catch (const speak::InputError &e) {
    throw std::runtime_error(std::string(e.what()) +
                             " (name the text's encoding with --encoding, or give --replace-invalid)");
  }
}

// Writes the chunk's samples, flushing the output where a sentence ends in
// it (where the next one starts), so that a listener gets each sentence
// whole as soon as it is spoken.
void write_by_sentence(speak::AudioOutput &output, const AudioChunk &chunk) {
  std::int32_t done = 0;
  for (int e = 0; e < chunk.event_count; ++e) {
    const ChunkEvent &event = chunk.events[e];
    if (event.kind != CHUNK_EVENT_SENTENCE || event.sample < done || event.sample > chunk.sample_count)
      continue;
    output.write(chunk.samples + done, static_cast<std::size_t>(event.sample - done));
    output.flush();
    done = event.sample;
  }
  output.write(chunk.samples + done, static_cast<std::size_t>(chunk.sample_count - done));
}

// Speaks the input into the output; throws std::runtime_error on failure.
void say(const Options &o, speak::Input input) {
  // Files named on the command line are checked first, so a message says why one cannot be used.
  speak::check_input_file(o.library);
  if (o.have_vox && !o.vox.empty()) // an empty path is the SDK's to refuse
    speak::check_input_file(o.vox);
  for (const std::string &lexicon : o.lexicons)
    if (lexicon.find(':') == std::string::npos)
      speak::check_input_file(lexicon);
  speak::keep_freed_memory();
  speak::Voice voice(o.library, o.have_vox ? o.vox.c_str() : nullptr);
  voice.set("text_encoding", input.encoding);
  voice.set("input_type", o.ssml.empty() ? o.input_type : "application/ssml+xml");
  if (!o.ssml.empty())
    voice.set("base_uri", speak::file_uri(o.ssml));
  load_lexicons(voice, o.lexicons);
  const SdkApi &api = voice.api();
  std::string &bytes = input.bytes;
  bytes.append(4, '\0'); // the end of the text, in any encoding
  SynthSession *session = api.session_create(voice.sdk_voice(), bytes.data(), -1.0f);
  if (session == nullptr)
    throw std::runtime_error(plain_sdk_text(api.last_error_text()));
  struct Closer {
    const SdkApi &api;
    SynthSession *session;
    ~Closer() { api.session_free(session); }
  } closer{api, session};
  print_warnings(api, session);

  speak::AudioOutput output(o.out);
  FILE *events = output.to_stdout() ? stderr : stdout;
  int rate = voice.sample_rate();
  output.begin(rate);
  long long written = 0;
  const int pull = rate > 10 ? rate / 10 : 1; // 100 ms of audio
  while (AudioChunk *chunk = api.synth_chunk(session, pull)) {
    print_warnings(api, session);
    if (o.events) {
      for (int e = 0; e < chunk->event_count; ++e)
        std::fprintf(events, "%s\n",
                     speak::event_line(written + chunk->events[e].sample, chunk->events[e]).c_str());
    }
    try {
      check_printed(false);
      write_by_sentence(output, *chunk);
    } catch (...) {
      api.chunk_free(chunk);
      throw;
    }
    written += chunk->sample_count;
    api.chunk_free(chunk);
  }
  print_warnings(api, session);
  if (api.last_error_code() != 0)
    throw std::runtime_error(plain_sdk_text(api.last_error_text()));
  // Everything printed is out before the file takes its place.
  check_printed(true);
  output.finish();
}

int run(int argc, char **argv) {
  Options o;
#ifdef TAVRO_SHIPPED_VOICE
  o.library = TAVRO_SHIPPED_VOICE;
#endif
  if (std::optional<std::string> error =
          speak::parseSayOptions(std::vector<std::string>(argv + 1, argv + argc), o))
    return usage(*error);
  if (o.help)
    return help();
  if (o.version) {
    std::printf("tavro-say (TAVRO) %s\n", TAVRO_VERSION);
    return 0;
  }
  try {
    say(o, read_input(o));
  } catch (const std::exception &e) {
    // Paths, names and texts from the command line, the document or the
    // voice's files may hold anything.
    std::fprintf(stderr, "tavro-say: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro-say");
  return platform::finish_program(run(argc, argv));
}

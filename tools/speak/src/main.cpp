// tavro-say: speaks text into a 16-bit mono WAV file through the SDK's
// table, chunk by chunk.
//
//   tavro-say [--voice LIBRARY] [--vox FILE] [--encoding NAME] [--input-type TYPE]
//             [--pls FILE]... [--ssml FILE] [--events] --out FILE|- [TEXT...]
//   tavro-say --help | --version
//
// The voice library defaults to the one this build ships (with its unit
// database beside it); without TEXT the standard input is read. The input
// bytes are handed over as they are, in the encoding NAME (default UTF-8),
// as input type TYPE (default "text/plain"). "--out -" writes raw 16-bit
// samples to the standard output. --ssml reads the SSML document FILE as
// the input (input type "application/ssml+xml", relative URIs in it
// resolved against FILE's folder). --pls loads a PLS lexicon (a path or a
// file: or http: URI) into the voice before speaking; it may be repeated.
// --events prints one line per event,
// "SAMPLE KIND START END [TEXT]", on the standard output (on the standard
// error when the audio goes there). Warnings go to the standard error.
// Exit status 0, 1 when the voice cannot be loaded, the document cannot be
// read, speaking fails (a damaged file of the voice: the message names it)
// or the audio cannot be written, 2 for wrong arguments. A run that fails
// leaves no output file. Messages show control characters escaped.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tavro/platform/text.h"
#include "tavro/speak/audio_output.h"
#include "tavro/speak/speak.h"
#include "tavro/tools/files.h"

namespace {

struct Options {
#ifdef TAVRO_SHIPPED_VOICE
  std::string library = TAVRO_SHIPPED_VOICE;
#else
  std::string library;
#endif
  std::string vox;
  bool have_vox = false; // an empty --vox is refused, not taken for the default
  std::string out;
  std::string encoding = "UTF-8";
  std::string input_type = "text/plain";
  std::string ssml;
  std::vector<std::string> lexicons;
  bool events = false;
  bool help = false;
  bool version = false;
  std::string text;
  bool have_text = false;
};

constexpr char kUsage[] =
    "usage: tavro-say [--voice LIBRARY] [--vox FILE] [--encoding NAME] [--input-type TYPE]\n"
    "                 [--pls FILE]... [--ssml FILE] [--events] --out FILE|- [TEXT...]\n";

int usage() {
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
             "  --encoding NAME     the encoding the text is handed over in (default UTF-8): UTF-16,\n"
             "                      UTF-16LE, UTF-16BE, windows-1250 to windows-1258, ISO-8859-1 to\n"
             "                      ISO-8859-16; a NUL character counts as a blank\n"
             "  --input-type TYPE   text/plain (default), application/ssml+xml, or empty: SSML when\n"
             "                      the text holds markup\n"
             "  --pls FILE          load a PLS pronunciation lexicon (a path or a file: or http: URI)\n"
             "                      before speaking; may be given more than once\n"
             "  --ssml FILE         speak the SSML document FILE; the URIs it names resolve against\n"
             "                      its folder\n"
             "  --events            print one line per event: \"SAMPLE KIND START END [TEXT]\" for\n"
             "                      sentences, words, marks and phones (START and END are byte\n"
             "                      offsets into the input); on the standard error with --out -\n"
             "  --out FILE|-        write a WAV file (16-bit mono), or raw 16-bit samples to the\n"
             "                      standard output for -; a failed run leaves no file\n"
             "  --help              print this help and exit\n"
             "  --version           print the version and exit\n"
             "\n"
             "Warnings go to the standard error. Exit status: 0 when spoken, 1 when the voice cannot be\n"
             "loaded, the document cannot be read, speaking fails or the audio cannot be written, 2 for\n"
             "a wrong command line.\n",
             stdout);
  return 0;
}

// Parses the arguments; false for a wrong command line.
bool parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    std::string *value = a == "--voice"        ? &o.library
                         : a == "--vox"        ? &o.vox
                         : a == "--out"        ? &o.out
                         : a == "--encoding"   ? &o.encoding
                         : a == "--input-type" ? &o.input_type
                         : a == "--ssml"       ? &o.ssml
                                               : nullptr;
    if (value != nullptr) {
      if (i + 1 >= argc)
        return false;
      *value = argv[++i];
      o.have_vox = o.have_vox || value == &o.vox;
    } else if (a == "--pls") {
      if (i + 1 >= argc)
        return false;
      o.lexicons.emplace_back(argv[++i]);
    } else if (a == "--events") {
      o.events = true;
    } else if (a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      o.text += (o.have_text ? " " : "") + a;
      o.have_text = true;
    }
  }
  if (o.help || o.version)
    return true;
  // A document comes from one place only.
  if (!o.ssml.empty() && o.have_text)
    return false;
  return !o.out.empty() && !o.library.empty();
}

// Loads each lexicon into the voice; throws std::runtime_error with the
// SDK's text when one fails. A load's warnings go to the standard error.
void load_lexicons(const speak::Voice &voice, const std::vector<std::string> &lexicons) {
  const SdkApi &api = voice.api();
  for (const std::string &lexicon : lexicons) {
    int id = api.pls_load(voice.sdk_voice(), lexicon.c_str());
    if (id < 0)
      throw std::runtime_error(lexicon + ": " + api.last_error_text());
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

// Speaks the input into the output; throws std::runtime_error on failure.
void say(const Options &o, std::string input) {
  speak::Voice voice(o.library, o.have_vox ? o.vox.c_str() : nullptr);
  voice.set("text_encoding", o.encoding);
  voice.set("input_type", o.ssml.empty() ? o.input_type : "application/ssml+xml");
  if (!o.ssml.empty())
    voice.set("base_uri", speak::file_uri(o.ssml));
  load_lexicons(voice, o.lexicons);
  const SdkApi &api = voice.api();
  std::string bytes = speak::blank_nul_characters(std::move(input), o.encoding);
  bytes.append(4, '\0'); // the end of the text, in any encoding
  SynthSession *session = api.session_create(voice.sdk_voice(), bytes.data(), -1.0f);
  if (session == nullptr)
    throw std::runtime_error(api.last_error_text());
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
      output.write(chunk->samples, static_cast<std::size_t>(chunk->sample_count));
    } catch (...) {
      api.chunk_free(chunk);
      throw;
    }
    written += chunk->sample_count;
    api.chunk_free(chunk);
  }
  print_warnings(api, session);
  if (api.last_error_code() != 0)
    throw std::runtime_error(api.last_error_text());
  output.finish();
  std::fflush(events);
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, o))
    return usage();
  if (o.help)
    return help();
  if (o.version) {
    std::printf("tavro-say (TAVRO) %s\n", TAVRO_VERSION);
    return 0;
  }
  std::string input = o.text;
  try {
    if (!o.ssml.empty())
      input = tools::read_file(o.ssml);
    else if (!o.have_text)
      input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    say(o, std::move(input));
  } catch (const std::exception &e) {
    // Paths, names and texts from the command line, the document or the
    // voice's files may hold anything.
    std::fprintf(stderr, "tavro-say: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
  return 0;
}

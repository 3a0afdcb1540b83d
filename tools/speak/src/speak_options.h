// The command line of tavro-speak (see tavro_speak.cpp for what each
// option does):
//
//   tavro-speak [-v VOICE] [-s -10..10] [-a 0..100] [--ssml|--markup] [-f FILE|-]
//               [--encoding NAME] (-w OUT.wav|-w -|--stdout) [--events]
//               [--schedule REQUESTS] [--] [TEXT...]
//   tavro-speak --voices
//   tavro-speak --help | -h | --version
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace speak {

struct SpeakOptions {
  std::string voice;
  std::int32_t rate = 0;
  bool haveRate = false;
  std::int32_t volume = 100;
  bool haveVolume = false;
  enum class Input { kText, kSsml, kMarkup } input = Input::kText;
  std::string file;
  std::string encoding; // of text without a byte order mark; empty: UTF-8
  std::string out;
  bool toStdout = false;
  bool events = false;
  bool voices = false;
  bool help = false;
  bool version = false;
  std::string schedule; // read when speaking starts
  std::string text;     // the TEXT arguments joined by blanks
  bool haveText = false;
};

// Reads the arguments (argv[0] excluded) into o; an error message for a
// wrong command line (o then holds what was read up to it). --voices
// stands alone: any other word or option with it is refused, named. With
// --help or --version the output options are not checked.
std::optional<std::string> parseSpeakOptions(const std::vector<std::string> &args, SpeakOptions &o);

} // namespace speak

// The command line of tavro-say (see main.cpp for what each option does):
//
//   tavro-say [--voice LIBRARY] [--vox FILE] [--encoding NAME] [--input-type TYPE]
//             [--replace-invalid] [--pls FILE]... [--ssml FILE] [--events]
//             --out FILE|- [--] [TEXT...]
//   tavro-say --help | -h | --version
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace speak {

struct SayOptions {
  std::string library; // the caller's default voice library before parsing
  std::string vox;
  bool have_vox = false; // an empty --vox is refused, not taken for the default
  std::string out;
  std::string encoding = "UTF-8";
  std::string input_type = "text/plain";
  std::string ssml;
  std::vector<std::string> lexicons;
  bool events = false;
  bool replace_invalid = false;
  bool help = false;
  bool version = false;
  std::string text; // the TEXT arguments joined by blanks
  bool have_text = false;
};

// Reads the arguments (argv[0] excluded) into o, whose library holds the
// default voice library; an error message for a wrong command line (o then
// holds what was read up to it). With --help or --version nothing else is
// checked.
std::optional<std::string> parseSayOptions(const std::vector<std::string> &args, SayOptions &o);

} // namespace speak

// Command lines of tavro-voicebuild: "VERB [--name VALUE | --no-cache | WORD]...".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace voicebuild {

struct Args {
  std::string verb;
  bool no_cache = false;
  std::map<std::string, std::string> values; // "--name VALUE" without the dashes
  std::vector<std::string> words;            // arguments that are not options
};

// Splits argv (argv[1] is the verb); throws BuildError for an option without
// a value.
Args parse_args(int argc, char **argv);

// The value of --name; throws BuildError when it is missing or empty.
std::string need(const Args &a, const std::string &name);

} // namespace voicebuild

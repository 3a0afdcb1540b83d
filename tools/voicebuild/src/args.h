// Command lines of tavro-voicebuild: "VERB [--name VALUE | --no-cache | WORD]...",
// each verb with the options and words its usage shows.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace voicebuild {

// A command line that cannot be run (exit status 2): the message names the
// word at fault.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Args {
  std::string verb;
  bool help = false; // --help (or -h) anywhere: nothing else is read
  bool no_cache = false;
  std::map<std::string, std::string> values; // "--name VALUE" without the dashes
  std::vector<std::string> words;            // arguments that are not options
};

// The usage of every verb, one line each (and a few more for long ones).
extern const char kUsage[];

// Splits argv (argv[1] is the verb). Throws UsageError for a missing or
// unknown verb, an option the verb does not take or one without its value,
// and a word where the verb takes none.
Args parse_args(int argc, char **argv);

// The value of --name; throws BuildError when it is missing or empty.
std::string need(const Args &a, const std::string &name);

} // namespace voicebuild

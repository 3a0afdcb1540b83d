// Fuzz target: tavro-say's command line, its arguments separated by NUL
// bytes in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "say_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty())
    args.push_back(current);
  speak::SayOptions o;
  o.library = "/usr/lib/voice.so";
  if (speak::parseSayOptions(args, o) || o.help || o.version)
    return 0;
  // An accepted command line to speak names an output and a voice, and
  // takes its document from one place.
  if (o.out.empty() || o.library.empty() || (!o.ssml.empty() && o.have_text))
    std::abort();
  return 0;
}

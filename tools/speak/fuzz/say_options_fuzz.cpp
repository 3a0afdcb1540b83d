// Fuzz target: tavro-say's command line, its arguments separated by NUL
// bytes in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/testsupport/fuzz_words.h"

#include "say_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> args = testsupport::nul_separated_words(data, size);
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

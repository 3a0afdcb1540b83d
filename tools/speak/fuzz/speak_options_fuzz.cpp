// Fuzz target: tavro-speak's command line, its arguments separated by NUL
// bytes in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/testsupport/fuzz_words.h"

#include "speak_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> args = testsupport::nul_separated_words(data, size);
  speak::SpeakOptions o;
  if (speak::parseSpeakOptions(args, o))
    return 0;
  // Whatever was accepted holds a rate and a volume in range.
  if (o.rate < -10 || o.rate > 10 || o.volume < 0 || o.volume > 100)
    std::abort();
  // --voices is taken alone (help aside).
  if (o.voices && !o.help)
    for (const std::string &a : args)
      if (a != "--voices")
        std::abort();
  if (o.voices || o.help || o.version)
    return 0;
  // An accepted command line to speak has one output and one text source.
  if (o.out.empty() == !o.toStdout || (o.haveText && !o.file.empty()))
    std::abort();
  return 0;
}

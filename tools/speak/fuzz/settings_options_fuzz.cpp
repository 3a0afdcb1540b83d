// Fuzz target: tavro-settings' command line, its arguments separated by NUL
// bytes in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/testsupport/fuzz_words.h"

#include "tavro/speak/settings_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> args = testsupport::nul_separated_words(data, size);
  speak::SettingsOptions o;
  if (!speak::parseSettingsOptions(args, o) &&
      (o.ui.empty() || (o.voice.empty() && !args.empty() && args[0] == "-v")))
    std::abort(); // an accepted command line names a type, and a voice when -v came
  return 0;
}

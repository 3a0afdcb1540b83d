// Fuzz target: tavro-settings' command line, its arguments separated by NUL
// bytes in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/speak/settings_options.h"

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
  speak::SettingsOptions o;
  if (!speak::parseSettingsOptions(args, o) &&
      (o.ui.empty() || (o.voice.empty() && !args.empty() && args[0] == "-v")))
    std::abort(); // an accepted command line names a type, and a voice when -v came
  return 0;
}

// Fuzz target: tavro-voicebuild's command line. The input is the words of
// one command line after the program's name, separated by NUL bytes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "cmudict.h"
#include "tavro/testsupport/fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> words{"tavro-voicebuild"};
  for (std::string &word : testsupport::nul_separated_words(data, size))
    words.push_back(std::move(word));
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  try {
    voicebuild::Args a = voicebuild::parse_args(static_cast<int>(words.size()), argv.data());
    for (const auto &[name, value] : a.values)
      voicebuild::need(a, name);
  } catch (const voicebuild::UsageError &) {
  } catch (const voicebuild::BuildError &) {
  }
  return 0;
}

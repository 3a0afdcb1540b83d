// Fuzz target: tavro-voicebuild's command line. The input is the words of
// one command line after the program's name, separated by NUL bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "cmudict.h"
#include "tavro/testsupport/fuzz_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  testsupport::FuzzCommandLine line("tavro-voicebuild", data, size);
  try {
    voicebuild::Args a = voicebuild::parse_args(line.argc(), line.argv());
    for (const auto &[name, value] : a.values)
      voicebuild::need(a, name);
  } catch (const voicebuild::UsageError &) {
  } catch (const voicebuild::BuildError &) {
  }
  return 0;
}

// Fuzz target: tavro-reg's command line. The input is the words of one
// command line separated by NUL bytes; every key word and the value data
// go through their readers as well.
#include <cstdint>
#include <string>
#include <vector>

#include "tavro/testsupport/fuzz_words.h"

#include "../args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  testsupport::FuzzCommandLine line("tavro-reg", data, size);
  try {
    regtool::Args a = regtool::parse_args(line.argc(), line.argv());
    for (const std::string &p : a.positional) {
      regtool::KeyPath k;
      if (!regtool::parse_key_path(p, k))
        regtool::meant_as_key(p);
    }
    std::uint32_t type = 0;
    regtool::value_bytes(a.type, a.data, type);
  } catch (const regtool::UsageError &) {
  }
  return 0;
}

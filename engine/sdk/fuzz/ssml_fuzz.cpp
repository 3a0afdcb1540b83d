// Fuzz target: SSML documents through the reader in its three ways of
// reading, then the references of every text node.
#include "ssml_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ssmlfuzz::read_all_ways(data, size);
  return 0;
}

// Seed inputs of fuzz_container, written by the container packer's body
// builder: plaintext bodies of one and of several sections.
//
//   fuzz_container_seeds DIR
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tavro/tools/files.h"
#include "tavro/voicekeys/voicepack.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_container_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  try {
    tools::write_file(dir + "/lexicon.bin",
                      voicekeys::build_body({{"prm_lexicon", "#& encoding=UTF-8\ncolour color\n"}}));
    tools::write_file(dir + "/three.bin",
                      voicekeys::build_body({{"a", "x"}, {"sixteen_bytes_ab", "yz"}, {"empty", ""}}));
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "fuzz_container_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}

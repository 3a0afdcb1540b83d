// Seed inputs of fuzz_x11_setup: an X server's answers to the start of a
// connection: an acceptance with its data, a refusal with its reason, a
// request to authenticate, an acceptance cut short in its header, and one
// too short for its fixed part.
//
//   fuzz_x11_setup_seeds DIR
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tavro/tools/files.h"

namespace {

// The header: status, reason length (or unused), version 11.0, then the
// number of 4-byte units that follow; then that many bytes of filler.
std::string reply(unsigned char status, unsigned char reasonLength, unsigned char units) {
  std::string bytes = {
      static_cast<char>(status), static_cast<char>(reasonLength), 11, 0, 0, 0, static_cast<char>(units), 0};
  return bytes + std::string(4u * units, 'x');
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_x11_setup_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    tools::write_file(dir + "/accepted.bin", reply(1, 0, 16));
    tools::write_file(dir + "/refused.bin", reply(0, 13, 4));
    tools::write_file(dir + "/authenticate.bin", reply(2, 0, 2));
    tools::write_file(dir + "/cut_short.bin", reply(1, 0, 16).substr(0, 6));
    tools::write_file(dir + "/accepted_short.bin", reply(1, 0, 2));
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "fuzz_x11_setup_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}

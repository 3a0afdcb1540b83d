// Seed inputs of fuzz_riff, written by the tools' WAVE writer: a short mono
// file and an empty one.
//
//   fuzz_riff_seeds DIR
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tavro/voiceio/audio.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_riff_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  try {
    voiceio::write_wav(dir + "/short.wav", {16000, {0, 1200, -1200, 32767, -32768, 7}});
    voiceio::write_wav(dir + "/empty.wav", {22050, {}});
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "fuzz_riff_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}

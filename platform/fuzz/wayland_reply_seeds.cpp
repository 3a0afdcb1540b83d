// Seed inputs of fuzz_wayland_reply: a compositor's answers to the round
// trip (done then delete_id, delete_id then done), a refusal
// (wl_display.error) and an answer cut short.
//
//   fuzz_wayland_reply_seeds DIR
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/tools/files.h"

namespace {

void add(std::vector<std::uint32_t> &words, std::uint32_t object, std::uint32_t opcode,
         std::vector<std::uint32_t> args) {
  words.push_back(object);
  words.push_back(static_cast<std::uint32_t>(8 + 4 * args.size()) << 16 | opcode);
  words.insert(words.end(), args.begin(), args.end());
}

// The words' bytes, the last cut of them left out.
std::string bytes(const std::vector<std::uint32_t> &words, std::size_t cut = 0) {
  return std::string(reinterpret_cast<const char *>(words.data()), words.size() * 4 - cut);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_wayland_reply_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::uint32_t> doneFirst;
  add(doneFirst, 2, 0, {7});
  add(doneFirst, 1, 1, {2});
  std::vector<std::uint32_t> deleteFirst;
  add(deleteFirst, 1, 1, {2});
  add(deleteFirst, 2, 0, {7});
  std::vector<std::uint32_t> refused;
  add(refused, 1, 0, {1, 1, 3, 'n' | 'o' << 8});
  try {
    tools::write_file(dir + "/done_first.bin", bytes(doneFirst));
    tools::write_file(dir + "/delete_first.bin", bytes(deleteFirst));
    tools::write_file(dir + "/refused.bin", bytes(refused));
    tools::write_file(dir + "/cut_short.bin", bytes(deleteFirst, 6));
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "fuzz_wayland_reply_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}

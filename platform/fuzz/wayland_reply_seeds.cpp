// Seed inputs of fuzz_wayland_reply: a compositor's answers to the round
// trip (done then delete_id, delete_id then done), a refusal
// (wl_display.error) and an answer cut short.
//
//   fuzz_wayland_reply_seeds DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void add(std::vector<std::uint32_t> &words, std::uint32_t object, std::uint32_t opcode,
         std::vector<std::uint32_t> args) {
  words.push_back(object);
  words.push_back(static_cast<std::uint32_t>(8 + 4 * args.size()) << 16 | opcode);
  words.insert(words.end(), args.begin(), args.end());
}

bool write(const std::string &path, const std::vector<std::uint32_t> &words, std::size_t cut = 0) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  const std::size_t size = words.size() * 4 - cut;
  const bool written = std::fwrite(words.data(), 1, size, file) == size;
  return std::fclose(file) == 0 && written;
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
  bool ok = write(dir + "/done_first.bin", doneFirst) && write(dir + "/delete_first.bin", deleteFirst) &&
            write(dir + "/refused.bin", refused) && write(dir + "/cut_short.bin", deleteFirst, 6);
  if (!ok)
    std::fprintf(stderr, "fuzz_wayland_reply_seeds: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}

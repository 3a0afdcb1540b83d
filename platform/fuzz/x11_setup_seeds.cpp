// Seed inputs of fuzz_x11_setup: an X server's answers to the start of a
// connection: an acceptance with its data, a refusal with its reason, a
// request to authenticate, and an acceptance cut short in its header.
//
//   fuzz_x11_setup_seeds DIR
#include <cstdio>
#include <string>

namespace {

// The header: status, reason length (or unused), version 11.0, then the
// number of 4-byte units that follow; then that many bytes of filler.
std::string reply(unsigned char status, unsigned char reasonLength, unsigned char units) {
  std::string bytes = {
      static_cast<char>(status), static_cast<char>(reasonLength), 11, 0, 0, 0, static_cast<char>(units), 0};
  return bytes + std::string(4u * units, 'x');
}

bool write(const std::string &path, const std::string &bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_x11_setup_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = write(dir + "/accepted.bin", reply(1, 0, 16)) &&
                  write(dir + "/refused.bin", reply(0, 13, 4)) &&
                  write(dir + "/authenticate.bin", reply(2, 0, 2)) &&
                  write(dir + "/cut_short.bin", reply(1, 0, 16).substr(0, 6));
  if (!ok)
    std::fprintf(stderr, "fuzz_x11_setup_seeds: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}

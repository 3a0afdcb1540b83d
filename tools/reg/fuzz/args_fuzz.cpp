// Fuzz target: tavro-reg's command line. The input is the words of one
// command line separated by NUL bytes; every key word and the value data
// go through their readers as well.
#include <cstdint>
#include <string>
#include <vector>

#include "../args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> words{"tavro-reg"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  try {
    regtool::Args a = regtool::parse_args(static_cast<int>(words.size()), argv.data());
    for (const std::string &p : a.positional) {
      regtool::KeyPath k;
      regtool::parse_key_path(p, k);
    }
    std::uint32_t type = 0;
    regtool::value_bytes(a.type, a.data, type);
  } catch (const regtool::UsageError &) {
  }
  return 0;
}

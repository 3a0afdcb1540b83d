// The words of a command line as a fuzz target's input gives them: separated
// by NUL bytes, an empty word where two NULs meet or one ends the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> nul_separated_words(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> words;
  if (size == 0)
    return words;
  words.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  return words;
}

} // namespace testsupport

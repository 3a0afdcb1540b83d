// The words of a command line as a fuzz target's input gives them: separated
// by NUL bytes, an empty word where two NULs meet or one ends the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

// The input as a whole command line: the program's name, then its words,
// with an argv that points into them.
class FuzzCommandLine {
public:
  FuzzCommandLine(const char *program, const std::uint8_t *data, std::size_t size) : words_{program} {
    for (std::string &word : nul_separated_words(data, size))
      words_.push_back(std::move(word));
    for (std::string &w : words_)
      argv_.push_back(w.data());
    argv_.push_back(nullptr);
  }
  FuzzCommandLine(const FuzzCommandLine &) = delete;
  FuzzCommandLine &operator=(const FuzzCommandLine &) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  char **argv() { return argv_.data(); }

private:
  std::vector<std::string> words_;
  std::vector<char *> argv_;
};

} // namespace testsupport

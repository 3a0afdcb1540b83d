// Blank-separated words, for tests that write phone sequences and word lists
// as one line of text, and the lines of a program's output (standard library
// only).
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// "a b c" as {"a", "b", "c"}; any run of white space separates.
inline std::vector<std::string> split(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

// {"a", "b"} as "a b".
inline std::string join(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &w : words)
    out += (out.empty() ? "" : " ") + w;
  return out;
}

// The lines of a text, without their line feeds; a last line without one
// counts.
inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

} // namespace testsupport

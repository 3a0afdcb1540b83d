// Blank-separated words, for tests that write phone sequences and word lists
// as one line of text (standard library only).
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

} // namespace testsupport

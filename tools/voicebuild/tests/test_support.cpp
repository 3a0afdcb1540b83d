// Helpers shared by the voice build's tests.
#include "test_support.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace voicebuild_test {

TempDir::TempDir() {
  // mkdtemp overwrites the trailing XXXXXX in place, so it gets the string's writable buffer,
  // which afterwards holds the made path.
  std::string pattern = (std::filesystem::temp_directory_path() / "voicebuild-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> split(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  // Reading with >> skips any run of whitespace, so extra spaces give no empty entries.
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

std::string join(const std::vector<std::string> &phones) {
  std::string out;
  for (const std::string &p : phones)
    out += (out.empty() ? "" : " ") + p;
  return out;
}

} // namespace voicebuild_test

// Helpers shared by the voice build's tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace voicebuild_test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// "a b c" as {"a", "b", "c"}.
std::vector<std::string> split(const std::string &text);

// {"a", "b"} as "a b".
std::string join(const std::vector<std::string> &phones);

} // namespace voicebuild_test

// A folder of another user's own (user nobody) beside root's, with files
// that user wrote: for the tests of code root must never run.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"

namespace attacker {

// As root only. The folder lies in a fresh folder open to all, as /tmp is.
class Folder {
public:
  Folder() { ::chmod(top_.path().c_str(), 01777); }

  // Whether other users can reach a folder made in the temporary folder
  // (they cannot below a private TMPDIR).
  static bool possible() {
    return testsupport::others_can_reach(std::filesystem::temp_directory_path() / "attacker");
  }

  std::string path() const { return top_.file("attacker"); }
  std::string file(const std::string &name) const { return path() + "/" + name; }

  // Makes the folder as nobody; false when that cannot be done.
  bool make() const {
    if (!testsupport::others_can_reach(top_.path()))
      return false;
    std::string folder = path();
    return testsupport::run_as_nobody([&] { return ::mkdir(folder.c_str(), 0755) == 0; });
  }

  // Writes bytes to name in the folder as nobody, mode 0755 (as a library
  // is); false when that cannot be done.
  bool put(const std::string &name, const std::string &bytes) const {
    std::string target = file(name);
    return testsupport::run_as_nobody([&] {
      testsupport::write_file(target, bytes);
      return ::chmod(target.c_str(), 0755) == 0;
    });
  }

private:
  testsupport::TempDir top_;
};

} // namespace attacker

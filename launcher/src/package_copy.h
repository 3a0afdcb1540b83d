// A package copied into a fresh folder that only root can reach, below the
// work folder, so that the file verified is the file that runs and nobody
// can change it in between. The copy is named as the package and removed
// with its folder when the object goes.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

class PackageCopy {
public:
  PackageCopy() = default;
  ~PackageCopy();
  PackageCopy(const PackageCopy &) = delete;
  PackageCopy &operator=(const PackageCopy &) = delete;

  // Copies the package at packagePath (an absolute path; a final symbolic
  // link, a pipe, a device or a folder is refused without blocking) into a
  // fresh folder of mode 0700 below the work folder (its checked
  // descriptor and its path). False with the reason.
  bool make(const std::string &packagePath, int workFolder, const std::string &workFolderPath,
            std::string &reason);

  // The copy's path and its folder's.
  const std::string &path() const { return path_; }
  const std::string &folder() const { return folder_; }

  // Cuts the copy to its payload (the signature and trailer go), makes it
  // runnable by root alone and closes it, as a file open for writing cannot
  // be run. False with the reason.
  bool keepPayloadOnly(std::string &reason);

private:
  void remove();

  int workFolder_ = -1;
  int folderFd_ = -1;
  int fileFd_ = -1;
  std::string folderName_;
  std::string fileName_;
  std::string folder_;
  std::string path_;
};

} // namespace launcher

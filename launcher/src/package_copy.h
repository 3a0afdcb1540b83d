// A package copied into a fresh folder that only root can reach, below the
// work folder, so that the file verified is the file that runs and nobody
// can change it in between. The copy is named as the package and removed
// with its folder when the object goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tavro/platform/unique_fd.h"

namespace launcher {

// Room the work folder's file system keeps free beside a copy.
constexpr std::uint64_t kCopyFreeSpaceMargin = 64ull << 20;

// The largest signature block read before a package is copied (a maker's
// signature takes a few KiB); a trailer that declares a longer one is
// refused before the block is read.
constexpr std::uint64_t kSignatureBlockCap = 1ull << 20;

// Decides from a package's signature block alone whether the package may be
// copied; false with the reason.
using SignatureBlockCheck = std::function<bool(std::string_view signatureBlock, std::string &reason)>;

// Why a package of payloadSize and signatureSize bytes (as its trailer
// declares them) is not copied into a file system with available bytes
// free; "" when it may be. Either part may have at most 2 GiB - 1 bytes,
// what the signature check reads, and the whole package must leave
// kCopyFreeSpaceMargin free (the refusal names the package's size, that
// reserve and the free space).
std::string copyRefusal(std::uint64_t payloadSize, std::uint64_t signatureSize, std::uint64_t available);

// Removes the copies (folders named "run-" and 16 hexadecimal digits)
// that a launcher killed while it ran left in the work folder (its checked
// descriptor and its path); anything else there stays.
void removeLeftCopies(int workFolder, const std::string &workFolderPath);

class PackageCopy {
public:
  PackageCopy() = default;
  ~PackageCopy();
  PackageCopy(const PackageCopy &) = delete;
  PackageCopy &operator=(const PackageCopy &) = delete;

  // Copies the package at packagePath (an absolute path; a final symbolic
  // link, a pipe, a device or a folder is refused without blocking) into a
  // fresh folder of mode 0700 below the work folder (its checked
  // descriptor and its path). Before anything is written, the trailer is
  // read: a package without one, or whose parts are larger than
  // copyRefusal allows or whose signature block is larger than
  // kSignatureBlockCap, is refused; then the signature block is read from
  // the open package and handed to admit, and a package it refuses is not
  // copied. No more than the size the package had when it was opened is
  // copied. False with the reason.
  bool make(const std::string &packagePath, int workFolder, const std::string &workFolderPath,
            const SignatureBlockCheck &admit, std::string &reason);

  // The copy's path and its folder's.
  const std::string &path() const { return path_; }
  const std::string &folder() const { return folder_; }

  // Cuts the copy to its payload (the signature and trailer go), makes it
  // runnable by root alone and closes it, as a file open for writing cannot
  // be run. False with the reason.
  bool keepPayloadOnly(std::string &reason);

private:
  bool makeFolder(int workFolder, const std::string &workFolderPath, std::string &reason);
  bool makeFile(const std::string &name, std::string &reason);
  void remove();

  int workFolder_ = -1;
  platform::UniqueFd folderFd_;
  platform::UniqueFd fileFd_;
  std::string folderName_;
  std::string fileName_;
  std::string folder_;
  std::string path_;
};

} // namespace launcher

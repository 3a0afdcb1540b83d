// Root-only copies of packages.
#include "package_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reports.h"
#include "tavro/launcher/package_format.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"

namespace launcher {
namespace {

std::string randomName() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      break;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = "run-";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name;
}

bool writeAll(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

PackageCopy::~PackageCopy() { remove(); }

bool PackageCopy::make(const std::string &packagePath, int workFolder, const std::string &workFolderPath,
                       std::string &reason) {
  if (packagePath.empty() || packagePath[0] != '/') {
    reason = "the package's path is not absolute";
    return false;
  }
  std::string name = packagePath.substr(packagePath.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") {
    reason = "the package's path names no file";
    return false;
  }
  platform::File *source = platform::file_open_outside(packagePath.c_str(), platform::kFileRead,
                                                       platform::FileCreation::kOpenExisting);
  if (source == nullptr) {
    std::uint32_t error = platform::get_last_error();
    struct stat st {};
    if (::lstat(packagePath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      reason = "the package is a symbolic link";
    else if (::lstat(packagePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      reason = "the package is not a regular file";
    else
      reason = "the package cannot be opened: " + systemReason(error);
    return false;
  }
  struct Closer {
    platform::File *file;
    ~Closer() { platform::file_close(file); }
  } closer{source};

  // A fresh folder, made and checked through the work folder's descriptor.
  workFolder_ = workFolder;
  for (int attempt = 0; attempt < 16 && folderName_.empty(); ++attempt) {
    std::string candidate = randomName();
    if (::mkdirat(workFolder, candidate.c_str(), 0700) == 0)
      folderName_ = candidate;
    else if (errno != EEXIST)
      break;
  }
  if (folderName_.empty()) {
    reason = "no folder can be made in the work folder: " + systemReason(platform::error_from_errno(errno));
    return false;
  }
  folder_ = workFolderPath + "/" + folderName_;
  folderFd_ = ::openat(workFolder, folderName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (folderFd_ < 0 || ::fchmod(folderFd_, 0700) != 0 || ::fstat(folderFd_, &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    reason = "the copy's folder " + folder_ + " is not a folder of mode 0700 owned by root";
    return false;
  }

  fileName_ = name;
  path_ = folder_ + "/" + fileName_;
  fileFd_ = ::openat(folderFd_, fileName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fileFd_ < 0) {
    reason = "the copy cannot be made: " + systemReason(platform::error_from_errno(errno));
    fileName_.clear();
    return false;
  }
  char buffer[65536];
  while (true) {
    std::int64_t n = platform::file_read(source, buffer, sizeof buffer);
    if (n < 0) {
      reason = "the package cannot be read: " + systemReason(platform::get_last_error());
      return false;
    }
    if (n == 0)
      break;
    if (!writeAll(fileFd_, buffer, static_cast<std::size_t>(n))) {
      reason = "the copy cannot be written: " + systemReason(platform::error_from_errno(errno));
      return false;
    }
  }
  return true;
}

bool PackageCopy::keepPayloadOnly(std::string &reason) {
  struct stat st {};
  char end[kPackageTrailerSize];
  std::uint64_t payloadSize = 0;
  if (fileFd_ < 0 || ::fstat(fileFd_, &st) != 0 || st.st_size < static_cast<off_t>(sizeof end) ||
      ::pread(fileFd_, end, sizeof end, st.st_size - static_cast<off_t>(sizeof end)) !=
          static_cast<ssize_t>(sizeof end) ||
      readPackageTrailer(std::string_view(end, sizeof end), static_cast<std::uint64_t>(st.st_size),
                         payloadSize) != PackageLayout::kSigned) {
    reason = "the copy's signature cannot be taken off";
    return false;
  }
  bool cut = ::ftruncate(fileFd_, static_cast<off_t>(payloadSize)) == 0 && ::fchmod(fileFd_, 0700) == 0;
  int e = errno;
  if (::close(fileFd_) != 0 && cut) {
    cut = false;
    e = errno;
  }
  fileFd_ = -1;
  if (!cut)
    reason = "the copy cannot be made runnable: " + systemReason(platform::error_from_errno(e));
  return cut;
}

void PackageCopy::remove() {
  if (fileFd_ >= 0)
    ::close(fileFd_);
  fileFd_ = -1;
  if (folderFd_ >= 0) {
    if (!fileName_.empty())
      ::unlinkat(folderFd_, fileName_.c_str(), 0);
    ::close(folderFd_);
    folderFd_ = -1;
  }
  if (!folderName_.empty() && ::unlinkat(workFolder_, folderName_.c_str(), AT_REMOVEDIR) != 0) {
    // The package left files of its own there; nobody but root can have
    // put a link in, and remove_all follows none.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  folderName_.clear();
}

} // namespace launcher

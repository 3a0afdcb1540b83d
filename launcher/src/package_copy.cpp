// Root-only copies of packages.
#include "package_copy.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "reports.h"
#include "tavro/launcher/package_format.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/platform/write_all.h"

namespace launcher {
namespace {

constexpr const char *kCopyFolderPrefix = "run-";
constexpr std::size_t kCopyFolderHexDigits = 16;

bool isCopyFolderName(std::string_view name) {
  std::string_view prefix = kCopyFolderPrefix;
  if (name.size() != prefix.size() + kCopyFolderHexDigits || !name.starts_with(prefix))
    return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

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
  std::string name = kCopyFolderPrefix;
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name;
}

// The bytes free to an unprivileged writer on the folder's file system (a
// copy must not eat the part kept for root); false when it cannot be told.
bool freeSpace(int folder, std::uint64_t &available) {
  struct statvfs st {};
  if (::fstatvfs(folder, &st) != 0)
    return false;
  available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

// The package as it was opened: its file, its size then, its trailer and
// the payload's size the trailer declares.
struct Source {
  platform::File *file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t payloadSize = 0;
  char trailer[kPackageTrailerSize] = {};

  Source() = default;
  ~Source() {
    if (file != nullptr)
      platform::file_close(file);
  }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;

  std::uint64_t signatureSize() const { return size - kPackageTrailerSize - payloadSize; }
};

// The file name of an absolute package path.
bool packageFileName(const std::string &packagePath, std::string &name, std::string &reason) {
  if (packagePath.empty() || packagePath[0] != '/') {
    reason = "the package's path is not absolute";
    return false;
  }
  name = packagePath.substr(packagePath.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") {
    reason = "the package's path names no file";
    return false;
  }
  return true;
}

// Opens the package as a regular file, neither following a final link nor
// blocking.
bool openPackage(const std::string &packagePath, Source &source, std::string &reason) {
  source.file = platform::file_open_outside(packagePath.c_str(), platform::kFileRead,
                                            platform::FileCreation::kOpenExisting);
  if (source.file != nullptr)
    return true;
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

// The package's size now, its trailer and the sizes the trailer declares.
bool readTrailer(Source &source, std::string &reason) {
  constexpr auto trailerSize = static_cast<std::int64_t>(kPackageTrailerSize);
  std::int64_t size = platform::file_size(source.file);
  if (size < 0 ||
      (size >= trailerSize && platform::file_read_at(source.file, size - trailerSize, source.trailer,
                                                     kPackageTrailerSize) != trailerSize)) {
    reason = "the package cannot be read: " + systemReason(platform::get_last_error());
    return false;
  }
  source.size = static_cast<std::uint64_t>(size);
  PackageLayout layout =
      readPackageTrailer(std::string_view(source.trailer, size < trailerSize ? 0 : kPackageTrailerSize),
                         source.size, source.payloadSize);
  if (layout != PackageLayout::kSigned) {
    reason = packageLayoutText(layout);
    return false;
  }
  return true;
}

// Whether the declared parts may be checked and the whole package fits in
// the work folder's file system.
bool checkRoom(int workFolder, const Source &source, std::string &reason) {
  std::uint64_t available = 0;
  if (!freeSpace(workFolder, available)) {
    reason =
        "the work folder's free space cannot be learnt: " + systemReason(platform::error_from_errno(errno));
    return false;
  }
  reason = copyRefusal(source.payloadSize, source.signatureSize(), available);
  return reason.empty();
}

// The signature block from the open package; one the trailer declares
// longer than kSignatureBlockCap is refused unread.
bool readSignatureBlock(const Source &source, std::string &block, std::string &reason) {
  if (source.signatureSize() > kSignatureBlockCap) {
    reason = "the signature is larger than 1 MiB, the most a package's signature may have";
    return false;
  }
  block.resize(static_cast<std::size_t>(source.signatureSize()));
  std::int64_t n = platform::file_read_at(source.file, static_cast<std::int64_t>(source.payloadSize),
                                          block.data(), block.size());
  if (n < 0) {
    reason = "the package cannot be read: " + systemReason(platform::get_last_error());
    return false;
  }
  if (static_cast<std::size_t>(n) != block.size()) {
    reason = "the package changed while it was checked";
    return false;
  }
  return true;
}

// Copies the package from its start, up to the size its trailer was read
// at, into the descriptor: a package that grows meanwhile costs no more,
// and one that shrinks is refused.
bool copyBytes(Source &source, int copy, std::string &reason) {
  char buffer[65536];
  for (std::uint64_t done = 0; done < source.size;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, source.size - done));
    std::int64_t n = platform::file_read(source.file, buffer, want);
    if (n < 0) {
      reason = "the package cannot be read: " + systemReason(platform::get_last_error());
      return false;
    }
    if (n == 0) {
      reason = "the package changed while it was copied";
      return false;
    }
    if (int e = platform::write_all(copy, buffer, static_cast<std::size_t>(n)); e != 0) {
      reason = "the copy cannot be written: " + systemReason(platform::error_from_errno(e));
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Whether the copy ends with the trailer that was read before it was made.
bool copiedTrailerMatches(const Source &source, int copy, std::string &reason) {
  char copied[kPackageTrailerSize] = {};
  if (::pread(copy, copied, sizeof copied, static_cast<off_t>(source.size - sizeof copied)) !=
          static_cast<ssize_t>(sizeof copied) ||
      std::string_view(copied, sizeof copied) != std::string_view(source.trailer, sizeof source.trailer)) {
    reason = "the package changed while it was copied";
    return false;
  }
  return true;
}

} // namespace

std::string copyRefusal(std::uint64_t payloadSize, std::uint64_t signatureSize, std::uint64_t available) {
  if (payloadSize > kPackageMaxPart)
    return "the payload is larger than 2 GiB, which cannot be checked";
  if (signatureSize > kPackageMaxPart)
    return "the signature is larger than 2 GiB, which cannot be checked";
  std::uint64_t whole = payloadSize + signatureSize + kPackageTrailerSize;
  if (available < kCopyFreeSpaceMargin || whole > available - kCopyFreeSpaceMargin)
    return "the package (" + std::to_string(whole) + " bytes) and the reserve of " +
           std::to_string(kCopyFreeSpaceMargin) + " bytes do not fit in the work folder's free space (" +
           std::to_string(available) + " bytes)";
  return "";
}

void removeLeftCopies(int workFolder, const std::string &workFolderPath) {
  platform::UniqueFd listed(::openat(workFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed)
    return;
  DIR *entries = ::fdopendir(listed.get());
  if (entries == nullptr)
    return;
  listed.release(); // the listing closes it
  std::vector<std::string> left;
  while (dirent *entry = ::readdir(entries))
    if (isCopyFolderName(entry->d_name))
      left.emplace_back(entry->d_name);
  ::closedir(entries);
  // Only root can reach the work folder, so nobody can put a link in on
  // the way; remove_all follows none.
  for (const std::string &name : left) {
    std::error_code ignored;
    std::filesystem::remove_all(workFolderPath + "/" + name, ignored);
  }
}

PackageCopy::~PackageCopy() { remove(); }

bool PackageCopy::make(const std::string &packagePath, int workFolder, const std::string &workFolderPath,
                       const SignatureBlockCheck &admit, std::string &reason) {
  Source source;
  std::string name;
  std::string signatureBlock;
  return packageFileName(packagePath, name, reason) && openPackage(packagePath, source, reason) &&
         readTrailer(source, reason) && checkRoom(workFolder, source, reason) &&
         readSignatureBlock(source, signatureBlock, reason) && admit(signatureBlock, reason) &&
         makeFolder(workFolder, workFolderPath, reason) && makeFile(name, reason) &&
         copyBytes(source, fileFd_.get(), reason) && copiedTrailerMatches(source, fileFd_.get(), reason);
}

// A fresh folder, made and checked through the work folder's descriptor.
bool PackageCopy::makeFolder(int workFolder, const std::string &workFolderPath, std::string &reason) {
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
  folderFd_.reset(::openat(workFolder, folderName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folderFd_ || ::fchmod(folderFd_.get(), 0700) != 0 || ::fstat(folderFd_.get(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    reason = "the copy's folder " + folder_ + " is not a folder of mode 0700 owned by root";
    return false;
  }
  return true;
}

// The copy's file, named as the package, in the fresh folder.
bool PackageCopy::makeFile(const std::string &name, std::string &reason) {
  fileName_ = name;
  path_ = folder_ + "/" + fileName_;
  fileFd_.reset(
      ::openat(folderFd_.get(), fileName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fileFd_) {
    reason = "the copy cannot be made: " + systemReason(platform::error_from_errno(errno));
    fileName_.clear();
    return false;
  }
  return true;
}

bool PackageCopy::keepPayloadOnly(std::string &reason) {
  struct stat st {};
  char end[kPackageTrailerSize];
  std::uint64_t payloadSize = 0;
  if (!fileFd_ || ::fstat(fileFd_.get(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof end) ||
      ::pread(fileFd_.get(), end, sizeof end, st.st_size - static_cast<off_t>(sizeof end)) !=
          static_cast<ssize_t>(sizeof end) ||
      readPackageTrailer(std::string_view(end, sizeof end), static_cast<std::uint64_t>(st.st_size),
                         payloadSize) != PackageLayout::kSigned) {
    reason = "the copy's signature cannot be taken off";
    return false;
  }
  bool cut =
      ::ftruncate(fileFd_.get(), static_cast<off_t>(payloadSize)) == 0 && ::fchmod(fileFd_.get(), 0700) == 0;
  int e = errno;
  // The close's own result counts: the copy must be whole before it runs.
  if (::close(fileFd_.release()) != 0 && cut) {
    cut = false;
    e = errno;
  }
  if (!cut)
    reason = "the copy cannot be made runnable: " + systemReason(platform::error_from_errno(e));
  return cut;
}

void PackageCopy::remove() {
  fileFd_.reset();
  if (folderFd_) {
    if (!fileName_.empty())
      ::unlinkat(folderFd_.get(), fileName_.c_str(), 0);
    folderFd_.reset();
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

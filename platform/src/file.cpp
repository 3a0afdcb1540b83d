// Files on POSIX descriptors behind handle objects.
#include "tavro/platform/file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/platform/write_all.h"

#include "file_testing.h"
#include "regular_file.h"
#include "staged_list.h"
#include "tavro/platform/staged.h"

namespace platform {

struct File {
  int fd;
  bool owned;
};

namespace {

File g_stdin{0, false};
File g_stdout{1, false};

bool fail_errno() {
  set_last_error_from_errno();
  return false;
}

// A handle owning fd, or null with the last-error word set (to error when
// fd is -1, and fd closed when no handle can be made).
File *file_of(UniqueFd fd, std::uint32_t error) {
  if (!fd) {
    set_last_error(error);
    return nullptr;
  }
  File *f = new (std::nothrow) File{fd.get(), true};
  if (f == nullptr) {
    set_last_error(kErrorNotEnoughMemory);
    return nullptr;
  }
  fd.release();
  return f;
}

std::int64_t mtime_of(const struct stat &st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

} // namespace

File *file_open(const char *path, unsigned access, FileCreation creation) noexcept {
  if (path == nullptr || access == 0) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  int flags = O_CLOEXEC;
  if ((access & kFileRead) && (access & kFileWrite))
    flags |= O_RDWR;
  else if (access & kFileWrite)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  switch (creation) {
  case FileCreation::kOpenExisting:
    break;
  case FileCreation::kOpenAlways:
    flags |= O_CREAT;
    break;
  case FileCreation::kCreateAlways:
    flags |= O_CREAT | O_TRUNC;
    break;
  case FileCreation::kCreateNew:
    flags |= O_CREAT | O_EXCL;
    break;
  case FileCreation::kTruncateExisting:
    flags |= O_TRUNC;
    break;
  }
  UniqueFd fd(::open(path, flags, 0666));
  if (!fd) {
    // A missing folder on the way is "path not found", as callers expect.
    if (errno == ENOENT && (flags & O_CREAT)) {
      set_last_error(kErrorPathNotFound);
      return nullptr;
    }
    set_last_error_from_errno();
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    set_last_error(kErrorAccessDenied);
    return nullptr;
  }
  return file_of(std::move(fd), 0);
}

File *file_stdin() noexcept { return &g_stdin; }
File *file_stdout() noexcept { return &g_stdout; }

std::int64_t file_read(File *f, void *buffer, std::size_t n) noexcept {
  if (f == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return -1;
  }
  // One read, as pipes deliver what they have; regular files fill the buffer.
  for (;;) {
    ssize_t r = ::read(f->fd, buffer, n);
    if (r >= 0)
      return static_cast<std::int64_t>(r);
    if (errno != EINTR) {
      fail_errno();
      return -1;
    }
  }
}

std::int64_t file_read_at(File *f, std::int64_t position, void *buffer, std::size_t n) noexcept {
  if (f == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return -1;
  }
  if (position < 0) {
    set_last_error(kErrorInvalidParameter);
    return -1;
  }
  // Continued after short and interrupted reads; a read of nothing is the
  // end of the file.
  auto *p = static_cast<char *>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(f->fd, p + done, n - done, static_cast<off_t>(position) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0) {
      fail_errno();
      return -1;
    }
    if (r == 0)
      break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t file_write(File *f, const void *buffer, std::size_t n) noexcept {
  if (f == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return -1;
  }
  if (int e = write_all(f->fd, buffer, n); e != 0) {
    set_last_error(error_from_errno(e));
    return -1;
  }
  return static_cast<std::int64_t>(n);
}

std::int64_t file_seek(File *f, std::int64_t offset, SeekFrom from) noexcept {
  if (f == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return -1;
  }
  int whence = from == SeekFrom::kBegin ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(f->fd, static_cast<off_t>(offset), whence);
  if (r < 0) {
    fail_errno();
    return -1;
  }
  return static_cast<std::int64_t>(r);
}

std::int64_t file_size(File *f) noexcept {
  if (f == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return -1;
  }
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) {
    fail_errno();
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size);
}

bool file_close(File *f) noexcept {
  if (f == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  if (!f->owned)
    return true;
  int r = ::close(f->fd);
  int e = errno;
  delete f;
  if (r != 0) {
    errno = e;
    return fail_errno();
  }
  return true;
}

int file_detach(File *f) noexcept {
  if (f == nullptr || !f->owned) {
    set_last_error(kErrorInvalidHandle);
    return -1;
  }
  int fd = f->fd;
  delete f;
  return fd;
}

bool file_truncate(File *f, std::int64_t n) noexcept {
  if (f == nullptr || n < 0) {
    set_last_error(f == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
    return false;
  }
  while (::ftruncate(f->fd, static_cast<off_t>(n)) != 0) {
    if (errno != EINTR)
      return fail_errno();
  }
  return true;
}

bool file_remove(const char *path) noexcept {
  if (path == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  struct stat st {};
  if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  return ::unlink(path) == 0 || fail_errno();
}

std::int64_t file_map_granularity() noexcept {
  static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  return page;
}

const void *file_map_read(File *f, std::int64_t offset, std::size_t n) noexcept {
  if (f == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  std::int64_t size = file_size(f);
  if (size < 0)
    return nullptr;
  // Pages past the end of the file would fault on access: refuse them here.
  if (n == 0 || offset < 0 || offset % file_map_granularity() != 0 || offset > size ||
      n > static_cast<std::uint64_t>(size - offset)) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  void *p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, f->fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    fail_errno();
    return nullptr;
  }
  return p;
}

bool file_unmap(const void *base, std::size_t n) noexcept {
  if (base == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  return ::munmap(const_cast<void *>(base), n) == 0 || fail_errno();
}

std::int64_t path_mtime(const char *path) noexcept {
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0)
    return -1;
  return mtime_of(st);
}

bool path_is_file(const char *path) noexcept {
  struct stat st {};
  return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

PathKind path_kind(const char *path) noexcept {
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0)
    return PathKind::kMissing;
  if (S_ISREG(st.st_mode))
    return PathKind::kFile;
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

namespace {

std::uint32_t kind_error(mode_t mode) { return S_ISDIR(mode) ? kErrorAccessDenied : kErrorBadFormat; }

} // namespace

int open_regular_fd(const char *path, std::uint32_t *error) noexcept {
  struct stat st {};
  if (path == nullptr) {
    *error = kErrorInvalidParameter;
    return -1;
  }
  if (::stat(path, &st) != 0) {
    *error = error_from_errno(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = kind_error(st.st_mode);
    return -1;
  }
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    *error = error_from_errno(errno);
    return -1;
  }
  if (::fstat(fd.get(), &st) != 0) {
    *error = error_from_errno(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = kind_error(st.st_mode);
    return -1;
  }
  // Regular files ignore the flag; cleared so that the descriptor behaves
  // like any other.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

File *file_open_regular(const char *path) noexcept {
  std::uint32_t error = 0;
  UniqueFd fd(open_regular_fd(path, &error));
  return file_of(std::move(fd), error);
}

namespace {

bool creates(FileCreation c) {
  return c != FileCreation::kOpenExisting && c != FileCreation::kTruncateExisting;
}

bool truncates(FileCreation c) {
  return c == FileCreation::kCreateAlways || c == FileCreation::kTruncateExisting;
}

// What an entry of this mode is, for messages.
const char *kind_text(mode_t mode) {
  if (S_ISDIR(mode))
    return "is a folder";
  if (S_ISLNK(mode))
    return "is a symbolic link";
  if (S_ISFIFO(mode))
    return "is a named pipe";
  if (S_ISCHR(mode))
    return "is a character device";
  if (S_ISBLK(mode))
    return "is a block device";
  if (S_ISSOCK(mode))
    return "is a socket";
  return "is not a regular file";
}

// Puts text in *why when why is given.
void tell(std::string *why, const char *text) noexcept {
  if (why == nullptr)
    return;
  try {
    *why = text;
  } catch (...) {
  }
}

// Sets *error to code and tells why; -1.
int refused(std::uint32_t *error, std::string *why, std::uint32_t code, const char *text) noexcept {
  *error = code;
  tell(why, text);
  return -1;
}

// refused with the system error number e and its text.
int refused_errno(std::uint32_t *error, std::string *why, int e) noexcept {
  return refused(error, why, error_from_errno(e), std::strerror(e));
}

// The folder part of path opened as an O_PATH descriptor. Without nofollow
// links in it are followed; with it every part is opened from the one
// before without following one. -1 with *error (and *why when given) set.
int open_folder(const std::string &folder, bool absolute, bool nofollow, std::uint32_t *error,
                std::string *why) {
  constexpr const char *kMissing = "a folder on its path is missing";
  if (!nofollow) {
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return errno == ENOENT || errno == ENOTDIR ? refused(error, why, kErrorPathNotFound, kMissing)
                                                 : refused_errno(error, why, errno);
    return fd;
  }
  UniqueFd dir(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir)
    return refused_errno(error, why, errno);
  std::size_t start = 0;
  while (start < folder.size()) {
    std::size_t slash = folder.find('/', start);
    std::string part = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? folder.size() : slash + 1;
    if (part.empty() || part == ".")
      continue;
    struct stat st {};
    if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT || errno == ENOTDIR ? refused(error, why, kErrorPathNotFound, kMissing)
                                                 : refused_errno(error, why, errno);
    if (S_ISLNK(st.st_mode))
      return refused(error, why, kErrorAccessDenied, "a folder on its path is a symbolic link");
    int next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0)
      return errno == ENOTDIR || errno == ELOOP
                 ? refused(error, why, kErrorAccessDenied, "a part of its path is not a folder")
                 : refused_errno(error, why, errno);
    dir.reset(next);
  }
  return dir.release();
}

// A path a caller names, taken apart as the writers take it: the folder
// ("." when the path has none) and the name in it.
void split_path(std::string_view whole, std::string &folder, std::string &name) {
  std::size_t slash = whole.rfind('/');
  folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(whole.substr(0, slash));
  name = std::string(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
}

// Whether a name can only be a folder's (empty, after a trailing "/", or
// "." or ".."): no file is written under it.
bool names_no_file(const std::string &name) { return name.empty() || name == "." || name == ".."; }

// Whether two names in two open folders are one target: the same name in
// one folder (device and inode), however each folder was reached. Two
// names of one file (hard links) are two targets.
bool same_target(int dir_a, const std::string &name_a, int dir_b, const std::string &name_b) {
  struct stat a {};
  struct stat b {};
  return name_a == name_b && ::fstat(dir_a, &a) == 0 && ::fstat(dir_b, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// What a path whose name can only be a folder's (empty, after a trailing
// "/", or "." or "..") stands for, in the writer's words: a folder, another
// entry, or nothing; code gets the error.
const char *folder_only(std::string_view path, std::uint32_t &code) {
  std::string bare(path);
  while (bare.size() > 1 && bare.back() == '/')
    bare.pop_back();
  struct stat st {};
  if (::stat(bare.c_str(), &st) != 0) {
    code = errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : error_from_errno(errno);
    return code == kErrorPathNotFound ? "a folder on its path is missing" : std::strerror(errno);
  }
  code = S_ISDIR(st.st_mode) ? kErrorAccessDenied : kErrorPathNotFound;
  return S_ISDIR(st.st_mode) ? "is a folder" : "is not a folder";
}

// Root writes only into its own folders that nobody else may write, and
// only its own files: anyone else could put a link or another file there.
bool root_may_write(const struct stat &st, bool folder) {
  if (st.st_uid != ::geteuid())
    return false;
  return !folder || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

int open_outside_fd(const char *path, unsigned access, FileCreation creation, unsigned mode,
                    std::uint32_t *error, std::string *why) noexcept {
  if (path == nullptr || path[0] == 0 || access == 0 ||
      (access & ~(kFileRead | kFileWrite | kFileAppend)) != 0)
    return refused(error, why, kErrorInvalidParameter, "is not a path to open");
  try {
    bool writing = (access & (kFileWrite | kFileAppend)) != 0 || creation != FileCreation::kOpenExisting;
    bool as_root = writing && ::geteuid() == 0;
    std::string_view whole(path);
    std::string folder;
    std::string name;
    split_path(whole, folder, name);
    if (names_no_file(name)) {
      std::uint32_t code = 0;
      const char *text = folder_only(whole, code);
      return refused(error, why, code, text);
    }
    UniqueFd dir(open_folder(folder, path[0] == '/', writing, error, why));
    if (!dir)
      return -1;
    struct stat st {};
    if (as_root && (::fstat(dir.get(), &st) != 0 || !root_may_write(st, true)))
      return refused(error, why, kErrorAccessDenied, "its folder is another user's or open to others");
    bool exists = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
      return refused_errno(error, why, errno);
    if (exists && !S_ISREG(st.st_mode)) // a link, folder, pipe, socket or device
      return refused(error, why, kErrorAccessDenied, kind_text(st.st_mode));
    if (exists && as_root && !root_may_write(st, false))
      return refused(error, why, kErrorAccessDenied, "is another user's file");
    if (exists && creation == FileCreation::kCreateNew)
      return refused(error, why, kErrorAlreadyExists, "already exists");
    if (!exists && !creates(creation))
      return refused(error, why, kErrorFileNotFound, "is missing");
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool reads = (access & kFileRead) != 0;
    bool writes = (access & (kFileWrite | kFileAppend)) != 0;
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (access & kFileAppend)
      flags |= O_APPEND;
    if (creates(creation))
      flags |= O_CREAT;
    if (creation == FileCreation::kCreateNew)
      flags |= O_EXCL;
    UniqueFd file(::openat(dir.get(), name.c_str(), flags, mode));
    if (!file) {
      // ELOOP: a link, ENXIO: a pipe without a reader, both swapped in since.
      if (errno == ELOOP || errno == ENXIO)
        return refused(error, why, kErrorAccessDenied, "changed while it was opened");
      return refused_errno(error, why, errno);
    }
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || (as_root && !root_may_write(st, false)))
      return refused(error, why, kErrorAccessDenied, "changed while it was opened");
    if (truncates(creation) && ::ftruncate(file.get(), 0) != 0)
      return refused_errno(error, why, errno);
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file.release();
  } catch (...) {
    return refused(error, why, kErrorNotEnoughMemory, "no memory");
  }
}

File *file_open_outside(const char *path, unsigned access, FileCreation creation, unsigned mode) noexcept {
  std::uint32_t error = 0;
  UniqueFd fd(open_outside_fd(path, access, creation, mode, &error, nullptr));
  return file_of(std::move(fd), error);
}

namespace {

bool is_stream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode); }

// Sets the last-error word and why; false.
bool refuse(std::uint32_t error, std::string *why, const char *text) {
  set_last_error(error);
  tell(why, text);
  return false;
}

bool refuse_errno(std::string *why) {
  int e = errno;
  return refuse(error_from_errno(e), why, std::strerror(e));
}

// A folder root writes into: its own, and writable by nobody else unless it
// is sticky (there others may remove only their own entries).
bool root_may_write_into(const struct stat &st) {
  if (st.st_uid != ::geteuid())
    return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The folder part of a path for writing as root, walked from "/" (or the
// working folder) a part at a time: each folder is root's and only root
// writes it (or it is root's sticky folder), and a link is followed only
// when root owns it. -1 with the last-error word and why set.
int open_folder_as_root(const std::string &folder, bool absolute, std::string *why) {
  auto fail = [why](std::uint32_t error, const char *text) {
    refuse(error, why, text);
    return -1;
  };
  auto fail_errno = [why] {
    refuse_errno(why);
    return -1;
  };
  UniqueFd dir(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir)
    return fail_errno();
  std::size_t start = 0;
  while (start < folder.size()) {
    std::size_t slash = folder.find('/', start);
    std::string part = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? folder.size() : slash + 1;
    if (part.empty() || part == ".")
      continue;
    struct stat st {};
    if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT || errno == ENOTDIR ? fail(kErrorPathNotFound, "a folder on its path is missing")
                                                 : fail_errno();
    if (S_ISLNK(st.st_mode) && st.st_uid != ::geteuid())
      return fail(kErrorAccessDenied, "a folder on its path is another user's link");
    int next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0)
      return errno == ENOENT || errno == ENOTDIR ? fail(kErrorPathNotFound, "a folder on its path is missing")
                                                 : fail_errno();
    dir.reset(next);
    if (::fstat(dir.get(), &st) != 0)
      return fail_errno();
    if (!root_may_write_into(st))
      return fail(kErrorAccessDenied, "a folder on its path is another user's or open to others");
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0)
    return fail_errno();
  if (!root_may_write_into(st))
    return fail(kErrorAccessDenied, "its folder is another user's or open to others");
  return dir.release();
}

std::string random_hex(std::random_device &random) {
  std::string digits(8, '0');
  std::uint32_t value = random();
  for (std::size_t i = digits.size(); i-- > 0; value >>= 4)
    digits[i] = "0123456789abcdef"[value & 15];
  return digits;
}

} // namespace

bool umask_from_status(std::string_view status, unsigned &mask) noexcept {
  constexpr std::string_view kLabel = "Umask:";
  while (!status.empty()) {
    std::size_t end = status.find('\n');
    std::string_view line = status.substr(0, end);
    status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);
    if (!line.starts_with(kLabel))
      continue;
    line.remove_prefix(kLabel.size());
    while (!line.empty() && is_c_blank(static_cast<unsigned char>(line.front())))
      line.remove_prefix(1);
    std::uint64_t value = 0;
    if (!parse_uint64(line, value, 8) || value > 0777)
      return false;
    mask = static_cast<unsigned>(value);
    return true;
  }
  return false;
}

mode_t umask_now() noexcept {
  LastErrorKeeper keep;
  std::string status;
  unsigned mask = 0;
  if (file_read_regular("/proc/self/status", status) && umask_from_status(status, mask))
    return static_cast<mode_t>(mask);
  // Without that line (no /proc, or a kernel older than 4.7) the umask can
  // only be read by setting it; a file another thread creates meanwhile
  // then gets the stricter mask.
  mode_t old = ::umask(077);
  ::umask(old);
  return old;
}

struct FileOutput {
  File file{-1, true};
  UniqueFd dir;
  std::string path;      // as the caller named it, for a set's messages
  std::string name;      // in dir
  std::string temporary; // in dir; empty when written in place
  std::string temporary_path;
  bool as_root = false;
  bool placed = false;              // renamed over the name by a set
  staged::Record *listed = nullptr; // the temporary file, for a stopped writer
};

namespace {

void free_output(FileOutput *o) {
  if (o->file.fd >= 0)
    ::close(o->file.fd); // a File record holds a plain descriptor
  if (!o->temporary.empty())
    ::unlinkat(o->dir.get(), o->temporary.c_str(), 0);
  staged::unlist(o->listed);
  delete o;
}

// Opens the pipe or device at name in dir in place (found as st).
bool open_in_place(FileOutput &o, const struct stat &st, std::string *why) {
  o.file.fd =
      ::openat(o.dir.get(), o.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (o.file.fd < 0) {
    if (errno == ENXIO)
      return refuse(kErrorBrokenPipe, why, "is a named pipe with no reader");
    if (errno == ELOOP)
      return refuse(kErrorAccessDenied, why, "is a symbolic link");
    return refuse_errno(why);
  }
  struct stat opened {};
  if (::fstat(o.file.fd, &opened) != 0)
    return refuse_errno(why);
  // Swapped for something else since it was looked at.
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || !is_stream(opened.st_mode))
    return refuse(kErrorAccessDenied, why, "changed while it was opened");
  // A slow reader is waited for, as with any pipe.
  ::fcntl(o.file.fd, F_SETFL, ::fcntl(o.file.fd, F_GETFL) & ~O_NONBLOCK);
  return true;
}

// Opens the regular file at name in dir (found as *st) for writing where it
// is, or creates it (st null) with the given mode.
bool open_file_in_place(FileOutput &o, const struct stat *st, mode_t mode, std::string *why) {
  int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (st == nullptr)
    flags |= O_CREAT | O_EXCL;
  o.file.fd = ::openat(o.dir.get(), o.name.c_str(), flags, mode);
  if (o.file.fd < 0) {
    if (errno == ELOOP)
      return refuse(kErrorAccessDenied, why, "is a symbolic link");
    if (errno == ENXIO)
      return refuse(kErrorBadFormat, why, "is a named pipe");
    return refuse_errno(why);
  }
  struct stat opened {};
  if (::fstat(o.file.fd, &opened) != 0)
    return refuse_errno(why);
  if (!S_ISREG(opened.st_mode) || opened.st_uid != (st != nullptr ? st->st_uid : ::geteuid()) ||
      (st != nullptr && (opened.st_dev != st->st_dev || opened.st_ino != st->st_ino)))
    return refuse(kErrorAccessDenied, why, "changed while it was opened");
  if (st == nullptr && ::fchmod(o.file.fd, mode) != 0)
    return refuse_errno(why);
  ::fcntl(o.file.fd, F_SETFL, ::fcntl(o.file.fd, F_GETFL) & ~O_NONBLOCK);
  return true;
}

// Makes the temporary file beside name with the given mode: named after
// it, or only by its digits where that name would be too long.
bool open_temporary(FileOutput &o, mode_t mode, std::string *why) {
  std::random_device random;
  bool short_name = o.name.size() + 14 > NAME_MAX;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string digits = random_hex(random);
    std::string name = short_name ? "." + digits + ".tmp" : "." + o.name + "." + digits + ".tmp";
    std::string path = o.temporary_path + name;
    staged::Listing listing(staged::Kind::kFile, path.size());
    int fd = ::openat(o.dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0 && errno == ENAMETOOLONG && !short_name) { // a file system of shorter names
      short_name = true;
      continue;
    }
    if (fd < 0)
      return refuse_errno(why);
    o.listed = listing.set(path.c_str());
    o.file.fd = fd;
    o.temporary = name;
    if (::fchmod(fd, mode) != 0)
      return refuse_errno(why);
    return true;
  }
  return refuse(kErrorFileExists, why, "no temporary file can be made beside it");
}

bool start_output(FileOutput &o, const char *path, unsigned options, std::string *why) {
  std::string_view whole(path);
  std::string folder;
  split_path(whole, folder, o.name);
  o.path = path;
  if (names_no_file(o.name)) {
    std::uint32_t code = 0;
    const char *text = folder_only(whole, code);
    return refuse(code, why, text);
  }
  bool as_root = ::geteuid() == 0;
  o.as_root = as_root;
  if (as_root) {
    o.dir.reset(open_folder_as_root(folder, path[0] == '/', why));
    if (!o.dir)
      return false;
  } else {
    o.dir.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!o.dir) {
      if (errno == ENOENT || errno == ENOTDIR)
        return refuse(kErrorPathNotFound, why, "a folder on its path is missing");
      return refuse_errno(why);
    }
  }
  o.temporary_path = folder + "/";
  struct stat st {};
  bool exists = ::fstatat(o.dir.get(), o.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT)
    return refuse_errno(why);
  if (exists && as_root && st.st_uid != ::geteuid())
    return refuse(kErrorAccessDenied, why,
                  S_ISREG(st.st_mode) ? "is another user's file" : "is another user's entry");
  if (exists && S_ISLNK(st.st_mode))
    return refuse(kErrorAccessDenied, why, kind_text(st.st_mode));
  if (exists && !S_ISREG(st.st_mode)) {
    if (is_stream(st.st_mode) && (options & kFileAcceptStream) != 0)
      return open_in_place(o, st, why);
    return refuse(kErrorBadFormat, why, kind_text(st.st_mode));
  }
  mode_t mode = 0;
  if (options & kFileSecret)
    mode = 0600;
  else if (exists && st.st_uid == ::geteuid())
    mode = st.st_mode & 0777;
  else if (options & kFilePrivate)
    mode = 0600;
  else
    mode = as_root ? 0644 : 0666 & ~umask_now();
  if (options & kFileInPlace)
    return open_file_in_place(o, exists ? &st : nullptr, mode, why);
  if (!open_temporary(o, mode, why))
    return false;
  o.temporary_path += o.temporary;
  return true;
}

} // namespace

FileOutput *file_output_open(const char *path, unsigned options, std::string *why) noexcept {
  if (path == nullptr || path[0] == 0) {
    refuse(kErrorInvalidParameter, why, "is empty");
    return nullptr;
  }
  FileOutput *o = new (std::nothrow) FileOutput;
  if (o == nullptr) {
    refuse(kErrorNotEnoughMemory, why, "no memory");
    return nullptr;
  }
  bool ok = false;
  try {
    ok = start_output(*o, path, options, why);
  } catch (...) {
    refuse(kErrorNotEnoughMemory, why, "no memory");
  }
  if (ok)
    return o;
  std::uint32_t error = get_last_error();
  free_output(o);
  set_last_error(error);
  return nullptr;
}

File *file_output_file(FileOutput *output) noexcept { return output != nullptr ? &output->file : nullptr; }

int file_output_descriptor(const FileOutput *output) noexcept {
  return output != nullptr ? output->file.fd : -1;
}

bool file_output_in_place(const FileOutput *output) noexcept {
  return output != nullptr && output->temporary.empty();
}

const char *file_output_temporary(const FileOutput *output) noexcept {
  return output != nullptr && !output->temporary.empty() ? output->temporary_path.c_str() : "";
}

namespace {

// Why an output cannot be put in place, kept without allocating: a set's
// renames happen while a stop waits for them.
struct Refusal {
  std::uint32_t error = 0;
  const char *text = nullptr; // the writer's own words; null: the system's for number
  int number = 0;

  bool words(std::uint32_t code, const char *words) {
    error = code;
    text = words;
    return false;
  }
  bool system() {
    number = errno;
    error = error_from_errno(number);
    text = nullptr;
    return false;
  }
  // Sets the last-error word and why.
  bool tell(std::string *why) const {
    return refuse(error, why, text != nullptr ? text : std::strerror(number));
  }
};

constexpr char kReplaced[] = "was replaced by something else while it was written";

// Whether the name is still missing or a regular file the caller may
// replace (root: its own); st gets what is there.
bool may_replace(const FileOutput &o, struct stat &st, bool &exists, Refusal &refusal) {
  exists = ::fstatat(o.dir.get(), o.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT)
    return refusal.system();
  if (exists && (!S_ISREG(st.st_mode) || (o.as_root && st.st_uid != ::geteuid())))
    return refusal.words(kErrorAccessDenied, kReplaced);
  return true;
}

// Renames the temporary file over the name, which must still be missing
// or a regular file the caller may replace. What is there is looked at
// again when it changes between the look and the rename. Allocates nothing.
bool put_in_place(FileOutput &o, Refusal &refusal) {
  const char *from = o.temporary.c_str();
  const char *to = o.name.c_str();
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st {};
    bool exists = false;
    if (!may_replace(o, st, exists, refusal))
      return false;
    if (exists) {
      if (::renameat(o.dir.get(), from, o.dir.get(), to) != 0)
        return refusal.system();
      o.temporary.clear(); // renamed: nothing left to remove
      return true;
    }
    // Nothing there: a name that appears meanwhile is never replaced unseen.
    int r = ::renameat2(o.dir.get(), from, o.dir.get(), to, RENAME_NOREPLACE);
    if (r == 0) {
      o.temporary.clear();
      return true;
    }
    if (errno == EINVAL) { // a file system without the flag: linked, and the link's source removed
      r = ::linkat(o.dir.get(), from, o.dir.get(), to, 0);
      if (r == 0) {
        ::unlinkat(o.dir.get(), from, 0);
        o.temporary.clear();
        return true;
      }
    }
    if (errno != EEXIST)
      return refusal.system();
  }
  return refusal.words(kErrorAccessDenied, "keeps changing while it is put in place");
}

// Syncs the temporary file and closes the handle (a pipe or device
// written in place is only closed).
bool finish_writing(FileOutput &o, Refusal &refusal) {
  bool ok = o.temporary.empty() || ::fsync(o.file.fd) == 0 || refusal.system();
  if (::close(o.file.fd) != 0 && ok)
    ok = refusal.system();
  o.file.fd = -1;
  return ok;
}

std::atomic<void (*)(OutputsCommitPoint)> g_commit_hook{nullptr};

void at_point(OutputsCommitPoint point) {
  if (auto hook = g_commit_hook.load())
    hook(point);
}

} // namespace

void file_outputs_commit_set_hook(void (*hook)(OutputsCommitPoint)) noexcept { g_commit_hook.store(hook); }

bool file_output_commit(FileOutput *o, std::string *why) noexcept {
  if (o == nullptr)
    return refuse(kErrorInvalidHandle, why, "is not open");
  Refusal refusal;
  bool ok = finish_writing(*o, refusal) && (o->temporary.empty() || put_in_place(*o, refusal));
  if (!ok)
    refusal.tell(why);
  std::uint32_t error = get_last_error();
  free_output(o);
  if (!ok)
    set_last_error(error);
  return ok;
}

namespace {

// The set's outputs are freed (those not put in place removed); the one at
// failed is refused as refusal says, naming the targets already new.
bool fail_set(FileOutput *const *outputs, std::size_t n, std::size_t failed, const Refusal &refusal,
              std::size_t *failed_at, std::string *why) {
  if (failed_at != nullptr)
    *failed_at = failed;
  refusal.tell(why);
  std::uint32_t error = get_last_error();
  try {
    std::string already;
    for (std::size_t i = 0; i < failed && why != nullptr; ++i)
      if (outputs[i] != nullptr && outputs[i]->placed)
        already += (already.empty() ? "" : ", ") + outputs[i]->path;
    if (!already.empty())
      *why += "; already new: " + already;
  } catch (...) {
  }
  for (std::size_t i = 0; i < n; ++i)
    if (outputs[i] != nullptr)
      free_output(outputs[i]);
  set_last_error(error);
  return false;
}

} // namespace

bool file_outputs_commit(FileOutput *const *outputs, std::size_t n, std::size_t *failed,
                         std::string *why) noexcept {
  Refusal refusal;
  if (n != 0 && outputs == nullptr)
    return refuse(kErrorInvalidParameter, why, "no outputs");
  for (std::size_t i = 0; i < n; ++i)
    if (outputs[i] == nullptr)
      return fail_set(outputs, n, i, Refusal{kErrorInvalidHandle, "is not open"}, failed, why);
  // One file named twice would take both outputs' renames and keep only
  // the last: the later of the two is refused, naming the earlier.
  for (std::size_t later = 1; later < n; ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const FileOutput &a = *outputs[earlier];
      const FileOutput &b = *outputs[later];
      if (!same_target(a.dir.get(), a.name, b.dir.get(), b.name))
        continue;
      std::string text;
      try {
        text = "is the same file as " + a.path;
      } catch (...) {
        return fail_set(outputs, n, later, Refusal{kErrorNotEnoughMemory, "no memory"}, failed, why);
      }
      return fail_set(outputs, n, later, Refusal{kErrorInvalidParameter, text.c_str()}, failed, why);
    }
  }
  std::vector<staged::Record *> records;
  try {
    records.reserve(n);
  } catch (...) {
    return fail_set(outputs, n, 0, Refusal{kErrorNotEnoughMemory, "no memory"}, failed, why);
  }
  // Every output whole on the disk, and every target one the writer may
  // replace, before the first takes its place.
  for (std::size_t i = 0; i < n; ++i)
    if (!finish_writing(*outputs[i], refusal))
      return fail_set(outputs, n, i, refusal, failed, why);
  for (std::size_t i = 0; i < n; ++i) {
    struct stat st {};
    bool exists = false;
    if (!outputs[i]->temporary.empty() && !may_replace(*outputs[i], st, exists, refusal))
      return fail_set(outputs, n, i, refusal, failed, why);
  }
  at_point(OutputsCommitPoint::kSynced);
  for (std::size_t i = 0; i < n; ++i)
    records.push_back(outputs[i]->listed);
  std::size_t at = n;
  {
    // From here until every record is placed a stop waits: nothing in
    // this block allocates or locks.
    staged::Placing placing(records.data(), n);
    bool first = true;
    for (std::size_t i = 0; i < n && at == n; ++i) {
      FileOutput &o = *outputs[i];
      if (o.temporary.empty())
        continue; // written in place
      if (!put_in_place(o, refusal)) {
        at = i;
        break;
      }
      o.placed = true;
      placing.placed(i);
      o.listed = nullptr; // freed for others to claim
      if (first && i + 1 < n)
        at_point(OutputsCommitPoint::kFirstPlaced);
      first = false;
    }
  }
  if (at < n)
    return fail_set(outputs, n, at, refusal, failed, why);
  for (std::size_t i = 0; i < n; ++i)
    free_output(outputs[i]);
  return true;
}

bool file_paths_same_target(const char *a, const char *b) noexcept {
  if (a == nullptr || b == nullptr)
    return false;
  try {
    std::string folder_a;
    std::string name_a;
    std::string folder_b;
    std::string name_b;
    split_path(a, folder_a, name_a);
    split_path(b, folder_b, name_b);
    if (names_no_file(name_a) || name_a != name_b)
      return false;
    UniqueFd dir_a(::open(folder_a.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd dir_b(::open(folder_b.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return dir_a && dir_b && same_target(dir_a.get(), name_a, dir_b.get(), name_b);
  } catch (...) {
    return false;
  }
}

void file_output_abandon(FileOutput *output) noexcept {
  if (output == nullptr)
    return;
  std::uint32_t error = get_last_error();
  free_output(output);
  set_last_error(error);
}

bool file_write_named(const char *path, const void *data, std::size_t n, unsigned options,
                      std::string *why) noexcept {
  if (data == nullptr && n != 0)
    return refuse(kErrorInvalidParameter, why, "no data");
  FileOutput *o = file_output_open(path, options, why);
  if (o == nullptr)
    return false;
  if (file_write(&o->file, data, n) != static_cast<std::int64_t>(n)) {
    std::uint32_t error = get_last_error();
    file_output_abandon(o);
    return refuse(error, why, "cannot be written");
  }
  return file_output_commit(o, why);
}

bool file_replace_contents(const char *path, const void *data, std::size_t n) noexcept {
  return file_write_named(path, data, n, 0);
}

bool folders_make(const std::string &path, std::vector<std::string> &made, std::string *why) noexcept {
  if (path.empty())
    return refuse(kErrorInvalidParameter, why, "is empty");
  std::size_t before = made.size();
  auto undo = [&] {
    std::uint32_t error = get_last_error();
    std::vector<std::string> mine(made.begin() + static_cast<std::ptrdiff_t>(before), made.end());
    made.resize(before);
    folders_remove_made(mine);
    set_last_error(error);
    return false;
  };
  try {
    // The missing folders, innermost first, up to the first that exists.
    std::vector<std::string> missing;
    std::string at = path;
    while (at.size() > 1 && at.back() == '/')
      at.pop_back();
    for (;;) {
      struct stat st {};
      int found = ::stat(at.c_str(), &st);
      if (found == 0 && S_ISDIR(st.st_mode))
        break;
      if (found == 0 || errno == ENOTDIR)
        return refuse(kErrorPathNotFound, why, "a part of its path is not a folder");
      if (errno != ENOENT)
        return refuse_errno(why);
      missing.push_back(at);
      std::size_t slash = at.find_last_not_of('/', at.rfind('/'));
      if (at.rfind('/') == std::string::npos)
        break; // relative to the working folder
      if (slash == std::string::npos)
        break; // below "/"
      at.resize(slash + 1);
    }
    for (std::size_t i = missing.size(); i-- > 0;) {
      made.push_back(missing[i]); // room first: nothing is made that made cannot hold
      staged::Listing listing(staged::Kind::kFolder, missing[i].size());
      if (::mkdir(missing[i].c_str(), 0777) == 0) {
        listing.set(missing[i].c_str());
        continue;
      }
      const int e = errno;
      listing.drop();
      made.pop_back();
      if (e == EEXIST && path_kind(missing[i].c_str()) == PathKind::kDirectory)
        continue; // made by another meanwhile: not ours to remove
      errno = e;
      refuse_errno(why);
      return undo();
    }
    return true;
  } catch (...) {
    refuse(kErrorNotEnoughMemory, why, "no memory");
    return undo();
  }
}

void folders_remove_made(std::vector<std::string> &made) noexcept {
  std::uint32_t error = get_last_error();
  for (std::size_t i = made.size(); i-- > 0;) {
    ::rmdir(made[i].c_str()); // a folder something was put in stays
    staged::unlist(staged::Kind::kFolder, made[i].c_str());
  }
  made.clear();
  set_last_error(error);
}

void folders_keep_made(std::vector<std::string> &made) noexcept {
  for (const std::string &folder : made)
    staged::unlist(staged::Kind::kFolder, folder.c_str());
  made.clear();
}

File *file_open_input(const char *path, unsigned options, std::string *why) noexcept {
  struct stat st {};
  if (path == nullptr || path[0] == 0) {
    refuse(kErrorInvalidParameter, why, "is empty");
    return nullptr;
  }
  if (::stat(path, &st) != 0) {
    refuse_errno(why);
    return nullptr;
  }
  if (S_ISREG(st.st_mode) || !is_stream(st.st_mode) || (options & kFileAcceptStream) == 0) {
    std::uint32_t error = 0;
    UniqueFd fd(open_regular_fd(path, &error));
    if (!fd) {
      refuse(error, why, S_ISREG(st.st_mode) ? std::strerror(errno) : kind_text(st.st_mode));
      return nullptr;
    }
    return file_of(std::move(fd), 0);
  }
  // A pipe opened for reading without blocking never waits for a writer.
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    refuse_errno(why);
    return nullptr;
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !is_stream(opened.st_mode)) {
    refuse(kErrorBadFormat, why, "changed while it was opened");
    return nullptr;
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return file_of(std::move(fd), 0);
}

File *file_create_unique(const std::string &folder, const char *prefix, std::string &path) noexcept {
  if (prefix == nullptr) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  try {
    std::random_device random;
    // Another file of the name (someone else's guess included) only costs
    // another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = folder + "/" + prefix + random_hex(random) + ".tmp";
      staged::Listing listing(staged::Kind::kFile, name.size());
      UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) {
        if (errno == EEXIST)
          continue;
        set_last_error(errno == ENOENT ? kErrorPathNotFound : error_from_errno(errno));
        return nullptr;
      }
      listing.set(name.c_str());
      File *f = file_of(std::move(fd), 0);
      if (f == nullptr) {
        ::unlink(name.c_str());
        file_unique_done(name);
        set_last_error(kErrorNotEnoughMemory);
        return nullptr;
      }
      path = std::move(name);
      return f;
    }
    set_last_error(kErrorFileExists);
  } catch (...) {
    set_last_error(kErrorNotEnoughMemory);
  }
  return nullptr;
}

std::string scratch_folder_make_unique(const std::string &folder, const char *prefix) noexcept {
  if (prefix == nullptr || folder.empty()) {
    set_last_error(kErrorInvalidParameter);
    return {};
  }
  try {
    std::random_device random;
    // mkdir makes a folder only where nothing stands, so a name taken by
    // anyone only costs another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = folder + "/" + prefix + random_hex(random);
      staged::Listing listing(staged::Kind::kScratch, name.size());
      if (::mkdir(name.c_str(), 0777) == 0) {
        listing.set(name.c_str());
        return name;
      }
      if (errno != EEXIST) {
        set_last_error(errno == ENOENT ? kErrorPathNotFound : error_from_errno(errno));
        return {};
      }
    }
    set_last_error(kErrorFileExists);
  } catch (...) {
    set_last_error(kErrorNotEnoughMemory);
  }
  return {};
}

namespace {

// Removes the scratch folder at path whole and forgets it; false, with the
// last error set and failure the first error, when something of it stays.
// The mount points it leaves are added to mount_points.
bool remove_scratch(const std::string &path, int &failure,
                    std::vector<staged::MountPoint> &mount_points) noexcept {
  failure = 0;
  if (path.empty()) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  bool whole = staged::remove_tree(path.c_str(), failure, &mount_points);
  scratch_folder_done(path);
  if (!whole)
    set_last_error(error_from_errno(failure != 0 ? failure : EBUSY));
  return whole;
}

// Says on the standard error, in one write (so that lines of other threads
// never cut into it), what of the scratch folder at path stays: each mount
// point left in it that no removal named before (that of a scratch folder
// it is in meets it again), then the folder itself with the first error,
// unless it is one of them.
void name_left(const std::string &path, int failure, const std::vector<staged::MountPoint> &mount_points) {
  static std::mutex lock;
  static auto *named = new std::set<std::string>; // never destroyed: a scratch folder may outlive it
  const std::string name = program_name();
  std::string lines;
  auto say = [&](const std::string &what, const char *why) {
    lines += name + (name.empty() ? "" : ": ") +
             escape_controls(what + ": left behind, it cannot be removed: " + why) + "\n";
  };
  std::lock_guard<std::mutex> hold(lock);
  bool top = false;
  for (const staged::MountPoint &m : mount_points) {
    top = top || m.path == path;
    if (named->insert(m.path).second)
      say(m.path, m.certain ? "it is a mount point" : "it cannot be told whether it is a mount point");
  }
  if (!top)
    say(path, failure != 0 ? std::strerror(failure) : "unknown error");
  if (!lines.empty())
    std::fwrite(lines.data(), 1, lines.size(), stderr);
}

} // namespace

bool scratch_folder_remove(const std::string &path) noexcept {
  int failure = 0;
  std::vector<staged::MountPoint> mount_points;
  return remove_scratch(path, failure, mount_points);
}

bool scratch_folder_remove_or_name(const std::string &path) noexcept {
  int failure = 0;
  std::vector<staged::MountPoint> mount_points;
  if (remove_scratch(path, failure, mount_points))
    return true;
  if (path.empty())
    return false;
  const std::uint32_t error = get_last_error();
  try {
    name_left(path, failure, mount_points);
    standard_streams_failed(); // keeps the reason a failed line failed for
  } catch (...) {
  }
  set_last_error(error);
  return false;
}

bool file_read_regular(const char *path, std::string &out) noexcept {
  File *f = file_open_regular(path);
  if (f == nullptr)
    return false;
  bool ok = true;
  try {
    out.clear();
    char buffer[65536];
    std::int64_t n;
    while ((n = file_read(f, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    ok = n == 0;
  } catch (...) {
    set_last_error(kErrorNotEnoughMemory);
    ok = false;
  }
  std::uint32_t error = get_last_error();
  file_close(f);
  set_last_error(error);
  return ok;
}

const char *file_kind_text(unsigned mode) noexcept { return kind_text(static_cast<mode_t>(mode)); }

} // namespace platform

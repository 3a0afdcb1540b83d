// Temporary folders and whole-file reads and writes for the tests of every
// module (the reads through the helpers' library, tavro/tools/files.h).
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tavro/platform/staged.h"
#include "tavro/tools/files.h"
#include "tavro/tools/fnv1a.h"

namespace testsupport {

// A fresh folder under the system's temporary folder (or under parent),
// removed with everything in it when the object goes, and by a writer's
// stop (a scratch folder, tavro/platform/staged.h). Throws
// std::runtime_error when the folder cannot be made.
class TempDir {
public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  explicit TempDir(const std::filesystem::path &parent) {
    path_ = platform::scratch_folder_make_unique(parent.string(), "tavro-test-");
    if (path_.empty())
      throw std::runtime_error(parent.string() + ": a test folder cannot be made in it");
    ::chmod(path_.c_str(), 0700); // the test's own
  }
  ~TempDir() {
    if (platform::scratch_folder_remove(path_.string()))
      return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // The path of a file (or folder) of that name inside the folder.
  std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

// A TempDir in /tmp whatever TMPDIR says, for paths that must stay short
// whatever the temporary folder: those the product takes only up to a
// fixed length, which below a long temporary folder would not fit.
class ShortPathDir : public TempDir {
public:
  ShortPathDir() : TempDir("/tmp") {}
};

// A ShortPathDir for sockets: the runtime folder a test names in
// XDG_RUNTIME_DIR, where the product makes its own. A socket's path holds at
// most 107 bytes.
class SocketDir : public ShortPathDir {};

// This process's file-size limit (RLIMIT_FSIZE, the soft one) lowered to
// bytes for a scope, with SIGXFSZ ignored as our programs ignore it, so that
// a write past the limit fails instead of ending the process. The limit and
// the signal's handling come back when the object goes; set() says whether
// the limit was lowered.
class FileSizeLimit {
public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &before_) != 0)
      return;
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = before_;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    if (set_)
      ::setrlimit(RLIMIT_FSIZE, &before_);
    if (previous_ != SIG_ERR)
      std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  bool set() const { return set_; }

private:
  rlimit before_{};
  void (*previous_)(int) = SIG_ERR;
  bool set_ = false;
};

// The whole file as bytes; throws std::runtime_error "<path>: cannot be
// read" when it cannot be read, so that a missing file fails the test
// rather than compare as empty.
using tools::read_file;

// A log, trace or record file that the program under test makes with its
// first entry: its text, or "" while it does not exist (nothing written yet).
inline std::string read_log(const std::string &path) {
  return std::filesystem::exists(path) ? read_file(path) : std::string();
}

// Creates or replaces the file with the bytes; throws std::runtime_error on
// failure.
inline void write_file(const std::string &path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

// What stands at a path, its last link not followed: "missing", "link",
// "fifo", "device" (a character device), "folder", "file" or "other".
inline std::string kind_of(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return "missing";
  if (S_ISLNK(st.st_mode))
    return "link";
  if (S_ISFIFO(st.st_mode))
    return "fifo";
  if (S_ISCHR(st.st_mode))
    return "device";
  if (S_ISDIR(st.st_mode))
    return "folder";
  return S_ISREG(st.st_mode) ? "file" : "other";
}

// The permission bits of what stands at a path (its last link not
// followed), or 0 when nothing does.
inline mode_t mode_of(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One entry of folder_listing: its kind and what it is, not following a
// final link: a file's size, inode, time of last change and a hash of its
// bytes, a device's numbers, a link's target.
inline std::string entry_listing(const std::string &path) {
  std::string line = kind_of(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return line;
  if (S_ISREG(st.st_mode)) {
    std::string bytes;
    try {
      bytes = read_file(path);
    } catch (const std::runtime_error &) {
      bytes = "(unreadable)";
    }
    line += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ino) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " fnv1a " +
            std::to_string(tools::fnv1a(bytes));
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    line += " " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    line += " -> " + std::filesystem::read_symlink(path, ec).string();
  }
  return line;
}

// What a folder holds, one line per entry at any depth: its path below the
// folder and entry_listing, so that the listing taken again differs when
// anything was made, removed or rewritten, a device or link replaced or
// changed, or a file written through a link. For no folder: what stands
// there (entry_listing).
inline std::string folder_listing(const std::string &path) {
  if (kind_of(path) != "folder")
    return entry_listing(path);
  std::vector<std::string> lines;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
    lines.push_back(entry.path().string().substr(path.size()) + " " + entry_listing(entry.path().string()));
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const std::string &line : lines)
    listing += line + "\n";
  return listing;
}

} // namespace testsupport

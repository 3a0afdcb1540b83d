// Shared file handles, read-only whole-file mappings and their exceptions.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "tavro/common/memory.h"

namespace platform {
struct File;
}

namespace manager {

class FileMapping;
class Path;

// A file handle shared by every copy of a File, closed with the last one.
class File {
public:
  struct Handle;

  enum Access { Read = 1, Write = 2, ReadWrite = 3 };
  enum Share { ShareRead = 1, ShareWrite = 2 }; // accepted; sharing is not enforced
  enum Mode { CreateNew = 0, CreateAlways = 1, OpenExisting = 2, OpenAlways = 3, TruncateExisting = 4 };

  File() = default;
  // Takes over an open platform file; null gives the empty file.
  explicit File(platform::File *file);

  // Opens or creates the file; FileException without a file on failure
  // (an access or mode outside the tables, a path with a drive: error 3).
  static File open(const Path &path, int access, int share, int mode);
  static File openForReading(const Path &path);
  // Deletes the file; FileException without a file on failure.
  static void remove(const Path &path);

  bool isOpen() const { return handle_ != nullptr; }
  // The platform file, or null when empty.
  platform::File *handle() const;

  // Writes all the view's bytes at the end of the file.
  void append(MemoryView view);
  // Makes the file empty, with the position at 0.
  void truncate();
  std::int64_t getSize() const;
  // Drops this reference; other copies keep the file open.
  void close() { handle_.reset(); }

  // The whole file in a new buffer (an empty file gives an empty buffer).
  // FileException or FileMappingException on failure.
  SharedBuffer readAll() const;

  const std::shared_ptr<Handle> &record() const { return handle_; }

private:
  std::shared_ptr<Handle> handle_;
};

// openForReading, then readAll.
SharedBuffer readWholeFile(const Path &path);

// A failed file operation. Keeps the file concerned open while it lives
// (null when the failure came before there was a file); error() is the
// system error number.
class FileException : public std::exception {
public:
  FileException(std::shared_ptr<File::Handle> file, std::uint32_t error)
      : file_(std::move(file)), error_(error) {}
  const char *what() const noexcept override { return "FileException"; }
  const std::shared_ptr<File::Handle> &file() const { return file_; }
  std::uint32_t error() const { return error_; }

private:
  std::shared_ptr<File::Handle> file_;
  std::uint32_t error_;
};

// A failed mapping; also keeps the mapping (null when none was made).
class FileMappingException : public FileException {
public:
  FileMappingException(std::shared_ptr<File::Handle> file, std::shared_ptr<const FileMapping> mapping,
                       std::uint32_t error)
      : FileException(std::move(file), error), mapping_(std::move(mapping)) {}
  const char *what() const noexcept override { return "FileMappingException"; }
  const std::shared_ptr<const FileMapping> &mapping() const { return mapping_; }

private:
  std::shared_ptr<const FileMapping> mapping_;
};

// A read-only mapping of a whole file.
class FileMapping : public std::enable_shared_from_this<FileMapping> {
public:
  // An empty File, a file of 0 bytes or a failed mapping throw
  // FileMappingException with neither file nor mapping; a failed size
  // query throws FileException.
  static std::shared_ptr<FileMapping> create(const File &file);
  ~FileMapping();
  FileMapping(const FileMapping &) = delete;
  FileMapping &operator=(const FileMapping &) = delete;

  // Maps the whole file (replacing an earlier view) and returns its bytes,
  // valid while the mapping lives. A file of 2 GiB or more throws
  // boost::numeric::bad_numeric_cast; a failed mapping FileMappingException.
  MemoryView mapView();

  std::int64_t fileSize() const { return size_; }

private:
  FileMapping(File file, std::int64_t size) : file_(std::move(file)), size_(size) {}
  void unmap();

  File file_;
  std::int64_t size_;
  const void *base_ = nullptr;
  std::size_t mapped_ = 0;
};

} // namespace manager

// Shared file handles and read-only mappings over the platform's files.
#include "tavro/common/file.h"

#include <boost/numeric/conversion/cast.hpp>
#include <string>

#include "tavro/common/path.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"

namespace manager {

// Owns one platform file and closes it when the last File sharing it is destroyed; copying is
// deleted, so the file is shared only through the shared_ptr.
struct File::Handle {
  explicit Handle(platform::File *f) : file(f) {}
  ~Handle() { platform::file_close(file); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  platform::File *file;
};

namespace {

std::string nativeOrThrow(const Path &path) {
  std::string native;
  std::uint32_t error = 0;
  if (!path.toNative(native, error))
    throw FileException(nullptr, error);
  return native;
}

} // namespace

File::File(platform::File *file) {
  // A null file leaves handle_ empty, so handle() returns null and isOpen is expected to report
  // false.
  if (file != nullptr)
    handle_ = std::make_shared<Handle>(file);
}

File File::open(const Path &path, int access, int /*share*/, int mode) {
  std::string native = nativeOrThrow(path);
  // Any access value other than Read, Write or ReadWrite maps to 0 and is refused below.
  unsigned platformAccess = access == Read        ? platform::kFileRead
                            : access == Write     ? platform::kFileWrite
                            : access == ReadWrite ? platform::kFileRead | platform::kFileWrite
                                                  : 0;
  // mode indexes this array directly, so its order must follow the mode values, with
  // TruncateExisting last.
  static constexpr platform::FileCreation kModes[] = {
      platform::FileCreation::kCreateNew, platform::FileCreation::kCreateAlways,
      platform::FileCreation::kOpenExisting, platform::FileCreation::kOpenAlways,
      platform::FileCreation::kTruncateExisting};
  if (platformAccess == 0 || mode < 0 || mode > TruncateExisting)
    throw FileException(nullptr, platform::kErrorInvalidParameter);
  platform::File *f = platform::file_open(native.c_str(), platformAccess, kModes[mode]);
  // The platform's last error is carried in the exception, here with no file record.
  if (f == nullptr)
    throw FileException(nullptr, platform::get_last_error());
  return File(f);
}

File File::openForReading(const Path &path) { return open(path, Read, ShareRead, OpenExisting); }

void File::remove(const Path &path) {
  std::string native = nativeOrThrow(path);
  if (!platform::file_remove(native.c_str()))
    throw FileException(nullptr, platform::get_last_error());
}

platform::File *File::handle() const { return handle_ ? handle_->file : nullptr; }

void File::append(MemoryView view) {
  platform::File *f = handle();
  // Seeking to the end before each write makes the data land after the current end, wherever the
  // position was left.
  if (platform::file_seek(f, 0, platform::SeekFrom::kEnd) < 0)
    throw FileException(handle_, platform::get_last_error());
  // A short write counts as a failure; an empty view writes nothing but still seeks.
  if (view.size() > 0 && platform::file_write(f, view.data(), view.size()) != view.size())
    throw FileException(handle_, platform::get_last_error());
}

void File::truncate() {
  platform::File *f = handle();
  // The position is moved to the start before cutting the file to zero bytes, so later writes
  // begin at offset 0.
  if (platform::file_seek(f, 0, platform::SeekFrom::kBegin) < 0 || !platform::file_truncate(f, 0))
    throw FileException(handle_, platform::get_last_error());
}

std::int64_t File::getSize() const {
  std::int64_t size = platform::file_size(handle());
  if (size < 0)
    throw FileException(handle_, platform::get_last_error());
  return size;
}

SharedBuffer File::readAll() const {
  // A mapping cannot be made of an empty file; its contents are no bytes.
  if (getSize() == 0)
    return SharedBuffer();
  // The view is copied into a buffer of its own, so the result stays valid after the mapping is
  // unmapped when `mapping` goes out of scope.
  std::shared_ptr<FileMapping> mapping = FileMapping::create(*this);
  return SharedBuffer::fromView(mapping->mapView());
}

SharedBuffer readWholeFile(const Path &path) { return File::openForReading(path).readAll(); }

std::shared_ptr<FileMapping> FileMapping::create(const File &file) {
  if (!file.isOpen())
    throw FileMappingException(nullptr, nullptr, platform::kErrorInvalidHandle);
  std::int64_t size = file.getSize();
  // A zero-size file cannot be mapped; readAll checks for this before calling here.
  if (size == 0)
    throw FileMappingException(nullptr, nullptr, platform::kErrorInvalidParameter);
  // Made through shared_ptr so that mapView can hand shared_from_this to its exceptions.
  return std::shared_ptr<FileMapping>(new FileMapping(file, size));
}

FileMapping::~FileMapping() { unmap(); }

void FileMapping::unmap() {
  if (base_ != nullptr)
    platform::file_unmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = 0;
}

MemoryView FileMapping::mapView() {
  if (size_ < 0)
    throw FileMappingException(file_.record(), shared_from_this(), platform::kErrorInvalidParameter);
  // numeric_cast throws for sizes above INT32_MAX, so only files under 2 GiB can be mapped.
  auto size = boost::numeric_cast<std::int32_t>(size_);
  // Any earlier view is unmapped first, so a second mapView call invalidates the pointer from the
  // first.
  unmap();
  // The whole-file view starts at offset 0, a multiple of any granularity.
  const std::int64_t offset = 0;
  std::int64_t granularity = platform::file_map_granularity();
  // The start is aligned down to the granularity: were the offset 70000 with granularity 65536,
  // start would be 65536 and remainder 4464; with offset 0 both are 0.
  std::int64_t start = offset - offset % granularity;
  std::int64_t remainder = offset - start;
  const void *base = platform::file_map_read(file_.handle(), start, static_cast<std::size_t>(size));
  if (base == nullptr)
    throw FileMappingException(file_.record(), shared_from_this(), platform::get_last_error());
  base_ = base;
  // The mapped length is kept so that unmap can release exactly what was mapped.
  mapped_ = static_cast<std::size_t>(size);
  return MemoryView(static_cast<const std::uint8_t *>(base) + remainder, static_cast<std::uint32_t>(size));
}

} // namespace manager

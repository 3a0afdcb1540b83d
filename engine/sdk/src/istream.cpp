// Buffered input streams and the UTF-16 path convention.
#include "tavro/sdk/istream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"

namespace {

constexpr std::int64_t kBlock = 4096;
constexpr std::int64_t kCompactAbove = 4095;

// Removes the consumed bytes once more than 4095 of them are buffered.
void compact(InputStream *s) {
  if (s->position <= kCompactAbove)
    return;
  sbuf_erase(&s->buffer, 0, static_cast<std::uint64_t>(s->position));
  s->position = 0;
}

} // namespace

namespace {

// errno for a platform error word, for callers that read errno after a
// failed open.
int errno_of(std::uint32_t error) {
  switch (error) {
  case platform::kErrorFileNotFound:
  case platform::kErrorPathNotFound:
    return ENOENT;
  case platform::kErrorAccessDenied:
    return EACCES;
  case platform::kErrorAlreadyExists:
  case platform::kErrorFileExists:
    return EEXIST;
  default:
    return EINVAL;
  }
}

// The C stream of an opened file, which then owns its descriptor.
std::FILE *stream_of(platform::File *f, const char *mode) {
  platform::UniqueFd fd(platform::file_detach(f));
  std::FILE *stream = ::fdopen(fd.get(), mode);
  if (stream != nullptr)
    fd.release();
  return stream;
}

// Opens a file for writing as the C library's mode asks ("w", "a", "r+",
// with "+" and "x"), through the platform's opener of outside files: no
// symbolic link followed, no pipe or device waited on or written, and as
// root nothing of another user's. Null with errno set.
std::FILE *open_native_for_writing(const std::string &name, const char *mode) {
  bool plus = std::strchr(mode, '+') != nullptr;
  unsigned access = plus ? static_cast<unsigned>(platform::kFileRead) : 0u;
  platform::FileCreation creation = platform::FileCreation::kOpenExisting;
  const char *stream_mode = plus ? "r+b" : "rb";
  if (mode[0] == 'w') {
    access |= platform::kFileWrite;
    creation = std::strchr(mode, 'x') != nullptr ? platform::FileCreation::kCreateNew
                                                 : platform::FileCreation::kCreateAlways;
    stream_mode = plus ? "w+b" : "wb";
  } else if (mode[0] == 'a') {
    access |= platform::kFileAppend;
    creation = platform::FileCreation::kOpenAlways;
    stream_mode = plus ? "a+b" : "ab";
  } else if (mode[0] == 'r') {
    access |= platform::kFileWrite;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  platform::File *f = platform::file_open_outside(name.c_str(), access, creation, 0666);
  if (f == nullptr) {
    errno = errno_of(platform::get_last_error());
    return nullptr;
  }
  return stream_of(f, stream_mode);
}

// Opens a file for a C stream. Reading goes through the platform's reader,
// so a named pipe or device never blocks and is refused (why then says what
// it is); writing goes through the platform's opener of outside files.
std::FILE *open_native(const std::string &name, const char *mode, std::string *why) {
  if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr)
    return open_native_for_writing(name, mode);
  std::string reason;
  platform::File *f = platform::file_open_input(name.c_str(), 0, &reason);
  if (f == nullptr) {
    std::uint32_t error = platform::get_last_error();
    errno = errno_of(error);
    if (why != nullptr && error == platform::kErrorBadFormat)
      *why = name + " " + reason;
    return nullptr;
  }
  return stream_of(f, mode);
}

std::string native_name(const char *path) {
  const auto *p = reinterpret_cast<const unsigned char *>(path);
  if (!(p[0] == 0xFF && p[1] == 0xFE))
    return path;
  // The bytes after the mark may be unaligned: read the units one by one.
  std::u16string name;
  for (const unsigned char *u = p + 2; u[0] != 0 || u[1] != 0; u += 2)
    name.push_back(static_cast<char16_t>(u[0] | (u[1] << 8)));
  return platform::utf16_to_utf8(name);
}

} // namespace

std::FILE *file_open_wide(const char16_t *path, const char *mode) {
  // File names are UTF-8 here; the mode stays narrow.
  return open_native(platform::utf16_to_utf8(std::u16string_view(path)), mode, nullptr);
}

std::FILE *file_open_utf8(const char *path, const char *mode) {
  return open_native(native_name(path), mode, nullptr);
}

InputStream *istream_new() { return static_cast<InputStream *>(heap_alloc(sizeof(InputStream))); }

InputStream *istream_open_memory(const char *bytes, std::int64_t n) {
  InputStream *s = istream_new();
  sbuf_append_bytes(&s->buffer, bytes, static_cast<std::uint64_t>(n));
  return s;
}

InputStream *istream_open_file(const char *path) {
  std::string why;
  std::FILE *f = open_native(native_name(path), "rb", &why);
  if (f == nullptr) {
    if (why.empty())
      err_set_errno("file_open");
    else
      err_set_message(ERR_OS, "file_open() failed: %s", why.c_str());
    return nullptr;
  }
  InputStream *s = istream_new();
  s->file = f;
  return s;
}

void istream_close(InputStream *stream) {
  if (stream == nullptr)
    return;
  if (stream->file != nullptr)
    std::fclose(stream->file);
  sbuf_release(&stream->buffer);
  heap_free(stream);
}

std::int64_t istream_available(const InputStream *stream) {
  return static_cast<std::int64_t>(stream->buffer.length) - stream->position;
}

const char *istream_current(const InputStream *stream) {
  static const char kEmpty[1] = {0};
  return stream->buffer.data != nullptr ? stream->buffer.data + stream->position : kEmpty;
}

std::int64_t istream_read_block(InputStream *stream, std::int64_t n) {
  if (stream->file == nullptr || n <= 0)
    return 0;
  compact(stream);
  std::uint64_t old_length = stream->buffer.length;
  sbuf_reserve(&stream->buffer, old_length + static_cast<std::uint64_t>(n) + 1);
  std::size_t got =
      std::fread(stream->buffer.data + old_length, 1, static_cast<std::size_t>(n), stream->file);
  sbuf_resize(&stream->buffer, old_length + got);
  return static_cast<std::int64_t>(got);
}

std::int64_t istream_read_all(InputStream *stream) {
  std::int64_t added = 0;
  for (;;) {
    std::int64_t got = istream_read_block(stream, kBlock);
    if (got <= 0)
      return added;
    added += got;
  }
}

int istream_fill(InputStream *stream, std::int64_t n) {
  while (istream_available(stream) < n) {
    if (istream_read_block(stream, kBlock) <= 0)
      break;
  }
  return istream_available(stream) >= n ? 1 : 0;
}

std::int64_t istream_advance(InputStream *stream, std::int64_t n) {
  istream_fill(stream, n);
  std::int64_t step = std::min(n, istream_available(stream));
  if (step > 0) {
    stream->position += step;
    stream->total += step;
  }
  return stream->position;
}

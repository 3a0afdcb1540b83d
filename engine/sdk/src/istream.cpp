// Buffered input streams and the UTF-16 path convention.
#include "tavro/sdk/istream.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/platform/text.h"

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

std::FILE *file_open_wide(const char16_t *path, const char *mode) {
  // File names are UTF-8 here; the mode stays narrow.
  std::string name = platform::utf16_to_utf8(std::u16string_view(path));
  return std::fopen(name.c_str(), mode);
}

std::FILE *file_open_utf8(const char *path, const char *mode) {
  const auto *p = reinterpret_cast<const unsigned char *>(path);
  if (!(p[0] == 0xFF && p[1] == 0xFE))
    return std::fopen(path, mode);
  // The bytes after the mark may be unaligned: read the units one by one.
  std::u16string name;
  for (const unsigned char *u = p + 2; u[0] != 0 || u[1] != 0; u += 2)
    name.push_back(static_cast<char16_t>(u[0] | (u[1] << 8)));
  return file_open_wide(name.c_str(), mode);
}

InputStream *istream_new() { return static_cast<InputStream *>(heap_alloc(sizeof(InputStream))); }

InputStream *istream_open_memory(const char *bytes, std::int64_t n) {
  InputStream *s = istream_new();
  sbuf_append_bytes(&s->buffer, bytes, static_cast<std::uint64_t>(n));
  return s;
}

InputStream *istream_open_file(const char *path) {
  std::FILE *f = file_open_utf8(path, "rb");
  if (f == nullptr) {
    err_set_errno("file_open");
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

// Buffered byte sources over files or memory, and the path convention that
// carries UTF-16 file names through 8-bit interfaces.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tavro/core/darray.h"

// A path whose first two bytes are 0xFF 0xFE holds a UTF-16LE file name
// from byte 2 on (ended by a zero unit); any other path is an 8-bit name.
std::FILE *file_open_utf8(const char *path, const char *mode);
std::FILE *file_open_wide(const char16_t *path, const char *mode);

// Unconsumed bytes are buffer.data[position..length-1]. Pointers into the
// buffer stay valid only until the next read, which may move the bytes.
struct InputStream {
  StringBuilder buffer;
  std::int64_t position; // bytes of the buffer already consumed
  std::int64_t total;    // bytes consumed since the stream was made
  std::FILE *file;       // null for a memory stream
};

InputStream *istream_new();
// A stream over a copy of n bytes.
InputStream *istream_open_memory(const char *bytes, std::int64_t n);
// A stream over the file opened "rb" by the path convention; null with SDK
// error 9 ("file_open() failed: ...") when it cannot be opened.
InputStream *istream_open_file(const char *path);
void istream_close(InputStream *stream);
std::int64_t istream_available(const InputStream *stream);
const char *istream_current(const InputStream *stream);
// Reads up to n more bytes from the file; the count read.
std::int64_t istream_read_block(InputStream *stream, std::int64_t n);
// Reads to the end of the file; the count added.
std::int64_t istream_read_all(InputStream *stream);
// 1 when at least n bytes are available after reading as needed.
int istream_fill(InputStream *stream, std::int64_t n);
// Consumes up to n bytes (fewer at the end of the data); the new position.
std::int64_t istream_advance(InputStream *stream, std::int64_t n);

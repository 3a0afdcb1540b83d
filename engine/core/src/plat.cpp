// Files, standard-error output, threads, mutexes and libraries.
#include "tavro/core/plat.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/thread.h"

// Returns the character count from vfprintf on stderr.
int sdk_log(const char *format, ...) {
  std::va_list ap;
  va_start(ap, format);
  int n = platform::c_vfprintf(stderr, format, ap);
  va_end(ap);
  return n;
}

// Read with write or append opens read-write, creating the file if needed. Read alone needs an
// existing file. Write uses create-always. Append alone opens for writing and seeks to the end
// once. With no mode bit set, it returns null.
file_ref file_open(const char *path, int mode) {
  using platform::FileCreation;
  bool read = (mode & FILE_MODE_READ) != 0;
  bool write = (mode & FILE_MODE_WRITE) != 0;
  bool append = (mode & FILE_MODE_APPEND) != 0;
  if (!read && !write && !append)
    return nullptr;
  unsigned access = 0;
  FileCreation creation;
  if (read && (write || append)) {
    access = platform::kFileRead | platform::kFileWrite;
    creation = FileCreation::kOpenAlways;
  } else if (read) {
    access = platform::kFileRead;
    creation = FileCreation::kOpenExisting;
  } else if (write) {
    access = platform::kFileWrite;
    creation = FileCreation::kCreateAlways;
  } else {
    access = platform::kFileWrite;
    creation = FileCreation::kOpenAlways;
  }
  platform::File *f = platform::file_open(path, access, creation);
  if (f != nullptr && append)
    platform::file_seek(f, 0, platform::SeekFrom::kEnd);
  return f;
}

// Returns whole elements only. With 4-byte elements, 10 bytes and then end of file give 2, and the
// last 2 bytes are read but not counted. A failing read returns -1 even after earlier data
// arrived.
int file_read(file_ref f, void *buffer, int element_size, int count) {
  if (element_size <= 0 || count < 0)
    return -1;
  std::int64_t want = static_cast<std::int64_t>(element_size) * count;
  std::int64_t done = 0;
  // Fill the request as far as the file goes (pipes deliver in pieces).
  while (done < want) {
    std::int64_t r =
        platform::file_read(f, static_cast<char *>(buffer) + done, static_cast<std::size_t>(want - done));
    if (r < 0)
      return -1;
    if (r == 0)
      break;
    done += r;
  }
  return static_cast<int>(done / element_size);
}

// Makes a single platform write and counts the whole elements written.
int file_write(file_ref f, const void *buffer, int element_size, int count) {
  if (element_size <= 0 || count < 0)
    return -1;
  std::int64_t r = platform::file_write(f, buffer, static_cast<std::size_t>(element_size) * count);
  return r < 0 ? -1 : static_cast<int>(r / element_size);
}

// Gives -1 at end of file and on error alike.
int file_getc(file_ref f) {
  unsigned char c;
  return platform::file_read(f, &c, 1) == 1 ? c : -1;
}

int file_size(file_ref f) { return static_cast<int>(platform::file_size(f)); }

int file_tell(file_ref f) {
  return static_cast<int>(platform::file_seek(f, 0, platform::SeekFrom::kCurrent));
}

// The offset is from the start. The resulting position is narrowed to int.
int file_seek(file_ref f, int position) {
  return static_cast<int>(platform::file_seek(f, position, platform::SeekFrom::kBegin));
}

// The va_list copy is needed because the first vsnprintf consumes ap. n excludes the terminator,
// so n >= 512 means the text was cut. The larger buffer gets n + 1 bytes, and only n bytes are
// written.
int file_printf(file_ref f, const char *format, ...) {
  char stack_buf[512];
  std::va_list ap;
  va_start(ap, format);
  std::va_list again;
  va_copy(again, ap);
  int n = platform::c_vsnprintf(stack_buf, sizeof stack_buf, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return -1;
  }
  std::string big;
  const char *text = stack_buf;
  // A text that does not fit the stack buffer is formatted again in full.
  if (static_cast<std::size_t>(n) >= sizeof stack_buf) {
    big.resize(static_cast<std::size_t>(n) + 1);
    platform::c_vsnprintf(big.data(), big.size(), format, again);
    text = big.c_str();
  }
  va_end(again);
  std::int64_t r = platform::file_write(f, text, static_cast<std::size_t>(n));
  return r < 0 ? -1 : static_cast<int>(r);
}

int file_close(file_ref f) { return platform::file_close(f) ? 1 : 0; }

// Returns 0 on success and 1 on failure, the reverse of file_close's convention.
int plat_thread_start(thread_handle *out, plat_thread_fn routine, void *parameter) {
  *out = platform::thread_start(routine, parameter);
  return *out == nullptr ? 1 : 0;
}

int plat_thread_join(thread_handle thread) { return platform::thread_join(thread) ? 0 : 1; }

// Returns 0, or the OS error code after recording it.
int plat_mutex_create(mutex_handle *out) {
  *out = platform::mutex_create();
  if (*out != nullptr)
    return 0;
  std::uint32_t e = platform::get_last_error();
  err_set_os_error("CreateMutex");
  return static_cast<int>(e);
}

// The handle is cleared, so closing it again is a no-op.
int plat_mutex_close(mutex_handle *mutex) {
  if (mutex == nullptr || *mutex == nullptr)
    return 0;
  platform::mutex_close(*mutex);
  *mutex = nullptr;
  return 0;
}

// An abandoned mutex still counts as acquired. A failure returns the OS code, and any other result
// returns 1.
int plat_mutex_lock(mutex_handle *mutex) {
  switch (platform::mutex_lock(*mutex)) {
  case platform::WaitResult::kSignaled:
  case platform::WaitResult::kAbandoned:
    return 0;
  case platform::WaitResult::kFailed: {
    std::uint32_t e = platform::get_last_error();
    err_set_os_error("WaitForSingleObject");
    return static_cast<int>(e);
  }
  default:
    err_set_os_error("WaitForSingleObject");
    return 1;
  }
}

int plat_mutex_unlock(mutex_handle *mutex) {
  if (platform::mutex_unlock(*mutex))
    return 0;
  std::uint32_t e = platform::get_last_error();
  err_set_os_error("ReleaseMutex");
  return static_cast<int>(e);
}

library_handle plat_library_load(const char *path) { return platform::library_load(path); }

void *plat_library_symbol(library_handle library, const char *name) {
  return platform::library_symbol(library, name);
}

// Returns 0 on success and 1 on failure.
int plat_library_free(library_handle library) { return platform::library_free(library) ? 0 : 1; }

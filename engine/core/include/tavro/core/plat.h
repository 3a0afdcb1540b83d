// The core's thin layer over the operating system: files, standard-error
// output, threads, mutexes and libraries, with the contracts the core and
// the voice library were written against. It stands on platform/, whose
// functions of the same names differ: file_open takes mode bits (1 write,
// 2 read, 4 append) instead of an access and a creation; file_read and
// file_write count whole elements, and file_read fills the request as far
// as the file goes, where platform's count the bytes of one call; file_size,
// file_tell and file_seek work in int positions from the start of the file;
// file_close gives nonzero on success. The thread and mutex calls and
// plat_library_free give 0 on success, and mutex failures are recorded as
// SDK error 9. Code that needs none of this calls platform/ directly
// (platform::thread_close after plat_thread_join, for instance).
#pragma once

#include <cstdint>

#include "tavro/core/error.h"

namespace platform {
struct File;
struct Thread;
struct Mutex;
struct Library;
} // namespace platform

using file_ref = platform::File *;
using thread_handle = platform::Thread *;
using mutex_handle = platform::Mutex *;
using library_handle = platform::Library *;

// Mode bits of file_open.
enum : int { FILE_MODE_WRITE = 1, FILE_MODE_READ = 2, FILE_MODE_APPEND = 4 };

// Formats to the standard error stream; the count of characters written.
int sdk_log(const char *format, ...) TAVRO_PRINTF(1, 2);

// Opens a file (see the mode bits); null on failure, no SDK error recorded.
file_ref file_open(const char *path, int mode);
// Whole elements read or written, or -1 on failure.
int file_read(file_ref f, void *buffer, int element_size, int count);
int file_write(file_ref f, const void *buffer, int element_size, int count);
// The next byte (0..255), or -1 at the end or on failure.
int file_getc(file_ref f);
int file_size(file_ref f);
int file_tell(file_ref f);
int file_seek(file_ref f, int position);
// Formats and writes one text; bytes written or -1. Long texts are written
// whole.
int file_printf(file_ref f, const char *format, ...) TAVRO_PRINTF(2, 3);
int file_close(file_ref f);

using plat_thread_fn = std::uint32_t (*)(void *parameter);

int plat_thread_start(thread_handle *out, plat_thread_fn routine, void *parameter);
// Waits for the thread; the handle stays open (platform::thread_close).
int plat_thread_join(thread_handle thread);
int plat_mutex_create(mutex_handle *out);
int plat_mutex_close(mutex_handle *mutex);
int plat_mutex_lock(mutex_handle *mutex);
int plat_mutex_unlock(mutex_handle *mutex);
library_handle plat_library_load(const char *path);
void *plat_library_symbol(library_handle library, const char *name);
// Unloads the library, keeping the thread's last-error value; 0 on success.
int plat_library_free(library_handle library);

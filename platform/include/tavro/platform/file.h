// Files as handle objects. A null File* is "no handle", distinct from the
// standard streams, which have handle objects of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tavro/platform/export.h"

namespace platform {

struct File;

// kFileAppend (file_open_outside only): every write goes to the end.
enum FileAccess : unsigned { kFileRead = 1, kFileWrite = 2, kFileAppend = 4 };

enum class FileCreation {
  kOpenExisting,     // fails when the file is missing
  kOpenAlways,       // opens, or creates an empty file
  kCreateAlways,     // creates, or truncates an existing file
  kCreateNew,        // fails when the file exists
  kTruncateExisting, // fails when the file is missing
};

// Opens a file; null on failure with the last-error word set.
TAVRO_PLATFORM_API File *file_open(const char *path, unsigned access, FileCreation creation) noexcept;

// Standard input and output; closing them closes nothing.
TAVRO_PLATFORM_API File *file_stdin() noexcept;
TAVRO_PLATFORM_API File *file_stdout() noexcept;

// Reads up to n bytes; the count read (0 at the end), or -1 on failure.
TAVRO_PLATFORM_API std::int64_t file_read(File *f, void *buffer, std::size_t n) noexcept;

// Reads up to n bytes at a position, leaving the file's position as it was;
// the count read (fewer than n only where the file ends), or -1 on failure.
TAVRO_PLATFORM_API std::int64_t file_read_at(File *f, std::int64_t position, void *buffer,
                                             std::size_t n) noexcept;

// Writes n bytes (all of them, or fails); the count written or -1.
TAVRO_PLATFORM_API std::int64_t file_write(File *f, const void *buffer, std::size_t n) noexcept;

enum class SeekFrom { kBegin, kCurrent, kEnd };

// Moves the position; the new position, or -1 on failure.
TAVRO_PLATFORM_API std::int64_t file_seek(File *f, std::int64_t offset, SeekFrom from) noexcept;

// The file's size in bytes, or -1 on failure.
TAVRO_PLATFORM_API std::int64_t file_size(File *f) noexcept;

// Closes the handle; false on failure. Null is refused (false).
TAVRO_PLATFORM_API bool file_close(File *f) noexcept;

// Frees the handle without closing its descriptor, which the caller then
// owns (to hand an opened file to a C stream); -1 for null or a standard
// stream's handle.
TAVRO_PLATFORM_API int file_detach(File *f) noexcept;

// Sets the file's size to n bytes (cutting or zero-extending it); the
// position is unchanged. False with the last-error word set on failure.
TAVRO_PLATFORM_API bool file_truncate(File *f, std::int64_t n) noexcept;

// Deletes a file (not a folder); false with the last-error word set.
TAVRO_PLATFORM_API bool file_remove(const char *path) noexcept;

// The granularity of mapping offsets (the page size).
TAVRO_PLATFORM_API std::int64_t file_map_granularity() noexcept;

// Maps n bytes of the file from offset (a multiple of the granularity)
// read-only; null with the last-error word set on failure (n of 0, an
// offset that is not a multiple, or a range past the end of the file).
// The mapping stays valid after the file is closed, until file_unmap.
TAVRO_PLATFORM_API const void *file_map_read(File *f, std::int64_t offset, std::size_t n) noexcept;

// Releases a mapping made by file_map_read with the same length.
TAVRO_PLATFORM_API bool file_unmap(const void *base, std::size_t n) noexcept;

// The modification time of a path in nanoseconds, or -1 when it cannot be read.
TAVRO_PLATFORM_API std::int64_t path_mtime(const char *path) noexcept;

// True when the path names an existing regular file.
TAVRO_PLATFORM_API bool path_is_file(const char *path) noexcept;

// What a path names, without opening it (links are followed).
enum class PathKind { kMissing, kFile, kDirectory, kOther };
TAVRO_PLATFORM_API PathKind path_kind(const char *path) noexcept;

// What an entry of this st_mode is, in the words the shared writer's
// refusals use ("is a folder", "is a named pipe", "is a character
// device", ...).
TAVRO_PLATFORM_API const char *file_kind_text(unsigned mode) noexcept;

// Opens an existing regular file for reading. Anything else is refused
// before it is opened, so that a named pipe never blocks the caller and a
// device is never touched: kErrorAccessDenied for a folder (as file_open),
// kErrorBadFormat for a pipe, socket or device; a missing file gives
// kErrorFileNotFound.
TAVRO_PLATFORM_API File *file_open_regular(const char *path) noexcept;

// Opens a file whose path comes from outside the process (the command line,
// the registry, a setting), as the one helper for such files:
// - opening never blocks: a pipe, socket or device is refused before it is
//   opened, and anything but a regular file after;
// - the final part of the path must not be a symbolic link;
// - writing (kFileWrite, kFileAppend, or a creation other than
//   kOpenExisting) follows no symbolic link anywhere in the path, and when
//   the process runs as root it refuses a file owned by another user and a
//   folder that is not root's or that group or others may write;
// - a created file gets mode (less the umask); truncation (kCreateAlways,
//   kTruncateExisting) happens only after every check passed.
// Null on failure with the last-error word set: kErrorAccessDenied for a
// refused path, kErrorFileNotFound / kErrorPathNotFound when the file or a
// folder is missing, kErrorAlreadyExists for kCreateNew over an existing file.
TAVRO_PLATFORM_API File *file_open_outside(const char *path, unsigned access, FileCreation creation,
                                           unsigned mode = 0644) noexcept;

// The whole content of the regular file at path (file_open_regular) into
// out; false with the last-error word set, out then unspecified.
TAVRO_PLATFORM_API bool file_read_regular(const char *path, std::string &out) noexcept;

// Writes the whole data to path as file_output_open (no options) and
// file_output_commit do; false with the last-error word set on failure.
TAVRO_PLATFORM_API bool file_replace_contents(const char *path, const void *data, std::size_t n) noexcept;

// Options of file_output_open and file_open_input.
enum FileNamedOption : unsigned {
  // An existing named pipe or character device is the caller's explicit
  // choice (a user's own pipe, /dev/null): it is written or read in place.
  kFileAcceptStream = 1,
  // A new file is for its owner only (0600).
  kFilePrivate = 2,
  // file_output_open only: a regular file is opened for writing where it
  // is, neither emptied nor replaced, and a missing one is created empty
  // (to learn whether the file can be written).
  kFileInPlace = 4,
  // file_output_open only: the file is for its owner only (0600) whatever
  // the mode of the file it replaces (a private key).
  kFileSecret = 8,
};

// A file being written at a path a caller named: every writer of such a file
// goes through it.
struct FileOutput;

// Starts writing at path:
// - a missing or regular file is written into a new temporary file in the
//   same folder, put in place by file_output_commit with a rename; the
//   temporary file is made new under a random name, "." + the name + "." +
//   eight hexadecimal digits + ".tmp", or "." + the digits + ".tmp" where
//   that would be longer than a name may be;
// - an existing named pipe or character device is opened in place without
//   blocking with kFileAcceptStream (a pipe without a reader fails at once
//   with kErrorBrokenPipe), and never replaced; without the option it is
//   refused, as is a socket, block device or folder (kErrorBadFormat);
// - a final symbolic link is neither followed nor replaced: refused;
// - the new file's mode: 0600 with kFileSecret, else that of the file it
//   replaces when the file is the caller's own, else 0600 with
//   kFilePrivate, else 0644 as root and 0666 less the umask for another
//   user;
// - as root, an entry another user owns, and a folder on the path that
//   another user owns, that group or others may write (a sticky folder
//   of root's excepted) or that a link of another user's leads to, is
//   refused.
// Null on failure with the last-error word set (kErrorAccessDenied for a
// link or an entry or folder refused to root, kErrorPathNotFound for a
// missing folder, else the system's error); why, when given, then says
// what the path is and why it was refused, without the path.
TAVRO_PLATFORM_API FileOutput *file_output_open(const char *path, unsigned options,
                                                std::string *why = nullptr) noexcept;

// The handle to write through; owned by the output.
TAVRO_PLATFORM_API File *file_output_file(FileOutput *output) noexcept;

// The descriptor behind file_output_file, for positioned writes; owned by
// the output.
TAVRO_PLATFORM_API int file_output_descriptor(const FileOutput *output) noexcept;

// True when a pipe or device is written in place (nothing to seek back in
// for a pipe, nothing renamed at the end).
TAVRO_PLATFORM_API bool file_output_in_place(const FileOutput *output) noexcept;

// The temporary file's path ("" in place), for a signal handler that must
// remove it.
TAVRO_PLATFORM_API const char *file_output_temporary(const FileOutput *output) noexcept;

// Finishes and frees the output: syncs the temporary file and renames it
// over the path, which must still be missing or a regular file the caller
// may replace (a pipe, link or other entry that has appeared meanwhile is
// left alone and refused with kErrorAccessDenied). A pipe or device written
// in place is closed. False with the last-error word set and why filled on
// failure; the temporary file is then removed.
TAVRO_PLATFORM_API bool file_output_commit(FileOutput *output, std::string *why = nullptr) noexcept;

// Finishes and frees the n outputs and puts them in place together, so that
// a writer of several files leaves their targets all old or all new:
// - a set that names one file twice (file_paths_same_target) puts none in
//   place: the later of the two is refused (kErrorInvalidParameter), why
//   saying "is the same file as " and the earlier's path;
// - every output is synced (a pipe or device written in place is closed)
//   and every target checked as file_output_commit checks it before the
//   first is renamed: a failure there puts none in place;
// - then, in a program that started as a writer, the stop signals are held
//   back on this thread while they are renamed, and a stop that comes on
//   another thread meanwhile waits until the last is in place before it
//   ends the program (one that had begun before: nothing is put in place);
//   in any other program no signal mask changes;
// - a rename that still fails (the target swapped meanwhile, a full
//   directory) leaves the targets before it new.
// False on failure with the last-error word set, *failed (when given) the
// index of the output refused, and why (when given) saying why without its
// path, followed by "; already new: " and the paths of the targets already
// put in place when there are any. The temporary files not put in place are
// removed either way.
TAVRO_PLATFORM_API bool file_outputs_commit(FileOutput *const *outputs, std::size_t n,
                                            std::size_t *failed = nullptr,
                                            std::string *why = nullptr) noexcept;

// Whether the shared writer would put the two paths in place as one file:
// the same name in the same folder, the folder compared by device and
// inode, so that one reached through a link or by another path is the same
// ("d/x", "l/x" with l a link to d, "./d/x"). Two names of one file (hard
// links) are two targets. False where a path names no file (a name that
// can only be a folder's) or a folder cannot be opened: the writer refuses
// those itself. For a command line that names several files to write.
TAVRO_PLATFORM_API bool file_paths_same_target(const char *a, const char *b) noexcept;

// Drops the output: the temporary file is removed, the path left as it was.
// Null is accepted.
TAVRO_PLATFORM_API void file_output_abandon(FileOutput *output) noexcept;

// The whole data written at path through file_output_open and
// file_output_commit.
TAVRO_PLATFORM_API bool file_write_named(const char *path, const void *data, std::size_t n, unsigned options,
                                         std::string *why = nullptr) noexcept;

// Makes the folder at path and every missing folder above it, as a writer
// makes its output folders (mode 0777 less the umask); a part of the path
// that is no folder is refused. The folders it made are added to made,
// outermost first, for folders_remove_made. False on failure with the
// last-error word set and why (when given) saying why, without the path;
// what it made by then is removed again.
TAVRO_PLATFORM_API bool folders_make(const std::string &path, std::vector<std::string> &made,
                                     std::string *why = nullptr) noexcept;

// Removes the folders folders_make made, innermost first, each only when it
// is empty, so that a run that failed leaves no folder it made; made is
// emptied.
TAVRO_PLATFORM_API void folders_remove_made(std::vector<std::string> &made) noexcept;

// The run that made the folders succeeded: they stay, and a stop
// (staged.h) leaves them alone; made is emptied.
TAVRO_PLATFORM_API void folders_keep_made(std::vector<std::string> &made) noexcept;

// Opens a file a caller named for reading, never blocking: a regular file,
// or with kFileAcceptStream also a named pipe or character device (a pipe
// without a writer reads as empty). Links are followed. Null on failure
// with the last-error word set as file_open_regular sets it; why, when
// given, says what the path is.
TAVRO_PLATFORM_API File *file_open_input(const char *path, unsigned options,
                                         std::string *why = nullptr) noexcept;

// Creates a new empty file folder + "/" + prefix + eight hexadecimal digits
// + ".tmp" for reading and writing, with mode 0600, never over an existing
// name or through a symbolic link; its path goes to path. Null with the
// last-error word set when no such file could be made. A writer's stop
// removes it until file_unique_done (staged.h).
TAVRO_PLATFORM_API File *file_create_unique(const std::string &folder, const char *prefix,
                                            std::string &path) noexcept;

} // namespace platform

// What a writer program has in the making, and how a stop ends it. A program
// that writes files a caller names starts with start_writer (program.h);
// from then on the shared writer (file.h) lists each temporary file it makes
// and each folder folders_make makes, the process layer (process.h) each
// child process_run starts, and the program its scratch folders, each until
// it is put in place, removed or kept. While anything but a child is listed,
// SIGTERM, SIGINT and SIGHUP (each unless the program was started with it
// ignored, ignored_at_start) end the program as a failure ends it: the
// listed children get SIGTERM (SIGKILL a second later) and are reaped, the
// scratch folders are removed with everything in them, the temporary files
// removed, the made folders removed when empty, deepest first; the targets
// stay as they were (a set of outputs being renamed into place,
// file_outputs_commit, goes in place whole first), and the program then
// ends by the same signal. With nothing listed the signals act by default.
// A library or host never starts as a writer: the same writer code then
// lists nothing, and the host's signals are its own.
//
// A signal may come on any thread, while another thread lists or unlists:
// the list is a chain of records that are never freed, each with an atomic
// state (free, busy, listed, taken, placing). A thing is listed before it is made: its
// record is claimed busy first (with the stop signals held back on that
// thread, so the handler never waits for its own thread), then the thing is
// made, then the record is filled and made listed. The handler marks the
// stop before it reads the chain; a thread that claims a record after that
// sees the mark and waits for the end instead of making anything, and one
// that claimed before is waited for. The handler takes each listed record
// (listed to taken) before it removes what it names, so a thread that
// unlists it meanwhile leaves it alone. A set being put in place marks its
// records placing (with the stop signals held back on its thread) and
// then looks at the stop's mark: the handler waits for such records
// without a limit, as their thread neither locks nor allocates until they
// are free again. It calls only what is safe in a signal handler: no
// allocation, no lock.
#pragma once

#include <string>

#include "tavro/platform/export.h"

namespace platform {

// Makes a new empty folder folder + "/" + prefix + eight hexadecimal digits
// (mode 0777 less the umask) as the program's scratch folder, never one
// that exists: a name another process took, on this machine or another
// sharing the folder, only costs another try. A stop removes it with
// everything in it. Its path, or "" with the last-error word set.
TAVRO_PLATFORM_API std::string scratch_folder_make_unique(const std::string &folder,
                                                          const char *prefix) noexcept;

// Removes the scratch folder with everything in it (a link in it is removed,
// never followed) and unlists it. False with the last-error word set when
// something of it stays.
TAVRO_PLATFORM_API bool scratch_folder_remove(const std::string &path) noexcept;

// Removes the scratch folder as scratch_folder_remove does, where a run
// ends (never in a stop's handler, which prints nothing): when something of
// it stays, the standard error says so in one line that names the folder
// and the first reason, "NAME: PATH: left behind, it cannot be removed:
// Permission denied", so that nothing stays without a word. A folder whose
// line the standard error could not take is a failure of the program's
// standard streams (finish_program). False with the last-error word set
// when something of it stays.
TAVRO_PLATFORM_API bool scratch_folder_remove_or_name(const std::string &path) noexcept;

// The scratch folder at path is the program's scratch no longer (it was
// renamed into place, or is kept): a stop leaves it alone.
TAVRO_PLATFORM_API void scratch_folder_done(const std::string &path) noexcept;

// The file at path that file_create_unique made is the program's
// temporary no longer (it was put in place, kept or removed): a stop leaves
// it alone.
TAVRO_PLATFORM_API void file_unique_done(const std::string &path) noexcept;

// A scratch folder that goes, with everything in it, when the object goes,
// unless it was kept; what of it stays is named on the standard error, once
// (scratch_folder_remove_or_name).
class ScratchFolder {
public:
  ScratchFolder() = default;
  ~ScratchFolder() { remove(); }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  // Makes it in folder (scratch_folder_make_unique); false with the
  // last-error word set.
  bool make(const std::string &folder, const char *prefix) {
    path_ = scratch_folder_make_unique(folder, prefix);
    return !path_.empty();
  }
  // Removes it now (scratch_folder_remove_or_name), if there is one; false
  // when something of it stays.
  bool remove() noexcept {
    const bool whole = path_.empty() || scratch_folder_remove_or_name(path_);
    path_.clear();
    return whole;
  }
  // It was renamed into place, or is kept: it stays (scratch_folder_done).
  void keep() noexcept {
    scratch_folder_done(path_);
    path_.clear();
  }
  const std::string &path() const noexcept { return path_; }

private:
  std::string path_;
};

} // namespace platform

// How the file layer reads the process's umask, and where it is in putting
// a set of outputs in place, for its tests.
#pragma once

#include <string_view>
#include <sys/types.h>

#include "tavro/platform/export.h"

namespace platform {

// The mask on the "Umask:" line of a process's status text (as
// /proc/<pid>/status gives it: the label, blanks, then octal digits) into
// mask; false, mask unchanged, when there is no such line or its value is
// no octal mask of at most 0777.
TAVRO_PLATFORM_API bool umask_from_status(std::string_view status, unsigned &mask) noexcept;

// The process's umask, read without changing it (a file another thread
// creates meanwhile gets the mask it was meant to have); where the system
// does not show it, it is read by setting it and putting it back. The
// caller's last-error word is kept.
TAVRO_PLATFORM_API mode_t umask_now() noexcept;

// The points of file_outputs_commit a test's hook is called at.
enum class OutputsCommitPoint {
  // Every output synced and every target checked; the stop signals not
  // yet held back.
  kSynced,
  // The first target renamed, the rest not yet (a set of more than one);
  // the stop signals held back on this thread when the program is a writer.
  kFirstPlaced,
};

// Calls hook at each point of every later file_outputs_commit; null: none.
TAVRO_PLATFORM_API void file_outputs_commit_set_hook(void (*hook)(OutputsCommitPoint)) noexcept;

} // namespace platform

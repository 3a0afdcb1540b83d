// Well-known folders and making folders.
#pragma once

#include <string>

#include "tavro/platform/export.h"

namespace platform {

// The user's application-data folder: $XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share of $HOME or of the user's entry in the password
// database. Not created here.
TAVRO_PLATFORM_API std::string user_data_folder();

// Creates a folder and its missing parents with exactly mode, whatever the
// umask (each is made 0700 and then opened up, so none is ever more open
// than mode); folders that exist are left as they are. True when the path
// is a folder afterwards, else false with the last-error word set.
TAVRO_PLATFORM_API bool make_folders(const std::string &path, unsigned mode) noexcept;

// What private_folder does with a folder of the user's that group or
// others may use.
enum class PrivateFolderMode {
  kRepair, // sets it back to 0700
  kRefuse, // refuses it
};

// Makes the folder with mode 0700 when it is missing (its parent must
// exist) and checks that it is the user's alone: not a symbolic link, a
// folder, owned by the effective user, and no access for group or others
// (repaired or refused as the mode says). False with the last-error word set
// (5 for a link, no folder, another user's folder or a refused mode).
TAVRO_PLATFORM_API bool private_folder(const std::string &path, PrivateFolderMode mode);

// The folder of the user's named mutexes and hand-over sockets, made when
// missing: $XDG_RUNTIME_DIR/tavro; without it /run/tavro for root, else
// tavro-<uid> in the temporary folder, made as private_folder does with kRepair.
// A folder that is a symbolic link, no folder, or another user's (one
// squatted by another user in the temporary folder) is never used: false
// with the last-error word set (5), and runtime_folder_error_text() tells why.
TAVRO_PLATFORM_API bool runtime_folder(std::string &out);

// Why the calling thread's last runtime_folder call failed, naming the
// folder and what to do; empty after a call that succeeded.
TAVRO_PLATFORM_API std::string runtime_folder_error_text();

} // namespace platform

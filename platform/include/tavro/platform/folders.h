// Well-known folders and making folders.
#pragma once

#include <string>

#include "tavro/platform/export.h"

namespace platform {

// The user's application-data folder: $XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share of $HOME or of the user's entry in the password
// database. Not created here.
TAVRO_PLATFORM_API std::string user_data_folder();

// Creates a folder and its missing parents with mode (less the umask); true
// when the path is a folder afterwards, else false with the last-error word
// set.
TAVRO_PLATFORM_API bool make_folders(const std::string &path, unsigned mode) noexcept;

} // namespace platform

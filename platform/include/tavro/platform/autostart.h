// The user's "Run" values (programs started when the user's session starts)
// as freedesktop autostart entries: the value named N is the file
// "N.desktop" in autostart_folder(), and its command line is the file's Exec
// line. The value is kept nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/platform/export.h"

namespace platform {

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path, else
// ~/.config/autostart of $HOME or of the user's password entry.
TAVRO_PLATFORM_API std::string autostart_folder();

// Reads the value's command line: the Exec line's program in quotes, then
// its arguments quoted where a blank or quote needs it (command_line_join).
// 0; kErrorFileNotFound (2) when there is no entry or it is hidden
// (Hidden=true); kErrorInvalidData (13) when it is no desktop entry with an
// Exec line; kErrorInvalidName (123) for a name that cannot be a file name;
// another error of the file.
TAVRO_PLATFORM_API std::uint32_t autostart_read(std::u16string_view name, std::u16string &command);

// Writes the entry for the command line (split by the Windows rules), making
// the folder when it is missing; the file is replaced whole. 0; 87 for a
// command line with no program; 123 for a bad name; another error of the
// folder or file.
TAVRO_PLATFORM_API std::uint32_t autostart_write(std::u16string_view name, std::u16string_view command);

// Removes the entry. 0; 2 when there was none; 123 for a bad name.
TAVRO_PLATFORM_API std::uint32_t autostart_delete(std::u16string_view name);

} // namespace platform

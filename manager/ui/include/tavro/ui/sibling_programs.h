// The suite's two reader programs, installed apart from the manager: where
// their "exe-path" registry values say they are, and starting them (the
// tray menu's commands 120 and 12001 and the main window's buttons).
#pragma once

#include <string>

namespace manager {

// The "exe-path" value under HKEY_LOCAL_MACHINE "SOFTWARE\TAVRO\TAVRO
// Lectino" / "SOFTWARE\TAVRO\TAVRO Reader" in the 32-bit view: a REG_SZ or
// REG_EXPAND_SZ (not expanded) of at most 256 characters with its
// terminator, ending in one. Empty when the key or the value is missing or
// unusable.
std::u16string readLectinoExePath();
std::u16string readReaderExePath();

// Whether the path is not empty.
bool isLectinoInstalled();
bool isReaderInstalled();

// Starts the program (the path as its only argument, no shell), detached:
// it is not waited for, and reaped when it ends. True when it was started.
bool launchLectino();
bool launchReader();

} // namespace manager

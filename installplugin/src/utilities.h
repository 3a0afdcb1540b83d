// The plug-in's file, registry, version and system queries, apart from the
// string stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace procaid {

// CheckFile's result: 0 when the file opens for writing (a missing file is
// created, an existing one keeps its content), -2 when the path or a folder
// on it is missing (ENOENT), -3 when access is refused (EACCES, ETXTBSY for
// a running program's file, a symbolic link, or as root another user's
// file or folder), -1 for anything else (a folder, a pipe without a
// reader, a socket, ...).
// Never blocks on a pipe or device.
int checkFile(std::u16string_view path);

// The native path of the registry key a handle value names (the registry's
// reg_key_native_path), or an empty text for 0 and any value that names no
// open key.
std::u16string keyNameFromHandle(std::uint32_t handle);

// The value of the version block of the resource library at path, from the
// first of its translations that has it (possibly empty); none when the file
// is no resource library or no translation has the value.
std::optional<std::u16string> readVersionInfo(std::u16string_view path, std::u16string_view valueName);

// Whether the kernel's machine name (uname) is that of a 64-bit machine.
bool isMachine64Bit(std::string_view machine);

// Whether the system runs a 64-bit kernel: the view a 32-bit setup program
// must ask for to reach the registry our engine reads.
bool queryIsWow64();

} // namespace procaid

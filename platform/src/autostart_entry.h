// The text of an autostart desktop entry: made from a program's arguments
// and read back into them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The entry of a program started at login: name, and the arguments (program
// first, not empty) as its Exec line, quoted and escaped as desktop entries
// require.
std::string autostart_entry_text(std::u16string_view name, const std::vector<std::u16string> &arguments);

// What an entry's text says.
struct AutostartEntry {
  bool hidden = false;
  // The Exec line's arguments; empty when it has none or none that reads.
  std::vector<std::u16string> arguments;
};

// Reads the [Desktop Entry] group's Exec and Hidden keys; nothing when the
// text is not UTF-8 or has no such group.
std::optional<AutostartEntry> autostart_entry_read(std::string_view text);

} // namespace platform

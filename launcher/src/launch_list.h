// The launch list: the launcher's command line, or one a later start hands
// over. After the launcher's own path, the tokens form groups separated by
// tokens that are exactly "@"; a group's first token is the program, the
// rest its arguments, each kept as the one token it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct LaunchEntry {
  std::u16string programPath;
  std::vector<std::u16string> arguments;

  // The arguments joined by single blanks, as reports show them.
  std::u16string argumentText() const;
  bool operator==(const LaunchEntry &) const = default;
};

// The entries of a command line split by the Windows rules, in order; a
// group without tokens gives none.
std::vector<LaunchEntry> splitLaunchList(std::u16string_view commandLine);

// The command line a hand-over record carries: UTF-16 little-endian code
// units up to the first NUL (the sender includes one); an odd last byte is
// no code unit.
std::u16string launchListFromRecord(const std::uint8_t *data, std::size_t size);

} // namespace launcher

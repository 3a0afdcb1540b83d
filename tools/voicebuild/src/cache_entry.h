// What a cache entry of the voice build keeps of its outputs, to be checked
// before it is served: the length and SHA-256 of each, in a file of the
// entry (kEntryChecks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voicebuild {

// The checks file's name inside an entry; no output takes it.
constexpr char kEntryChecks[] = "checks";

struct OutputCheck {
  std::string name; // the output's file name in the entry
  std::uint64_t length = 0;
  std::string sha256; // lower-case hex
};

// The checks file's text: a first line naming the format, then one line per
// output, "LENGTH SHA256 NAME".
std::string entry_checks_text(const std::vector<OutputCheck> &checks);

// The checks of a checks file's text; nothing for another text (another
// format, a line cut short or changed, a name twice or one that is no plain
// file name).
std::optional<std::vector<OutputCheck>> parse_entry_checks(std::string_view text);

} // namespace voicebuild

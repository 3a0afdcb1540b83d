// The checks file of a cache entry.
#include "cache_entry.h"

#include <charconv>
#include <set>

namespace voicebuild {

namespace {

// The format line: parse_entry_checks refuses any text that does not begin with exactly this line,
// so checks written in another format parse as nothing.
constexpr std::string_view kFirstLine = "tavro-voicebuild cache entry checks 1\n";

bool is_hash(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A name must be a single path component (not empty, ".", "..", and no '/' or NUL), so it can only
// name a file directly inside the entry's folder.
bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

} // namespace

std::string entry_checks_text(const std::vector<OutputCheck> &checks) {
  std::string text(kFirstLine);
  for (const OutputCheck &c : checks)
    text += std::to_string(c.length) + " " + c.sha256 + " " + c.name + "\n";
  return text;
}

std::optional<std::vector<OutputCheck>> parse_entry_checks(std::string_view text) {
  if (text.substr(0, kFirstLine.size()) != kFirstLine)
    return std::nullopt;
  text.remove_prefix(kFirstLine.size());
  std::vector<OutputCheck> checks;
  std::set<std::string, std::less<>> names;
  // Text that ends right after the first line gives an empty list; every other line, the last
  // included, must end in '\n'.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
      return std::nullopt; // cut short
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    OutputCheck c;
    auto [after, error] = std::from_chars(line.data(), line.data() + line.size(), c.length);
    const std::size_t digits = static_cast<std::size_t>(after - line.data());
    // from_chars takes only decimal digits, so a sign or leading space gives zero digits, and a
    // length above the uint64 range fails with an error; leading zeros are refused, so "007" fails
    // while "0" passes.
    if (error != std::errc() || digits == 0 || (line.front() == '0' && digits > 1))
      return std::nullopt; // one way of writing each length
    line.remove_prefix(digits);
    // After the length, a line needs a space, 64 hex digits, a space and a name of at least one
    // character; for "12 HASH out", line[0] and line[65] are the spaces and the name starts at 66.
    if (line.size() < 1 + 64 + 2 || line[0] != ' ' || line[65] != ' ' || !is_hash(line.substr(1, 64)))
      return std::nullopt;
    c.sha256 = line.substr(1, 64);
    c.name = line.substr(66);
    // Inserting into the set also refuses a name that is already listed.
    if (!is_file_name(c.name) || !names.insert(c.name).second)
      return std::nullopt;
    checks.push_back(std::move(c));
  }
  return checks;
}

} // namespace voicebuild

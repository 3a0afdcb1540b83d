// The initialisation-file reader.
#include "tavro/platform/ini_file.h"

#include <cstdint>
#include <unordered_set>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"

namespace platform {

namespace {

// The text of the bytes, by their byte-order mark.
std::u16string decode(std::string_view bytes) {
  // Reads the UTF-16 unit at byte i: with big true the first byte is the high one, so FE FF 00 41
  // gives u'A' at i=2, and FF FE 41 00 gives the same.
  auto unit = [&](std::size_t i, bool big) {
    auto hi = static_cast<unsigned char>(bytes[big ? i : i + 1]);
    auto lo = static_cast<unsigned char>(bytes[big ? i + 1 : i]);
    return static_cast<char16_t>(hi << 8 | lo);
  };
  // FF FE marks little-endian UTF-16 and FE FF big-endian; the mark itself is skipped by starting
  // the loop at byte 2.
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    bool big = bytes[0] == '\xFE';
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // An odd last byte is no whole unit and is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(unit(i, big));
    return text;
  }
  // A UTF-8 mark is dropped, and anything without a mark is read as UTF-8; substr on fewer than
  // three bytes just yields a shorter, unequal view.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
    bytes.remove_prefix(3);
  return utf8_to_utf16(bytes);
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back()))
    s.remove_suffix(1);
  return s;
}

// The key as the comparison without regard to case sees it.
std::u16string folded(std::u16string_view key) {
  std::u16string out(key);
  for (char16_t &c : out)
    c = to_upper(c);
  return out;
}

} // namespace

// Returns the key/value pairs of every block whose trimmed header equals the trimmed section name
// without regard to case, in file order, with the first of any repeated key kept.
std::vector<IniEntry> ini_parse_section(std::string_view bytes, std::u16string_view section) {
  std::u16string text = decode(bytes);
  std::u16string_view rest = text;
  std::u16string_view wanted = trim(section);
  std::vector<IniEntry> entries;
  std::unordered_set<std::u16string> seen; // the keys so far, folded
  bool inside = false;
  while (!rest.empty()) {
    // A CR LF ending leaves an empty line between them, which is skipped as blank.
    std::size_t end = rest.find_first_of(u"\r\n");
    std::u16string_view line = trim(rest.substr(0, end));
    // npos means a last line with no line ending, which takes the rest.
    rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == u';')
      continue;
    if (line.front() == u'[') {
      // Without a closing ']' the count is npos - 1, so the name runs to the line's end: "[abc"
      // names abc.
      std::u16string_view name = line.substr(1, line.find(u']') - 1);
      inside = equal_nocase(trim(name), wanted);
      continue;
    }
    if (!inside)
      continue;
    // A line with no '=' is a key alone with an empty value.
    std::size_t eq = line.find(u'=');
    std::u16string_view key = trim(line.substr(0, eq));
    if (key.empty())
      continue;
    // seen is never reset, so a key repeated in a later block of the same section is dropped too.
    if (!seen.insert(folded(key)).second)
      continue;
    std::u16string_view value =
        eq == std::u16string_view::npos ? std::u16string_view() : trim(line.substr(eq + 1));
    entries.push_back({std::u16string(key), std::u16string(value)});
  }
  return entries;
}

// out is emptied first, so it is empty whenever false is returned.
bool ini_read_section(const char *path, std::u16string_view section, std::vector<IniEntry> &out) {
  out.clear();
  File *f = file_open_outside(path, kFileRead, FileCreation::kOpenExisting);
  if (f == nullptr)
    return false;
  std::string bytes;
  char buffer[65536];
  std::int64_t n = 0;
  while ((n = file_read(f, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  // The failure code is taken before file_close and set again after it, so the code reported is
  // the read's.
  std::uint32_t error = n < 0 ? get_last_error() : 0;
  file_close(f);
  if (error != 0) {
    set_last_error(error);
    return false;
  }
  out = ini_parse_section(bytes, section);
  return true;
}

} // namespace platform

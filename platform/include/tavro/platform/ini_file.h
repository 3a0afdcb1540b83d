// Initialisation files: "[section]" lines, each followed by "key=value"
// lines. Section and key names compare without regard to case, blanks
// around names and values are dropped, lines whose first character is ';'
// are comments, and of a key given twice the first value counts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavro/platform/export.h"

namespace platform {

struct IniEntry {
  std::u16string key;
  std::u16string value;
};

// The entries of the named section, in the order of the text; sections of
// the same name add their entries to the first. A line without '=' is a key
// with an empty value; a line with an empty key name is skipped. The bytes
// are UTF-16 (little or big endian) when they start with its byte-order
// mark, else UTF-8 (a leading byte-order mark skipped). A missing section
// gives no entries.
TAVRO_PLATFORM_API std::vector<IniEntry> ini_parse_section(std::string_view bytes,
                                                           std::u16string_view section);

// The same for the file at path, opened as file_open_outside opens it for
// reading (a link, pipe or device is refused without blocking); false, out
// empty, when it cannot be read (the last-error word tells why).
TAVRO_PLATFORM_API bool ini_read_section(const char *path, std::u16string_view section,
                                         std::vector<IniEntry> &out);

} // namespace platform

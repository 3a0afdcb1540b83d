// Fuzz target: autostart desktop entries. Whatever arguments an entry reads
// as must be written into an entry that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../src/autostart_entry.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::optional<AutostartEntry> entry = autostart_entry_read(text);
  if (!entry || entry->arguments.empty())
    return 0;
  // Arguments with line breaks or other control characters are not written.
  const std::string again = autostart_entry_text(u"n", entry->arguments);
  if (again.empty())
    return 0;
  std::optional<AutostartEntry> read = autostart_entry_read(again);
  if (!read || read->hidden || read->arguments != entry->arguments)
    std::abort();
  return 0;
}

// The sibling reader programs: their registry paths and their start.
#include "tavro/ui/sibling_programs.h"

#include <cstdint>

#include "tavro/platform/process.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"

namespace manager {
namespace {

// Both keys are opened under the local machine hive through the 32-bit registry view.
constexpr char16_t kLectinoKey[] = u"SOFTWARE\\TAVRO\\TAVRO Lectino";
constexpr char16_t kReaderKey[] = u"SOFTWARE\\TAVRO\\TAVRO Reader";
// Characters of the value, its terminator included.
constexpr std::uint32_t kMaxPathCharacters = 256;

// An empty string is returned for every failure: the key does not open, the query fails, the value
// is not a string type, or its byte size is not whole terminated characters.
std::u16string readExePath(const char16_t *keyPath) {
  platform::RegKeyHandle key;
  if (platform::reg_open_key(platform::kHkeyLocalMachine, keyPath,
                             platform::kKeyRead | platform::kKeyWow64_32Key, key.out()) != 0)
    return {};
  char16_t buffer[kMaxPathCharacters] = {};
  std::uint32_t type = 0;
  // Size is in bytes, 256 characters times 2, so 512.
  std::uint32_t size = sizeof buffer;
  if (platform::reg_query_value(key.get(), u"exe-path", &type, buffer, &size) != 0)
    return {};
  if (type != platform::kRegSz && type != platform::kRegExpandSz)
    return {};
  // Whole characters, the last of them the terminator.
  if (size < sizeof(char16_t) || size % sizeof(char16_t) != 0 || buffer[size / sizeof(char16_t) - 1] != 0)
    return {};
  // The string runs up to the first null, which the check above guarantees lies inside the buffer.
  return std::u16string(buffer);
}

// An empty path is refused without starting anything; success means the start call returned a
// positive value.
bool launch(const std::u16string &path) {
  if (path.empty())
    return false;
  return platform::process_start_detached(platform::utf16_to_utf8(path), {}) > 0;
}

} // namespace

std::u16string readLectinoExePath() { return readExePath(kLectinoKey); }
std::u16string readReaderExePath() { return readExePath(kReaderKey); }

// Installed means only that the registry path is readable, not that the file exists.
bool isLectinoInstalled() { return !readLectinoExePath().empty(); }
bool isReaderInstalled() { return !readReaderExePath().empty(); }

bool launchLectino() { return launch(readLectinoExePath()); }
bool launchReader() { return launch(readReaderExePath()); }

} // namespace manager

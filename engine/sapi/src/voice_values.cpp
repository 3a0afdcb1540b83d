// Defaults of the voice key's numbers.
#include "tavro/sapi/voice_values.h"

#include "tavro/platform/text.h"

// Compares as UTF-16, ignoring case; the first matching entry's missing value is returned.
std::uint32_t voiceDwordDefault(std::string_view name) {
  std::u16string wanted = platform::utf8_to_utf16(name);
  for (const VoiceDwordValue &v : kVoiceDwordValues)
    if (platform::equal_nocase(platform::utf8_to_utf16(v.name), wanted))
      return v.missing;
  // An unknown name gives 0.
  return 0;
}

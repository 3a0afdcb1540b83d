// Fuzz target: GUID text, narrow and wide; what parses must print back the
// same apart from the case of its digits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavro/platform/com.h"
#include "tavro/platform/text.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  GUID g{};
  if (guid_from_string(text, g)) {
    std::string printed = guid_to_string(g);
    GUID again{};
    if (!guid_from_string(printed, again) || !(again == g) || printed.size() != text.size())
      std::abort();
    for (std::size_t i = 0; i < printed.size(); ++i)
      if (ascii_upper(text[i]) != printed[i])
        std::abort();
  }
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  GUID w{};
  if (guid_from_string(wide, w) && guid_to_u16string(w).size() != 38)
    std::abort();
  return 0;
}

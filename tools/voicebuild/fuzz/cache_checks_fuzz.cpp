// Fuzz target: the checks file of a voice build cache entry (the cache may
// be shared, and its files damaged). A text that is read must be the text
// its checks are written as.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cache_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto checks = voicebuild::parse_entry_checks(text);
  if (checks && voicebuild::entry_checks_text(*checks) != text)
    std::abort();
  return 0;
}

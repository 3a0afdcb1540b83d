// Fuzz target: a /proc/PID/stat text, whose program name any user may set
// (parentheses and blanks included) and which a root process reads; what
// parses gives a parent id that fits a pid.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavro/platform/process_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view stat(reinterpret_cast<const char *>(data), size);
  pid_t parent = -1;
  std::uint64_t start = 0;
  if (platform::process_parse_stat(stat, parent, start) && parent < 0)
    std::abort();
  return 0;
}

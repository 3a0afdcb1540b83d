// Fuzz target: the /proc/self/mountinfo and /proc/self/cgroup texts that
// place a root process's cgroup v2 group (the input: mountinfo, a NUL, then
// cgroup). Mount points are named by whoever mounts, group paths by whoever
// makes groups; what is found is an absolute folder with no "." or ".."
// part.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavro/platform/process_group.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view mountinfo = input.substr(0, nul);
  std::string_view cgroup = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  std::string folder = platform::process_group_folder(mountinfo, cgroup);
  if (folder.empty())
    return 0;
  if (folder[0] != '/' || folder.find('\0') != std::string::npos ||
      folder.find("/../") != std::string::npos || folder.ends_with("/..") ||
      folder.find("/./") != std::string::npos || folder.ends_with("/."))
    std::abort();
  return 0;
}

// Fuzz target: hand-over records as the launcher reads them (UTF-16 code
// units up to a NUL, split into groups at "@"). No entry has an empty
// program or an "@" for one, and no token is lost or made up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launch_list.h"
#include "tavro/platform/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::u16string text = launcher::launchListFromRecord(data, size);
  if (text.size() > size / 2 || text.find(u'\0') != std::u16string::npos)
    std::abort();
  std::vector<launcher::LaunchEntry> entries = launcher::splitLaunchList(text);
  std::size_t kept = 0;
  for (const launcher::LaunchEntry &entry : entries) {
    if (entry.programPath.empty() || entry.programPath == u"@")
      std::abort();
    for (const std::u16string &argument : entry.arguments)
      if (argument == u"@")
        std::abort();
    kept += 1 + entry.arguments.size();
  }
  std::vector<std::u16string> tokens = platform::command_line_split(text);
  std::size_t others = 0;
  for (std::size_t i = 1; i < tokens.size(); ++i)
    others += tokens[i] != u"@";
  // Only empty tokens in front of a group's program are dropped.
  if (kept > others)
    std::abort();
  return 0;
}

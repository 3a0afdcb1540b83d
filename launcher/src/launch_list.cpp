// Reading launch lists.
#include "launch_list.h"

#include "tavro/platform/cmdline.h"

namespace launcher {

// No quoting is added, and empty arguments still get a blank, so {"a", "", "b"} gives "a  b".
std::u16string LaunchEntry::argumentText() const {
  std::u16string text;
  for (const std::u16string &argument : arguments) {
    if (!text.empty())
      text += u' ';
    text += argument;
  }
  return text;
}

std::vector<LaunchEntry> splitLaunchList(std::u16string_view commandLine) {
  std::vector<std::u16string> tokens = platform::command_line_split(commandLine);
  std::vector<LaunchEntry> entries;
  LaunchEntry current;
  // Index 0 is the launcher's own path and is skipped.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    std::u16string &token = tokens[i];
    if (token == u"@") {
      // A leading "@" or two in a row leave current empty, so no entry is pushed.
      if (!current.programPath.empty())
        entries.push_back(std::move(current));
      current = LaunchEntry();
    } else if (current.programPath.empty()) {
      current.programPath = std::move(token);
    } else {
      current.arguments.push_back(std::move(token));
    }
  }
  if (!current.programPath.empty())
    entries.push_back(std::move(current));
  return entries;
}

std::u16string launchListFromRecord(const std::uint8_t *data, std::size_t size) {
  std::u16string text;
  // i + 1 < size stops before an odd last byte; bytes 0x41, 0x00 give u'A'.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0)
      break;
    text.push_back(unit);
  }
  return text;
}

} // namespace launcher

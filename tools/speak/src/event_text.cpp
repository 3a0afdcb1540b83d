// Event texts escaped to one line.
#include "tavro/speak/event_text.h"

#include "tavro/platform/text.h"

namespace speak {

std::string event_text(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    doubled.push_back(c);
    if (c == '\\')
      doubled.push_back('\\');
  }
  // escape_controls leaves backslashes as they are: doubled first, the
  // escapes it adds are the only single backslashes.
  return platform::escape_controls(doubled);
}

} // namespace speak

#include "tavro/platform/cmdline.h"

#include <fstream>
#include <iterator>

#include "tavro/platform/text.h"

namespace platform {

std::vector<std::u16string> command_line_tokens() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::u16string> tokens;
  // Each argument ends with a NUL; a last one without it is still an argument.
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    tokens.push_back(utf8_to_utf16(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return tokens;
}

} // namespace platform

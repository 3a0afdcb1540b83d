// The user-interface trace file.
#include "tavro/app/ui_trace.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"

namespace manager {
namespace {

bool isWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}

} // namespace

std::string traceText(std::u16string_view text) {
  std::string utf8 = platform::utf16_to_utf8(text);
  // Empty text is never a bare word, so it is written as "" and still shows as an argument.
  bool word = !utf8.empty();
  for (char c : utf8)
    word = word && isWordCharacter(c);
  if (word)
    return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void traceUiCall(std::string_view object, std::u16string_view profileKey, std::string_view call,
                 const std::vector<std::u16string> &arguments) {
  // Tracing is on only while TAVRO_UI_TRACE names a file, and it is read on each call, so tests
  // can switch it on and off.
  const char *path = std::getenv("TAVRO_UI_TRACE");
  if (path == nullptr || *path == '\0')
    return;
  std::string line(object);
  line += ' ';
  line += traceText(profileKey);
  line += ' ';
  line += call;
  for (const std::u16string &a : arguments) {
    line += ' ';
    line += traceText(a);
  }
  line += '\n';
  // The file is opened per line in append mode, created with mode 0600 when missing; a symbolic
  // link as its last component makes the open fail, and any failure drops the line silently.
  platform::UniqueFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd)
    return;
  // The write's result is ignored, so a short write loses the rest of the line.
  [[maybe_unused]] ssize_t written = ::write(fd.get(), line.data(), line.size());
}

} // namespace manager

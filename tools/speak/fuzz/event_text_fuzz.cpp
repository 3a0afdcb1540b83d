// Event texts: any bytes come out as one line of printable text (no control
// byte at all) that reads back to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavro/speak/event_text.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

// The oracle's own digits, independent of the platform's: upper case only,
// as event_text writes them.
int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The bytes an escaped text stands for; aborts on an escape that is not one
// of event_text's.
std::string unescape(std::string_view shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out.push_back(shown[i]);
      continue;
    }
    check(i + 1 < shown.size());
    char kind = shown[++i];
    if (kind == '\\' || kind == 'n' || kind == 'r' || kind == 't') {
      out.push_back(kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : '\\');
      continue;
    }
    check(kind == 'x' || kind == 'u');
    std::size_t digits = kind == 'x' ? 2 : 4;
    check(i + digits < shown.size());
    unsigned value = 0;
    for (std::size_t d = 1; d <= digits; ++d) {
      int v = hexDigit(shown[i + d]);
      check(v >= 0);
      value = value * 16 + static_cast<unsigned>(v);
    }
    i += digits;
    if (kind == 'x') {
      out.push_back(static_cast<char>(value));
    } else {
      check(value >= 0x80 && value < 0xA0);
      out.push_back(static_cast<char>(0xC2));
      out.push_back(static_cast<char>(value));
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string shown = speak::event_text(text);
  for (char c : shown)
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  check(unescape(shown) == text);
  return 0;
}

// Four-part versions.
#include "tavro/common/version.h"

#include <string>

#include "tavro/platform/numbers.h"

namespace manager {

Version::Version(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t revision)
    : parts_{major, minor, build, revision} {}

bool Version::operator==(const Version &o) const {
  for (int i = 0; i < 4; ++i)
    if (parts_[i] != o.parts_[i])
      return false;
  return true;
}

bool Version::operator<(const Version &o) const {
  for (int i = 0; i < 4; ++i)
    if (parts_[i] != o.parts_[i])
      return parts_[i] < o.parts_[i];
  return false;
}

// count is clamped at 4; a count of 0 or below gives an empty string.
std::u16string Version::toString(int count) const {
  std::u16string out;
  for (int i = 0; i < count && i < 4; ++i) {
    if (i > 0)
      out += u'.';
    for (char c : platform::format_int(parts_[i]))
      out += static_cast<char16_t>(c);
  }
  return out;
}

std::u16string Version::toShortString() const {
  int last = 3;
  while (last >= 0 && parts_[last] == 0)
    --last;
  return toString(last + 1);
}

std::u16string Version::toText(bool allParts) const { return allParts ? toString(4) : toShortString(); }

void Version::parse(std::u16string_view text) {
  // Parts are collected apart and stored only when the whole text parses,
  // so a failed parse leaves the version as it was.
  std::int32_t parts[4] = {0, 0, 0, 0};
  std::size_t index = 0;
  std::size_t pos = 0;
  // Splits at dots into at most four decimal parts. Parts not given stay 0, so "1.2" gives
  // 1.2.0.0.
  while (true) {
    // Reached only when a fifth part follows, as in "1.2.3.4.5".
    if (index == 4)
      throw FormatException();
    std::size_t dot = text.find(u'.', pos);
    std::u16string_view piece = text.substr(pos, dot == std::u16string_view::npos ? text.npos : dot - pos);
    std::string digits;
    for (char16_t c : piece) {
      if (c < u'0' || c > u'9')
        throw FormatException();
      digits += static_cast<char>(c);
    }
    std::int64_t value = 0;
    // Values above INT32_MAX are refused, so the cast below cannot wrap.
    if (!platform::parse_int64(digits, value) || value > INT32_MAX)
      throw FormatException();
    parts[index++] = static_cast<std::int32_t>(value);
    if (dot == std::u16string_view::npos)
      break;
    pos = dot + 1;
  }
  for (int i = 0; i < 4; ++i)
    parts_[i] = parts[i];
}

} // namespace manager

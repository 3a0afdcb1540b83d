// Four-part version numbers (major.minor.build.revision), parsed from dotted
// text, compared part by part and printed in full or short form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/common/exceptions.h"

namespace manager {

class Version {
public:
  Version() = default;
  Version(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t revision);

  // Sets all four parts to 0.
  void clear() { *this = Version(); }

  std::int32_t major() const { return parts_[0]; }
  std::int32_t minor() const { return parts_[1]; }
  std::int32_t build() const { return parts_[2]; }
  std::int32_t revision() const { return parts_[3]; }

  // Lexicographic on the four parts as signed numbers.
  bool operator==(const Version &o) const;
  bool operator!=(const Version &o) const { return !(*this == o); }
  bool operator<(const Version &o) const;
  bool operator>(const Version &o) const { return o < *this; }
  bool operator>=(const Version &o) const { return !(*this < o); }

  // The first count parts joined by "." (count 0: the empty text).
  std::u16string toString(int count) const;
  // The parts up to the last non-zero one; 0.0.0.0 gives the empty text.
  std::u16string toShortString() const;
  // toString(4) when allParts, else toShortString.
  std::u16string toText(bool allParts) const;

  // Sets the version from one to four dot-separated decimal numbers, each
  // from 0 to 2147483647 with nothing else in it; missing parts become 0.
  // Throws FormatException and leaves the version unchanged on any error.
  void parse(std::u16string_view text);

private:
  std::int32_t parts_[4] = {0, 0, 0, 0};
};

} // namespace manager

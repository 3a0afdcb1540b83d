// The generated table behind isWordCharacter: sorted, disjoint, inclusive
// ranges of UTF-16 units.
#pragma once

#include <cstddef>

struct WordCharacterRange {
  char16_t first;
  char16_t last;
};

extern const WordCharacterRange kWordCharacterRanges[];
extern const std::size_t kWordCharacterRangeCount;

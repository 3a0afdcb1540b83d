// Tables generated at build time: the 8-bit code pages and the three-level
// transliteration table (code point to a short ASCII text).
#pragma once

#include <cstdint>

struct CodepageTable {
  const char *name;           // canonical name, e.g. "ISO-8859-2" or "WINDOWS-1252"
  const std::uint16_t *table; // 256 code points indexed by the byte
};

extern const CodepageTable kCodepageTables[];
extern const int kCodepageTableCount;

// Level 1: bits 12-19 of the code point give a page; level 2: page * 256 +
// bits 4-11 give a row; level 3: row * 16 + bits 0-3 give a string number.
extern const int kTranslitPageCount;
extern const int kTranslitRowCount;
extern const int kTranslitStringCount;
extern const std::uint8_t kTranslitLevel1[256];
extern const std::uint16_t kTranslitLevel2[];
extern const std::uint16_t kTranslitLevel3[];
extern const char *const kTranslitStrings[];

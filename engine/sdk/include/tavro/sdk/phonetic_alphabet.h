// Pronunciations in IPA or NT-SAMPA converted to X-SAMPA. Results are new
// process-heap texts the caller frees.
#pragma once

#include <cstdint>

// One NT-SAMPA rule: a sequence and its X-SAMPA replacement.
struct NtsampaRule {
  const char *ntsampa;
  const char *xsampa;
};

// A row of the NT-SAMPA language table.
struct NtsampaLanguage {
  const char *code;         // three letters, e.g. "ENG"
  const char *tag;          // language tag, e.g. "en-US"
  const NtsampaRule *rules; // null-ended, longer sequences first
};

constexpr int kNtsampaLanguageCount = 31;
extern const NtsampaLanguage kNtsampaLanguages[kNtsampaLanguageCount];

// One IPA table entry; the table ends with code point 0.
struct IpaEntry {
  std::int32_t code_point;
  const char *xsampa;
};
extern const IpaEntry kIpaTable[];

// The row for a language tag: the first row graded 4, else the first row
// of the same language only (grade 1), else row 0.
int ntsampa_pick_language(const char *tag);
// The row whose code equals the text (ASCII case ignored), or -1.
int ntsampa_find_language(const char *code);
// Applies the row's rules from left to right, the first matching sequence
// winning; bytes no rule covers are copied.
char *ntsampa_to_xsampa(int row, const char *text);

// The X-SAMPA of the first entry for the code point, or null.
const char *ipa_lookup_xsampa(std::uint32_t code_point);
// Converts UTF-8 IPA text; a stop followed by a fricative without a tie bar
// is separated by "-". Characters outside the table are copied when ASCII,
// dropped otherwise.
char *ipa_to_xsampa(const char *text);

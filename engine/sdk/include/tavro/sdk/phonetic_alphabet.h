// Pronunciations in IPA or NT-SAMPA converted to X-SAMPA, and the phoneme
// alphabet names of documents and lexicons. Results are new process-heap
// texts the caller frees.
#pragma once

#include <cstdint>

struct StringList;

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

// Phoneme alphabet codes of document and lexicon pronunciations.
enum : int {
  PHONEME_ALPHABET_UNSUPPORTED = 0,
  PHONEME_ALPHABET_VOICE = 1, // the voice's own phone notation, passed on unconverted
  PHONEME_ALPHABET_XSAMPA = 2,
  PHONEME_ALPHABET_IPA = 3,
  PHONEME_ALPHABET_NTSAMPA = 4, // plus 65536 times the NT-SAMPA language row
};

// The code of an alphabet name (ASCII case ignored): absent, empty or "ipa"
// IPA; "x-tavro", "x-tav" and names beginning "x-tavro-" or "x-tav-" the
// voice's notation; "x-sampa" and "x-sampa-..." X-SAMPA; "nt-sampa" and
// "navteq" NT-SAMPA in the row language picks; "nt-sampa-" + a row code
// NT-SAMPA in that row. Anything else is unsupported (0).
int phoneme_alphabet_code(const char *alphabet, const char *language);

// A pronunciation in an alphabet (a code of phoneme_alphabet_code other
// than the voice's notation) as X-SAMPA words: converted, '#' made a blank
// and '$' a '.', then split at blanks, tabs, line feeds, carriage returns
// and the byte 0xA0. The caller frees the list.
StringList *phonemes_to_xsampa_words(int code, const char *ph);

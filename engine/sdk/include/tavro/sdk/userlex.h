// User lexicons: ordered rewrite rules (a case-insensitive UTF-8 regular
// expression and a replacement) kept per voice, read from and written to
// lexicon text files. The same entry arrays hold the language lexicons.
#pragma once

#include <cstdint>

struct InputStream;
struct VoiceHandle;
struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

// One rule: five pointer-sized fields, read directly by the settings dialog.
struct UserLexiconEntry {
  char *pattern;                             // UTF-8, owned; null when the text was not kept
  char *replacement;                         // UTF-8, owned
  pcre2_real_code_8 *code;                   // compiled pattern, owned
  pcre2_real_match_context_8 *match_context; // match settings (limits), owned, may be null
  char *tag;                                 // "eng_dict_insert_id" when added, or null
};

// Entry arrays: null-ended arrays of UserLexiconEntry*, zero-filled with room
// for a multiple of 256 pointers, at least one null slot above the count.
constexpr int kUserLexBlock = 256;

UserLexiconEntry **userlex_entries_new();
// Frees an array with all its entries; null is ignored.
void userlex_entries_free(UserLexiconEntry **entries);
// Number of entries of an array (0 for null).
int userlex_entries_count(UserLexiconEntry *const *entries);

// Adds a rule at position (negative or past the end appends); both texts are
// in the voice's "eng_text_encoding". Returns the new count; the current
// count when a text is null; -1 with error 8 (null voice) or 5 (the pattern
// does not compile). A failing add leaves the array unchanged.
int sdk_userlex_add(VoiceHandle *voice, const char *pattern, const char *replacement, int position);

// Removes the entry at index; the new count, or -1 (error 8 null voice, 6
// index outside [0, count)).
int sdk_userlex_remove(VoiceHandle *voice, int index);

// Writes the entries that kept their pattern text (only those tagged
// tag_filter when it is not empty) as a UTF-8 lexicon file, through a
// temporary file and a rename, so a failed save never loses the old file.
// 1, or -1 (error 8 null argument, 9 "Cannot open file for writing").
int sdk_userlex_save(VoiceHandle *voice, const char *path, const char *tag_filter);

// Appends the rules of a lexicon file (a path, or a file:// or http:// URI
// fetched with the voice's fetch settings). The number of entries added, or
// -1 with the error recorded; valid lines are kept even when others fail.
int sdk_userlex_load(VoiceHandle *voice, const char *source);

// Frees every entry and gives the voice a new empty array; null is ignored.
void sdk_userlex_clear(VoiceHandle *voice);

// Reads a lexicon text stream and appends its rules to *entries (which may
// be reallocated). The encoding comes from a leading "#&" line, else from a
// byte-order mark, else default_encoding. Entries are tagged with a copy of
// tag (when not empty) and keep their pattern text when keep_pattern_text.
// Returns the number of entries added, or -1 with error 5 listing the first
// errors ("line %ld: %s") or error 10 for an internal failure.
int userlex_read_stream(InputStream *stream, const char *default_encoding, UserLexiconEntry ***entries,
                        const char *tag, int keep_pattern_text);

// Compiles a rule pattern (UTF-8) as lexicon rules are compiled: POSIX class
// names widened to Unicode properties, caseless, UTF-8 with Unicode
// properties. Null on failure with the message written to error_text
// ("Regex compilation error at offset %d: %s").
pcre2_real_code_8 *userlex_compile(const char *pattern, char *error_text, int error_size);

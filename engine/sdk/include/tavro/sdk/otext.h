// Offset-mapped text: UTF-8 bytes in which every byte carries the range of
// the caller's input it came from, the lazy editor that transforms such
// texts, plain-text block decoding, and lists of heap-copied strings.
#pragma once

#include <cstdint>
#include <cstdio>

// The source range of one byte: input offsets start..end.
struct OtextRange {
  std::int32_t start;
  std::int32_t end;
};

// A text and the source range of each of its bytes. Records come from
// heap_alloc and go back through otext_free.
struct OffsetText {
  char *data;                // length bytes and a zero byte; null while capacity is 0
  std::int64_t length;       // bytes in data
  std::int64_t capacity;     // bytes that fit without growing
  OtextRange *offsets;       // offsets[i] is the source range of data[i]
  std::int32_t lowest_start; // smallest start ever added (only widens)
  std::int32_t highest_end;  // largest end ever added (only widens)
};

// A text whose byte i has the range {base + i, base + i + 1}.
OffsetText *otext_from_bytes(std::int32_t base, const char *bytes, std::int64_t n);
// A text whose bytes all have the range r (capacity 2n).
OffsetText *otext_with_range(const char *bytes, std::int64_t n, OtextRange r);
// A copy with the same bytes, offsets and bounds; null gives null.
OffsetText *otext_copy(const OffsetText *text);
// Frees the text; null is ignored.
void otext_free(OffsetText *text);
// Empties the text; the bounds stay.
void otext_clear(OffsetText *text);
// Capacity becomes n when smaller (exact), or 2n when smaller than n.
void otext_reserve_exact(OffsetText *text, std::int64_t n);
void otext_reserve(OffsetText *text, std::int64_t n);
// Appends n bytes that all get the range r.
void otext_append(OffsetText *text, const char *bytes, std::int64_t n, OtextRange r);
// Appends the UTF-8 encoding of a code point, every byte with the range r.
void otext_append_char(OffsetText *text, std::uint32_t code_point, OtextRange r);
// Appends bytes index..index+n-1 of other with their own ranges.
void otext_append_range(OffsetText *text, const OffsetText *other, std::int64_t index, std::int64_t n);
// The source range that bytes index..index+n-1 came from; for n = 0 the
// point between bytes index-1 and index.
OtextRange otext_range_offsets(const OffsetText *text, std::int64_t index, std::int64_t n);

// Copies a source lazily: nothing is allocated until the first change, and
// every inserted byte gets the range of the source bytes most recently
// skipped. A value on the caller's stack.
struct OtextEditor {
  const OffsetText *source; // not owned
  OffsetText *output;       // made at the first change; the caller's once taken
  std::int64_t position;    // source bytes consumed
  std::int64_t dropped;     // length of the most recently skipped range
};

void otext_editor_init(OtextEditor *e, const OffsetText *source);
// Makes the output (when there is none) holding the consumed source bytes.
void otext_editor_begin_output(OtextEditor *e);
// Drops n source bytes; later insertions map to them.
void otext_editor_skip(OtextEditor *e, std::int64_t n);
// Keeps n source bytes unchanged.
void otext_editor_keep(OtextEditor *e, std::int64_t n);
// Appends source bytes index..index+n-1 with their own ranges.
void otext_editor_copy(OtextEditor *e, std::int64_t index, std::int64_t n);
void otext_editor_insert(OtextEditor *e, const char *bytes, std::int64_t n);
void otext_editor_insert_text(OtextEditor *e, const char *text);
void otext_editor_insert_char(OtextEditor *e, std::uint32_t code_point);
// The output; null when nothing changed and the whole source was consumed
// (the source is the result); a copy of the consumed prefix when nothing
// changed but the source was not consumed to its end.
OffsetText *otext_editor_result(OtextEditor *e);

// 1 for the 25 white-space code points of plain text and lexicon graphemes:
// U+0009 to U+000D, U+0020, U+00A0, U+1680, U+180E, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
int text_is_white_space(std::uint32_t c);

// Decodes the next block of plain text from raw bytes: a paragraph ends at
// a blank line, a document whose first line has 140 or more characters is
// cut at every line break (mode becomes 1), and a paragraph of more than
// 7462 characters is cut at its last line break. mode is 2 for a new
// document and carries the state between calls; *cut receives the source
// byte where the next block starts. Null when the encoding is unsupported.
OffsetText *text_block_decode(const OffsetText *source, const char *encoding, std::int32_t *mode,
                              std::int64_t *cut);

// A list of heap-copied zero-terminated strings (items may be null).
struct StringList {
  std::int64_t count;
  char **items;
  std::int64_t capacity;
};

StringList *strlist_alloc();
// The words of the text (separated by blank, tab, line feed, carriage
// return and the byte 0xA0).
StringList *strlist_new(const char *text);
void strlist_split_append(StringList *list, const char *text);
StringList *strlist_copy(const StringList *list);
// Appends a copy of text (null stays null).
void strlist_append(StringList *list, const char *text);
// Appends a zero-terminated copy of n bytes; n = 0 appends null.
void strlist_append_bytes(StringList *list, const char *bytes, std::int64_t n);
int strlist_contains(const StringList *list, const char *text);
int strlist_contains_nocase(const StringList *list, const char *text);
// Item-wise comparison (null items sort first); on a common prefix the
// shorter list is smaller.
int strlist_compare(const StringList *a, const StringList *b);
void strlist_print(const StringList *list, std::FILE *out, const char *separator);
void strlist_pop(StringList *list);
void strlist_remove_at(StringList *list, std::int64_t index);
void strlist_clear(StringList *list);
void strlist_reserve(StringList *list, std::int64_t n);
void strlist_free(StringList *list);
void strlist_free_ref(StringList **list);
// Element destructor of a darray of StringList*.
void strlist_free_elem(void *element, std::uint64_t size);

// Pointer past the leading separator bytes / to the first separator byte.
const char *text_skip_blanks(const char *text);
const char *text_skip_word(const char *text);

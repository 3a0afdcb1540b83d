// Offset-mapped text, its lazy editor, plain-text block decoding and string
// lists.
#include "tavro/sdk/otext.h"

#include <algorithm>
#include <cstring>

#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/sdk/encoding.h"

namespace {

// heap_alloc takes a 32-bit size; larger requests end the process as a
// failed allocation would.
std::int32_t block_bytes(std::int64_t n) {
  // Negative sizes also end the process.
  if (n < 0 || n > 0x7FFFFFF0)
    heap_fatal();
  return static_cast<std::int32_t>(n);
}

// data gets one byte more than capacity for the terminating zero, and offsets get at least one
// entry. The terminator is rewritten at length, so capacity must not be below length.
void set_capacity(OffsetText *t, std::int64_t capacity) {
  t->data = static_cast<char *>(heap_realloc(t->data, block_bytes(capacity + 1)));
  t->offsets = static_cast<OtextRange *>(
      heap_realloc(t->offsets, block_bytes(std::max<std::int64_t>(capacity, 1) * sizeof(OtextRange))));
  t->capacity = capacity;
  t->data[t->length] = 0;
}

// Grows to twice what is needed. For example, length 10, n 5 and capacity 12 give capacity 30.
void grow_for(OffsetText *t, std::int64_t n) {
  if (t->length + n > t->capacity)
    set_capacity(t, 2 * (t->length + n));
}

// Keeps the text's overall range covering every range appended to it.
void widen(OffsetText *t, OtextRange r) {
  t->lowest_start = std::min(t->lowest_start, r.start);
  t->highest_end = std::max(t->highest_end, r.end);
}

OffsetText *new_text(std::int32_t lowest, std::int32_t highest) {
  auto *t = static_cast<OffsetText *>(heap_alloc(sizeof(OffsetText)));
  t->lowest_start = lowest;
  t->highest_end = highest;
  return t;
}

} // namespace

// Byte i maps to [base+i, base+i+1). For example, base 100 and "abc" map to [100,101), [101,102)
// and [102,103), with an overall range of 100..103.
OffsetText *otext_from_bytes(std::int32_t base, const char *bytes, std::int64_t n) {
  OffsetText *t = new_text(base, static_cast<std::int32_t>(base + n));
  set_capacity(t, n);
  if (n > 0)
    std::memcpy(t->data, bytes, n);
  for (std::int64_t i = 0; i < n; ++i)
    t->offsets[i] = {static_cast<std::int32_t>(base + i), static_cast<std::int32_t>(base + i + 1)};
  t->length = n;
  t->data[n] = 0;
  return t;
}

// Every byte shares range r. The capacity is doubled to leave room for edits. The highest end is
// never set below the start.
OffsetText *otext_with_range(const char *bytes, std::int64_t n, OtextRange r) {
  OffsetText *t = new_text(r.start, std::max(r.start, r.end));
  set_capacity(t, 2 * n);
  if (n > 0)
    std::memcpy(t->data, bytes, n);
  for (std::int64_t i = 0; i < n; ++i)
    t->offsets[i] = r;
  t->length = n;
  t->data[n] = 0;
  return t;
}

// An empty source leaves the copy without buffers. otext_clear and set_capacity both handle null
// data.
OffsetText *otext_copy(const OffsetText *text) {
  if (text == nullptr)
    return nullptr;
  OffsetText *t = new_text(text->lowest_start, text->highest_end);
  if (text->length > 0) {
    set_capacity(t, text->length);
    std::memcpy(t->data, text->data, text->length);
    std::memcpy(t->offsets, text->offsets, text->length * sizeof(OtextRange));
    t->length = text->length;
    t->data[t->length] = 0;
  }
  return t;
}

void otext_free(OffsetText *text) {
  if (text == nullptr)
    return;
  heap_free(text->data);
  heap_free(text->offsets);
  heap_free(text);
}

void otext_clear(OffsetText *text) {
  text->length = 0;
  if (text->data != nullptr)
    text->data[0] = 0;
}

// Reserves exactly n, whereas otext_reserve below reserves 2n when it grows.
void otext_reserve_exact(OffsetText *text, std::int64_t n) {
  if (text->capacity < n)
    set_capacity(text, n);
}

void otext_reserve(OffsetText *text, std::int64_t n) {
  if (text->capacity < n)
    set_capacity(text, 2 * n);
}

void otext_append(OffsetText *text, const char *bytes, std::int64_t n, OtextRange r) {
  if (n <= 0)
    return;
  grow_for(text, n);
  std::memcpy(text->data + text->length, bytes, n);
  for (std::int64_t i = 0; i < n; ++i)
    text->offsets[text->length + i] = r;
  text->length += n;
  text->data[text->length] = 0;
  widen(text, r);
}

// Eight bytes of room are ensured before encoding, whatever the code point's encoded length. Every
// byte of the character gets range r.
void otext_append_char(OffsetText *text, std::uint32_t code_point, OtextRange r) {
  if (text->length + 8 > text->capacity)
    set_capacity(text, 2 * text->length + 16);
  char bytes[8];
  int n = utf8_encode(code_point, bytes);
  std::memcpy(text->data + text->length, bytes, n);
  for (int i = 0; i < n; ++i)
    text->offsets[text->length + i] = r;
  text->length += n;
  text->data[text->length] = 0;
  widen(text, r);
}

// Offsets are copied unchanged, and the overall range widens to cover each of them.
void otext_append_range(OffsetText *text, const OffsetText *other, std::int64_t index, std::int64_t n) {
  if (n <= 0)
    return;
  grow_for(text, n);
  std::memcpy(text->data + text->length, other->data + index, n);
  std::memcpy(text->offsets + text->length, other->offsets + index, n * sizeof(OtextRange));
  for (std::int64_t i = 0; i < n; ++i)
    widen(text, other->offsets[index + i]);
  text->length += n;
  text->data[text->length] = 0;
}

// For a span, the result starts from the inverted overall range so that any byte narrows it. The
// loop then takes the least start and the greatest end.
OtextRange otext_range_offsets(const OffsetText *text, std::int64_t index, std::int64_t n) {
  OtextRange r;
  if (n > 0) {
    r = {text->highest_end, text->lowest_start};
    for (std::int64_t i = index; i < index + n; ++i) {
      r.start = std::min(r.start, text->offsets[i].start);
      r.end = std::max(r.end, text->offsets[i].end);
    }
  } else {
    // An empty span gives the gap between its neighbours. With bytes mapped to [5,6) and [9,10),
    // index 1 and n 0 give start 6 and end 9. Without neighbours, the overall bounds are used.
    bool has_before = index > 0 && index - 1 < text->length;
    bool has_at = index < text->length;
    r.start = has_before ? text->offsets[index - 1].end
              : has_at   ? text->offsets[index].start
                         : text->lowest_start;
    r.end = has_at       ? text->offsets[index].start
            : has_before ? text->offsets[index - 1].end
                         : text->highest_end;
  }
  // A gap whose neighbours overlap or run backwards would come out inverted, so it is swapped.
  if (r.end < r.start)
    std::swap(r.start, r.end);
  return r;
}

// The editor is lazy: output stays null while only otext_editor_keep runs, so an untouched text
// yields no copy.
void otext_editor_init(OtextEditor *e, const OffsetText *source) {
  e->source = source;
  e->output = nullptr;
  e->position = 0;
  e->dropped = 0;
}

// On the first change, everything kept so far, source[0, position), is copied into the new output.
void otext_editor_begin_output(OtextEditor *e) {
  if (e->output != nullptr)
    return;
  e->output = new_text(e->source->lowest_start, e->source->highest_end);
  otext_append_range(e->output, e->source, 0, e->position);
}

// Drops n source bytes and records the count, so that a following insert takes the range of the
// bytes it replaces.
void otext_editor_skip(OtextEditor *e, std::int64_t n) {
  if (n == 0)
    return;
  otext_editor_begin_output(e);
  e->position += n;
  e->dropped = n;
}

// Before any change exists, keeping only advances the position.
void otext_editor_keep(OtextEditor *e, std::int64_t n) {
  if (e->output != nullptr && n > 0)
    otext_append_range(e->output, e->source, e->position, n);
  e->position += n;
}

// Appends source bytes from any index without moving the position.
void otext_editor_copy(OtextEditor *e, std::int64_t index, std::int64_t n) {
  if (n == 0)
    return;
  otext_editor_begin_output(e);
  otext_append_range(e->output, e->source, index, n);
}

namespace {
// This is the range of the bytes just skipped, so replacement text maps back to what it replaced.
// With dropped at 0, it is the point range at the position.
OtextRange insertion_range(const OtextEditor *e) {
  return otext_range_offsets(e->source, e->position - e->dropped, e->dropped);
}
} // namespace

void otext_editor_insert(OtextEditor *e, const char *bytes, std::int64_t n) {
  if (n <= 0)
    return;
  OtextRange r = insertion_range(e);
  otext_editor_begin_output(e);
  otext_append(e->output, bytes, n, r);
}

void otext_editor_insert_text(OtextEditor *e, const char *text) {
  otext_editor_insert(e, text, static_cast<std::int64_t>(std::strlen(text)));
}

void otext_editor_insert_char(OtextEditor *e, std::uint32_t code_point) {
  OtextRange r = insertion_range(e);
  otext_editor_begin_output(e);
  otext_append_char(e->output, code_point, r);
}

// Ownership of the output passes to the caller. Null means nothing changed and the whole source
// was kept, so the caller can use the source itself. If the position stopped short, only the kept
// prefix is returned.
OffsetText *otext_editor_result(OtextEditor *e) {
  if (e->output != nullptr) {
    OffsetText *out = e->output;
    e->output = nullptr;
    return out;
  }
  if (e->position == e->source->length)
    return nullptr;
  otext_editor_begin_output(e);
  OffsetText *out = e->output;
  e->output = nullptr;
  return out;
}

// Whitespace code points; text_block_decode uses this to decide whether a line is blank.
int text_is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Plain-text block decoding.

namespace {

// kBlockCharLimit is the number of decoded characters after which the block is cut at the last
// paragraph break. In mode 2, a line of kLongLine or more characters switches to mode 1.
constexpr std::int64_t kBlockCharLimit = 7462;
constexpr std::int64_t kLongLine = 140;

// Where a block may end: the source position the next block starts from, and the output length to
// keep.
struct Break {
  bool set = false;
  std::int64_t source_position = 0;
  std::int64_t output_length = 0;
};

// Mode 1 ends a block at every line break. Otherwise a blank or whitespace-only line ends it. Mode
// 2 also records the first break and may switch to mode 1.
struct TextBlockReader {
  TextDecoder decoder;
  OtextEditor editor;
  std::int32_t mode;
  bool blank = false;
  std::uint32_t previous = 0;
  std::int64_t line_count = 0;
  std::int64_t total_count = 0;
  Break first_break;
  Break cut_candidate;

  std::int64_t output_length() const { return editor.output != nullptr ? editor.output->length : 0; }

  // A line break at source position x; true when the block ends there.
  bool line_break(std::int64_t x) {
    std::int64_t y = output_length();
    if (mode == 2) {
      if (!first_break.set)
        first_break = {true, x, y};
      if (line_count >= kLongLine) {
        mode = 1;
        return true;
      }
    }
    // blank is set at each break and cleared by any non-white character, so a second break while
    // it is still set means the line was blank. That break ends the block, and the break before it
    // becomes the cut candidate.
    if (mode == 1 || blank)
      return true;
    blank = true;
    line_count = 0;
    cut_candidate = {true, x, y};
    return false;
  }
};

} // namespace

// Each decoded character replaces its source bytes through skip and insert, so output characters
// map to the source bytes they came from. *cut receives the source position where the next block
// starts, and *mode receives the mode, possibly switched.
OffsetText *text_block_decode(const OffsetText *source, const char *encoding, std::int32_t *mode,
                              std::int64_t *cut) {
  TextBlockReader r;
  if (!decoder_init(&r.decoder, encoding, source->data, source->length))
    return nullptr;
  otext_editor_init(&r.editor, source);
  r.mode = *mode;
  const std::int64_t length = source->length;
  while (r.editor.position < length) {
    const std::int64_t p = r.editor.position;
    int n = 0;
    std::uint32_t c = decoder_next(&r.decoder, source->data + p, length - p, &n);
    // A CR not followed by LF is a break at the next character, which is left unconsumed. For CR
    // LF, the break is counted once, at the LF.
    if (r.previous == 13 && c != 10 && r.line_break(p))
      break;
    otext_editor_skip(&r.editor, n);
    // A byte order mark is dropped only at the very start of the source.
    if (!(c == 0xFEFF && p == 0)) {
      otext_editor_insert_char(&r.editor, c);
      ++r.total_count;
    }
    if (c == 0x2029)
      break;
    if (c == 10 || c == 12 || c == 0x85 || c == 0x2028) {
      if (r.line_break(r.editor.position))
        break;
    } else if (c != 13) {
      ++r.line_count;
      if (r.blank && r.mode != 1)
        r.blank = text_is_white_space(c) != 0;
      // Once past the limit, decoding stops as soon as a paragraph break after position 0 exists
      // to cut at.
      if (r.total_count > kBlockCharLimit && r.cut_candidate.set && r.cut_candidate.source_position > 0)
        break;
    }
    r.previous = c;
  }

  Break chosen;
  // After a switch to mode 1, the block is the first line. Otherwise, past the limit, it is cut at
  // the last candidate. Otherwise it runs to where decoding stopped.
  if (r.mode == 1 && r.first_break.set)
    chosen = r.first_break;
  else if (r.total_count > kBlockCharLimit && r.cut_candidate.set)
    chosen = r.cut_candidate;
  *cut = chosen.set ? chosen.source_position : r.editor.position;
  *mode = r.mode;

  // The undecoded rest is skipped so that an output exists. An empty source yields none, and it is
  // then copied.
  otext_editor_skip(&r.editor, length - r.editor.position);
  OffsetText *out = otext_editor_result(&r.editor);
  if (out == nullptr)
    out = otext_copy(source);
  // Output decoded after the chosen break is discarded, keeping only the text before it.
  if (chosen.set && chosen.output_length < out->length) {
    OffsetText *head = new_text(out->lowest_start, out->highest_end);
    otext_append_range(head, out, 0, chosen.output_length);
    otext_free(out);
    out = head;
  }
  return out;
}

// String lists.

namespace {

// List items are separated by space, tab, LF, CR or the single byte 0xA0.
bool is_separator(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == 0xA0; }

std::int32_t item_bytes(std::int64_t capacity) {
  if (capacity > 0x7FFFFFF0 / static_cast<std::int64_t>(sizeof(char *)))
    heap_fatal();
  return static_cast<std::int32_t>(capacity * sizeof(char *));
}

void set_list_capacity(StringList *list, std::int64_t capacity) {
  list->items = static_cast<char **>(heap_realloc(list->items, item_bytes(capacity)));
  list->capacity = capacity;
}

void push_item(StringList *list, char *item) {
  if (list->count + 1 > list->capacity)
    set_list_capacity(list, list->count + (list->count + 1) / 2 + 2);
  list->items[list->count++] = item;
}

// Null orders before any text, and two nulls are equal. The result is -1, 0 or 1.
int compare_items(const char *a, const char *b) {
  if (a == nullptr || b == nullptr)
    return (a != nullptr) - (b != nullptr);
  int c = std::strcmp(a, b);
  return (c > 0) - (c < 0);
}

} // namespace

StringList *strlist_alloc() { return static_cast<StringList *>(heap_alloc(sizeof(StringList))); }

StringList *strlist_new(const char *text) {
  StringList *list = strlist_alloc();
  strlist_split_append(list, text);
  return list;
}

// Runs of separator bytes split the text into words, each duplicated into the list. Text that is
// empty or all separators adds nothing.
void strlist_split_append(StringList *list, const char *text) {
  if (text == nullptr)
    return;
  const char *p = text;
  for (;;) {
    p = text_skip_blanks(p);
    if (*p == 0)
      return;
    const char *end = text_skip_word(p);
    push_item(list, text_dup_n(p, end - p));
    if (*end == 0)
      return;
    p = end;
  }
}

StringList *strlist_copy(const StringList *list) {
  StringList *copy = strlist_alloc();
  if (list->count > 0)
    set_list_capacity(copy, list->count);
  for (std::int64_t i = 0; i < list->count; ++i)
    copy->items[i] = text_dup(list->items[i]);
  copy->count = list->count;
  return copy;
}

void strlist_append(StringList *list, const char *text) { push_item(list, text_dup(text)); }

void strlist_append_bytes(StringList *list, const char *bytes, std::int64_t n) {
  // A length of 0 stores a null item. The contains functions and print skip null items, and
  // compare orders them first.
  push_item(list, n == 0 ? nullptr : text_dup_n(bytes, n));
}

int strlist_contains(const StringList *list, const char *text) {
  for (std::int64_t i = 0; i < list->count; ++i)
    if (list->items[i] != nullptr && std::strcmp(list->items[i], text) == 0)
      return 1;
  return 0;
}

int strlist_contains_nocase(const StringList *list, const char *text) {
  for (std::int64_t i = 0; i < list->count; ++i)
    if (list->items[i] != nullptr && text_icmp(list->items[i], text) == 0)
      return 1;
  return 0;
}

// Compares item by item; when one list is a prefix of the other, the shorter list comes first.
int strlist_compare(const StringList *a, const StringList *b) {
  std::int64_t common = std::min(a->count, b->count);
  for (std::int64_t i = 0; i < common; ++i) {
    int c = compare_items(a->items[i], b->items[i]);
    if (c != 0)
      return c;
  }
  return a->count < b->count ? -1 : a->count > b->count ? 1 : 0;
}

void strlist_print(const StringList *list, std::FILE *out, const char *separator) {
  for (std::int64_t i = 0; i < list->count; ++i) {
    if (i > 0)
      std::fputs(separator, out);
    if (list->items[i] != nullptr)
      std::fputs(list->items[i], out);
  }
}

void strlist_pop(StringList *list) {
  if (list->count == 0)
    return;
  heap_free(list->items[--list->count]);
}

// Later items shift down, so order is kept.
void strlist_remove_at(StringList *list, std::int64_t index) {
  heap_free(list->items[index]);
  std::memmove(list->items + index, list->items + index + 1, (list->count - index - 1) * sizeof(char *));
  --list->count;
}

// Frees the items but keeps the array and its capacity for reuse.
void strlist_clear(StringList *list) {
  for (std::int64_t i = 0; i < list->count; ++i)
    heap_free(list->items[i]);
  list->count = 0;
}

void strlist_reserve(StringList *list, std::int64_t n) {
  if (list->capacity < n)
    set_list_capacity(list, n + n / 2 + 1);
}

void strlist_free(StringList *list) {
  if (list == nullptr)
    return;
  strlist_clear(list);
  heap_free(list->items);
  heap_free(list);
}

// Also nulls the caller's pointer, so a second call does nothing.
void strlist_free_ref(StringList **list) {
  if (list == nullptr)
    return;
  strlist_free(*list);
  *list = nullptr;
}

// darray element free function for arrays holding StringList pointers.
void strlist_free_elem(void *element, std::uint64_t) { strlist_free(*static_cast<StringList **>(element)); }

const char *text_skip_blanks(const char *text) {
  while (*text != 0 && is_separator(static_cast<unsigned char>(*text)))
    ++text;
  return text;
}

// Returns the first separator byte or the terminating zero after the word.
const char *text_skip_word(const char *text) {
  while (*text != 0 && !is_separator(static_cast<unsigned char>(*text)))
    ++text;
  return text;
}

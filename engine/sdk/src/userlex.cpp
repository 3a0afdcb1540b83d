// User lexicons: rule arrays, the lexicon text format, and the SdkApi
// entries that edit, save and load a voice's rules.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tavro/sdk/userlex.h"

#include <cstring>
#include <pcre2.h>
#include <string>

#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/voice_lib.h"
#include "tavro/platform/file.h"
#include "tavro/platform/heap.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/fetch.h"
#include "tavro/sdk/istream.h"
#include "tavro/sdk/otext.h"
#include "tavro/sdk/rewrite_rules.h"
#include "tavro/sdk/voicelib.h"
#include "userlex_internal.h"

namespace {

// One line of a lexicon file: a comment, a blank line, or two fields (quoted
// with backslash escapes, or bare) separated by white space.
constexpr const char *kLinePattern =
    "^[[:space:]]*#|^[[:space:]]*$|^[[:space:]]*(?|\"((?:[^\"\\\\]|\\\\.)*)\"|((?:[^[:space:]\"\\\\]|\\\\[^[:"
    "space:]])+))"
    "[[:space:]]+(?|\"((?:[^\"\\\\]|\\\\.)*)\"|((?:[^[:space:]\"\\\\]|\\\\[^[:space:]])+))[[:space:]]*$";

// POSIX classes widened to Unicode properties before a rule is compiled.
struct ClassWidening {
  // The exact text searched for in a rule's pattern. It includes its own brackets, so it is only
  // found inside an outer bracket expression, and the replacement lands inside that same class.
  // For example, "[[:upper:]x]" becomes "[\p{Lu}x]".
  const char *name;
  const char *replacement;
};
// userlex_compile applies these in array order, each to the result of the one before, and only one
// pass is made per entry.
constexpr ClassWidening kClassWidenings[] = {
    {"[:graph:]", "\\p{L}\\p{N}\\p{P}\\p{S}"},
    {"[:lower:]", "\\p{Ll}"},
    {"[:print:]", "\\P{C}"},
    {"[:punct:]", "\\p{P}\\p{S}"},
    {"[:upper:]", "\\p{Lu}"},
    {"[:space:]", "[:space:]\n"},
};

// Only the first three error texts are formatted and kept; every later error only raises the
// count.
constexpr int kMaxStoredErrors = 3;
// A read stops once this many errors are counted, after it adds one final "Too many errors" error.
constexpr long kMaxErrors = 100;
constexpr float kFetchTimeout = 120.0f;

// Requires a non-null voice whose context and voice object are set; nothing here checks them.
features *voice_features(VoiceHandle *voice) { return voice->context->voice_object->feats; }

const char *voice_text_encoding(VoiceHandle *voice) {
  // Gives "UTF-8" when the voice sets no text encoding.
  return feats_param_string(voice_features(voice), "eng_text_encoding", "UTF-8");
}

// The voice's "eng_dict_insert_id", or null when unset or empty.
const char *voice_insert_tag(VoiceHandle *voice) {
  // The empty default means an unset feature and an empty one both come out as null.
  const char *tag = feats_param_string(voice_features(voice), "eng_dict_insert_id", "");
  return tag[0] != 0 ? tag : nullptr;
}

// Accepts null. A pattern may already be null for entries built without keeping their text.
void entry_free(UserLexiconEntry *e) {
  if (e == nullptr)
    return;
  heap_free(e->pattern);
  heap_free(e->replacement);
  pcre2_code_free(e->code);
  rule_study_free(e->match_context);
  heap_free(e->tag);
  heap_free(e);
}

// A path by the path convention (FF FE and a UTF-16LE name, or an 8-bit
// name) as a native file name (a new text).
char *path_to_native(const char *path) {
  // When the first byte is not 0xFF, the second is never read. For UTF-16LE, bytes FF FE 41 00 00
  // 00 give "A": each unit is built low byte first, and the loop stops at the first all-zero unit.
  const auto *b = reinterpret_cast<const unsigned char *>(path);
  if (b[0] != 0xFF || b[1] != 0xFE)
    return text_dup(path);
  std::u16string name;
  for (const unsigned char *p = b + 2; p[0] != 0 || p[1] != 0; p += 2)
    name.push_back(static_cast<char16_t>(p[0] | (p[1] << 8)));
  return text_dup(platform::utf16_to_utf8(name).c_str());
}

// Derived from the allocator's block size, which may be larger than the size asked for.
int capacity_of(UserLexiconEntry *const *entries) {
  return static_cast<int>(platform::heap_block_size(entries) / sizeof(UserLexiconEntry *));
}

// Inserts at position (negative or past the end appends), growing the array
// so that at least one null slot stays above the count.
void entries_insert(UserLexiconEntry ***entries, UserLexiconEntry *entry, int position) {
  UserLexiconEntry **a = *entries;
  int count = userlex_entries_count(a);
  int new_count = count + 1;
  // The shifted tail ends at slot new_count - 1, so slot new_count must exist and stay null as the
  // terminator. This keeps at least two slots above the old count. Example with block B: new_count
  // = B - 1 gives ((B - 1 + 1) / B + 1) * B = 2B slots.
  if (capacity_of(a) - new_count < 2) {
    int capacity = ((new_count + 1) / kUserLexBlock + 1) * kUserLexBlock;
    auto **grown = static_cast<UserLexiconEntry **>(
        heap_alloc(static_cast<std::int32_t>(capacity * sizeof(UserLexiconEntry *))));
    std::memcpy(grown, a, static_cast<std::size_t>(count) * sizeof(UserLexiconEntry *));
    heap_free(a);
    a = grown;
    *entries = a;
  }
  // Out-of-range positions, including -1 from the readers, append at the end.
  if (position < 0 || position > count)
    position = count;
  // The regions overlap, so memmove is needed. The pointers from position up move one slot higher,
  // overwriting the old terminator at a[count].
  std::memmove(a + position + 1, a + position,
               static_cast<std::size_t>(count - position) * sizeof(UserLexiconEntry *));
  a[position] = entry;
}

// A new entry from UTF-8 texts; null with the compile message in error_text.
UserLexiconEntry *entry_new(const char *pattern, std::int64_t pattern_len, const char *replacement,
                            std::int64_t replacement_len, const char *tag, bool keep_pattern,
                            char *error_text, int error_size) {
  // Copied so the compiler gets a terminated text of exactly pattern_len bytes.
  char *pattern_copy = text_dup_n(pattern, pattern_len);
  pcre2_real_code_8 *code = userlex_compile(pattern_copy, error_text, error_size);
  if (code == nullptr) {
    heap_free(pattern_copy);
    return nullptr;
  }
  auto *e = static_cast<UserLexiconEntry *>(heap_alloc(sizeof(UserLexiconEntry)));
  // Without the pattern text, sdk_userlex_save skips this entry, since its rule cannot be written
  // back.
  e->pattern = keep_pattern ? pattern_copy : nullptr;
  if (!keep_pattern)
    heap_free(pattern_copy);
  e->replacement = text_dup_n(replacement, replacement_len);
  e->code = code;
  e->match_context = rule_study(code);
  // An empty tag is stored as null, the same as no tag, which matters to the tag filter in
  // sdk_userlex_save.
  e->tag = tag != nullptr && tag[0] != 0 ? text_dup(tag) : nullptr;
  return e;
}

// A backslash before a double quote is dropped; every other pair stays.
char *unescape_field(const char *bytes, std::int64_t n) {
  // The output is never longer than the input, so n + 1 bytes always hold it with its terminator.
  // Example: the 4 bytes a\"b become the 3 bytes a"b.
  auto *out = static_cast<char *>(heap_alloc(static_cast<std::int32_t>(n + 1)));
  std::int64_t j = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (bytes[i] == '\\' && i + 1 < n && bytes[i + 1] == '"')
      ++i;
    out[j++] = bytes[i];
  }
  out[j] = 0;
  return out;
}

// The texts of the first errors of a read and their count.
struct ReadErrors {
  // Counts every error added, including those beyond the stored texts.
  long count = 0;
  int stored = 0;
  char *texts[kMaxStoredErrors] = {};

  void add(long line, const char *text) {
    ++count;
    if (stored < kMaxStoredErrors)
      texts[stored++] = text_printf_dup("line %ld: %s", line, text);
  }
  // Slots never filled are still null from the member initializer.
  ~ReadErrors() {
    for (char *t : texts)
      heap_free(t);
  }
};

void record_read_errors(const ReadErrors &errors) {
  if (errors.stored == 0) {
    err_set_message(ERR_FORMAT, "%ld errors found", errors.count);
    return;
  }
  StringBuilder b{};
  for (int i = 0; i < errors.stored; ++i) {
    if (i > 0)
      sbuf_append_str(&b, "\n");
    sbuf_append_str(&b, errors.texts[i]);
  }
  // Tells the reader how many errors were counted but not shown. For example, 5 errors with 3
  // stored adds "At least 2 more errors follow".
  if (errors.count > errors.stored) {
    char *more = text_printf_dup("\nAt least %ld more errors follow", errors.count - errors.stored);
    sbuf_append_str(&b, more);
    heap_free(more);
  }
  // Passed through "%s" so that percent signs inside rule texts or compile messages are not read
  // as format directives.
  err_set_message(ERR_FORMAT, "%s", b.data);
  sbuf_release(&b);
}

// Reads a leading "#&" line and returns the encoding it names (a new text),
// or null when it names none. The line is consumed.
char *read_header_encoding(InputStream *stream) {
  // The header is read as ASCII, since its own encoding is not known yet.
  LineReader *header = linereader_new(stream, "ASCII");
  char *name = nullptr;
  if (linereader_find_line_end(header)) {
    char *line = text_dup_n(istream_current(stream), linereader_line_length(header));
    for (char *word = line; *word != 0;) {
      word += std::strspn(word, " \t");
      std::size_t n = std::strcspn(word, " \t");
      // A word must have at least one character after "encoding=", and a later such word replaces
      // an earlier one. For example, "#& x encoding=UTF-16" gives "UTF-16".
      if (n > 9 && std::strncmp(word, "encoding=", 9) == 0) {
        heap_free(name);
        name = text_dup_n(word + 9, static_cast<std::int64_t>(n - 9));
      }
      word += n;
    }
    heap_free(line);
    // Consumes the header line, so the rule reader starts at the next line.
    linereader_next(header);
  }
  linereader_free(header);
  return name;
}

// The encoding a byte-order mark names, or null.
const char *bom_encoding(InputStream *stream) {
  // Only looks at up to three bytes and consumes none of them.
  istream_fill(stream, 3);
  std::int64_t n = istream_available(stream);
  const auto *b = reinterpret_cast<const unsigned char *>(istream_current(stream));
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
    return "UTF-16LE";
  if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
    return "UTF-16BE";
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
    return "UTF-8";
  return nullptr;
}

// Reads a fetched or opened stream into the voice's user lexicon.
int read_into_voice(VoiceHandle *voice, InputStream *stream) {
  // Pattern texts are kept (last argument 1) so loaded rules can be saved again, and each rule
  // carries the voice's insert tag.
  return userlex_read_stream(stream, voice_text_encoding(voice), &voice->user_lexicon,
                             voice_insert_tag(voice), 1);
}

int load_fetched(VoiceHandle *voice, const char *source) {
  FetchRequest *request = fetch_settings_new(voice);
  int r = fetch_uri(request, source, kFetchTimeout, -1, -1);
  int result = -1;
  const FetchedData *data = fetch_data(request);
  // Both a finished fetch and returned data are needed to read anything. Otherwise the failure is
  // recorded and the result stays -1.
  if (r == FETCH_DONE && data != nullptr) {
    InputStream *stream = istream_open_memory(static_cast<const char *>(data->data), data->length);
    result = read_into_voice(voice, stream);
    istream_close(stream);
  } else {
    fetch_record_failure(request, r, "Failed fetching lexicon file");
  }
  fetch_request_free(request);
  return result;
}

} // namespace

// Rules are always compiled caseless, as UTF-8, and with Unicode properties, after the POSIX
// classes are widened.
pcre2_real_code_8 *userlex_compile(const char *pattern, char *error_text, int error_size) {
  char *widened = text_dup(pattern);
  for (const ClassWidening &w : kClassWidenings) {
    char *next = text_replace_all_dup(w.name, w.replacement, widened);
    heap_free(widened);
    widened = next;
  }
  int offset = 0;
  char message[kErrMessageSize] = "";
  pcre2_code *code = rule_compile(widened, RULE_PCRE_CASELESS | RULE_PCRE_UTF8 | RULE_PCRE_UCP, &offset,
                                  message, sizeof message);
  heap_free(widened);
  // The message is only written when the caller gave a buffer; the code is returned either way.
  if (code == nullptr && error_text != nullptr && error_size > 0)
    platform::c_snprintf(error_text, static_cast<std::size_t>(error_size),
                         "Regex compilation error at offset %d: %s", offset, message);
  return code;
}

// An empty array holds one block of slots. Its first slot must be null for the count to read 0.
UserLexiconEntry **userlex_entries_new() {
  return static_cast<UserLexiconEntry **>(
      heap_alloc(static_cast<std::int32_t>(kUserLexBlock * sizeof(UserLexiconEntry *))));
}

void userlex_entries_free(UserLexiconEntry **entries) {
  if (entries == nullptr)
    return;
  // Every entry up to the first null is freed, then the array itself.
  for (UserLexiconEntry **e = entries; *e != nullptr; ++e)
    entry_free(*e);
  heap_free(entries);
}

// A null array counts as zero entries.
int userlex_entries_count(UserLexiconEntry *const *entries) {
  int n = 0;
  if (entries != nullptr)
    while (entries[n] != nullptr)
      ++n;
  return n;
}

namespace {

// The pattern every line must match, compiled; null with error 10.
pcre2_code *compile_line_pattern() {
  // Compiled once per read and freed by userlex_read_stream on every path.
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code *line_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kLinePattern), PCRE2_ZERO_TERMINATED,
                                        PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_UCP, &error, &offset, nullptr);
  if (line_code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    err_set_message(ERR_INTERNAL, "Regex error: %s", reinterpret_cast<const char *>(message));
  }
  return line_code;
}

// The stream's encoding (owned): a "#&" line's, else a byte-order mark's,
// else the default, with "UTF-16" given its byte order from the first bytes
// once, for every line. A "#&" line counts as line 1. Null with error 5 for
// an encoding that is not supported.
char *stream_encoding(InputStream *stream, const char *default_encoding, long &line) {
  char *encoding = nullptr;
  istream_fill(stream, 2);
  // Fewer than two bytes available means there is no header line.
  if (istream_available(stream) >= 2 && std::memcmp(istream_current(stream), "#&", 2) == 0) {
    encoding = read_header_encoding(stream);
    line = 1;
    if (encoding != nullptr && !encoding_supported(encoding)) {
      err_set_message(ERR_FORMAT, "Lexicon encoding not supported: %s", encoding);
      heap_free(encoding);
      return nullptr;
    }
  }
  if (encoding == nullptr) {
    const char *bom = bom_encoding(stream);
    // A byte-order mark is only consulted when there is no header, or the header names no
    // encoding.
    encoding = text_dup(bom != nullptr ? bom : (default_encoding != nullptr ? default_encoding : "UTF-8"));
  }
  istream_fill(stream, 2);
  // After a header, the bytes examined are those that follow it.
  char *resolved = text_dup(utf16_resolve_name(encoding, istream_current(stream), istream_available(stream)));
  heap_free(encoding);
  return resolved;
}

// Reading the lines of one stream into an entry array.
struct LineRead {
  UserLexiconEntry ***entries;
  const char *tag;
  bool keep_pattern_text;
  pcre2_code *line_code;
  pcre2_match_data *match;
  pcre2_match_context *limits;
  ReadErrors errors;
  int added = 0;

  // One line (UTF-8): a rule is added, a comment or blank line skipped,
  // anything else counted as an error of the line.
  void line(long number, const char *bytes, std::int64_t length) {
    // The line is already UTF-8, whatever the stream encoding was.
    int rc = pcre2_match(line_code, reinterpret_cast<PCRE2_SPTR>(bytes), static_cast<PCRE2_SIZE>(length), 0,
                         0, match, limits);
    // The count is the highest group set plus one. A rule line sets groups 1 and 2, giving 3,
    // while comment and blank lines set no group, giving 1, and are skipped.
    if (rc >= 3)
      rule(number, bytes, pcre2_get_ovector_pointer(match));
    else if (rc == PCRE2_ERROR_NOMATCH)
      errors.add(number, "invalid dictionary format");
    else if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21)
      errors.add(number, "Invalid UTF-8 byte sequence");
    else if (rc < 0)
      match_error(number, rc);
  }

  // The two fields of a matched line, unescaped and compiled.
  void rule(long number, const char *bytes, const PCRE2_SIZE *ov) {
    // Thanks to the (?| branch reset in the line pattern, a quoted or a bare field both land in
    // groups 1 and 2. Their offsets are ov[2], ov[3] and ov[4], ov[5].
    char *pattern = unescape_field(bytes + ov[2], static_cast<std::int64_t>(ov[3] - ov[2]));
    char *replacement = unescape_field(bytes + ov[4], static_cast<std::int64_t>(ov[5] - ov[4]));
    char message[kErrMessageSize];
    UserLexiconEntry *e = entry_new(pattern, static_cast<std::int64_t>(std::strlen(pattern)), replacement,
                                    static_cast<std::int64_t>(std::strlen(replacement)), tag,
                                    keep_pattern_text, message, sizeof message);
    if (e != nullptr) {
      // Read rules are always appended after the existing ones.
      entries_insert(entries, e, -1);
      ++added;
    } else {
      errors.add(number, message);
    }
    heap_free(pattern);
    heap_free(replacement);
  }

  void match_error(long number, int rc) {
    char message[32];
    // Numbered as the rewrite rules number match errors.
    platform::c_snprintf(message, sizeof message, "PCRE error %d", rule_map_match_error(rc));
    errors.add(number, message);
  }
};

} // namespace

int userlex_read_stream(InputStream *stream, const char *default_encoding, UserLexiconEntry ***entries,
                        const char *tag, int keep_pattern_text) {
  // This returns -1 with an error set, or the number of rules added. Any error in any line makes
  // the whole read return -1, but rules added from earlier lines stay in the array.
  pcre2_code *line_code = compile_line_pattern();
  if (line_code == nullptr)
    return -1;
  long line = 0;
  char *encoding = stream_encoding(stream, default_encoding, line);
  if (encoding == nullptr) {
    pcre2_code_free(line_code);
    return -1;
  }
  LineRead read{entries,
                tag,
                keep_pattern_text != 0,
                line_code,
                pcre2_match_data_create_from_pattern(line_code, nullptr),
                rule_study(line_code),
                {}};
  LineReader *reader = linereader_new(stream, encoding);
  // Each pass handles one line of the stream, as the line reader splits it in the stream's
  // encoding.
  for (int more = linereader_find_line_end(reader); more; more = linereader_next(reader)) {
    ++line;
    OffsetText *text = text_decode_bytes(istream_current(stream), linereader_line_length(reader), encoding);
    read.line(line, text != nullptr && text->data != nullptr ? text->data : "",
              text != nullptr ? text->length : 0);
    otext_free(text);
    // The check runs after each line, so one line can push the count past the limit before reading
    // stops.
    if (read.errors.count >= kMaxErrors) {
      read.errors.add(line, "Too many errors. Quitting");
      break;
    }
  }
  linereader_free(reader);
  rule_study_free(read.limits);
  pcre2_match_data_free(read.match);
  pcre2_code_free(line_code);
  heap_free(encoding);
  if (read.errors.count > 0) {
    record_read_errors(read.errors);
    return -1;
  }
  return read.added;
}

int sdk_userlex_add(VoiceHandle *voice, const char *pattern, const char *replacement, int position) {
  if (voice == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  // A null pattern or replacement adds nothing and sets no error; the current count is returned.
  if (pattern == nullptr || replacement == nullptr)
    return userlex_entries_count(voice->user_lexicon);
  const char *encoding = voice_text_encoding(voice);
  // Both texts arrive in the voice's text encoding and are decoded to UTF-8 for compiling.
  OffsetText *p = text_decode_string(pattern, encoding);
  OffsetText *r = text_decode_string(replacement, encoding);
  if (p == nullptr || r == nullptr) {
    otext_free(p);
    otext_free(r);
    err_set_message(ERR_RANGE, "Invalid character encoding");
    return -1;
  }
  char message[kErrMessageSize];
  UserLexiconEntry *e =
      entry_new(p->data != nullptr ? p->data : "", p->length, r->data != nullptr ? r->data : "", r->length,
                voice_insert_tag(voice), true, message, sizeof message);
  otext_free(p);
  otext_free(r);
  if (e == nullptr) {
    err_set_message(ERR_FORMAT, "%s", message);
    return -1;
  }
  // A negative or too large position appends.
  entries_insert(&voice->user_lexicon, e, position);
  return userlex_entries_count(voice->user_lexicon);
}

int sdk_userlex_remove(VoiceHandle *voice, int index) {
  if (voice == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  UserLexiconEntry **a = voice->user_lexicon;
  int count = userlex_entries_count(a);
  // Only indexes of existing entries are accepted.
  if (index < 0 || index >= count) {
    err_set_code(ERR_RANGE);
    return -1;
  }
  entry_free(a[index]);
  std::memmove(a + index, a + index + 1,
               static_cast<std::size_t>(count - index - 1) * sizeof(UserLexiconEntry *));
  // The last slot held the old last entry before the move, and clearing it restores the
  // terminator.
  a[count - 1] = nullptr;
  return count - 1;
}

int sdk_userlex_save(VoiceHandle *voice, const char *path, const char *tag_filter) {
  if (voice == nullptr || path == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  StringBuilder b{};
  // Declares UTF-8 so a later load decodes the file the same way, whatever the voice's text
  // encoding is.
  sbuf_append_str(&b, "#& encoding=UTF-8\n");
  for (UserLexiconEntry **p = voice->user_lexicon; *p != nullptr; ++p) {
    const UserLexiconEntry *e = *p;
    if (e->pattern == nullptr)
      continue;
    // A null or empty filter saves every entry that has pattern text. Otherwise only entries whose
    // tag equals the filter are saved.
    if (tag_filter != nullptr && tag_filter[0] != 0 &&
        (e->tag == nullptr || std::strcmp(e->tag, tag_filter) != 0))
      continue;
    const char *fields[2] = {e->pattern, e->replacement};
    for (int f = 0; f < 2; ++f) {
      char *escaped = text_replace_all_dup("\"", "\\\"", fields[f]);
      // Empty fields, and fields with white space, are quoted so they still read back as one
      // field. For example, the pattern a b is written as "a b" and an empty replacement as "".
      bool quote = escaped[0] == 0 || std::strpbrk(escaped, " \t\n\r") != nullptr;
      if (quote)
        sbuf_append_str(&b, "\"");
      sbuf_append_str(&b, escaped);
      if (quote)
        sbuf_append_str(&b, "\"");
      sbuf_append_str(&b, f == 0 ? " " : "\n");
      heap_free(escaped);
    }
  }
  char *native = path_to_native(path);
  // The whole file is written from one buffer; it is empty of rules but keeps its header when
  // nothing matches.
  bool ok = platform::file_replace_contents(native, b.data, b.length);
  heap_free(native);
  sbuf_release(&b);
  if (!ok) {
    err_set_message(ERR_OS, "Cannot open file for writing");
    return -1;
  }
  return 1;
}

int sdk_userlex_load(VoiceHandle *voice, const char *source) {
  if (voice == nullptr || source == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  // Only these two prefixes go through the fetcher; any other source is opened as a plain file
  // path.
  if (text_has_prefix(source, "file://") || text_has_prefix(source, "http://"))
    return load_fetched(voice, source);
  InputStream *stream = istream_open_file(source);
  if (stream == nullptr)
    return -1;
  int result = read_into_voice(voice, stream);
  istream_close(stream);
  return result;
}

void sdk_userlex_clear(VoiceHandle *voice) {
  if (voice == nullptr)
    return;
  // The old entries are freed and an empty array is put in their place, so the voice never holds a
  // null lexicon.
  userlex_entries_free(voice->user_lexicon);
  voice->user_lexicon = userlex_entries_new();
}

int sdk_userlex_count(VoiceHandle *voice) {
  if (voice == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  // A voice's lexicon is set at load, so this counts from a valid array.
  return userlex_entries_count(voice->user_lexicon);
}

// Text rewrite rules over offset-mapped text, matched with PCRE2.
#include "tavro/sdk/rewrite_rules.h"

#include <climits>
#include <cstring>
#include <string_view>

#include "tavro/core/heap.h"
#include "tavro/platform/numbers.h"
#include "tavro/sdk/encoding.h"

// Each RULE_PCRE bit that is set adds its PCRE2 bit; bits with no entry in the table are dropped,
// so 0 maps to 0.
std::uint32_t rule_map_options(std::uint32_t options) {
  static const std::uint32_t kMap[][2] = {
      {RULE_PCRE_CASELESS, PCRE2_CASELESS}, {RULE_PCRE_MULTILINE, PCRE2_MULTILINE},
      {RULE_PCRE_DOTALL, PCRE2_DOTALL},     {RULE_PCRE_EXTENDED, PCRE2_EXTENDED},
      {RULE_PCRE_UTF8, PCRE2_UTF},          {RULE_PCRE_NO_UTF8_CHECK, PCRE2_NO_UTF_CHECK},
      {RULE_PCRE_UCP, PCRE2_UCP},
  };
  std::uint32_t out = 0;
  for (const auto &m : kMap)
    if (options & m[0])
      out |= m[1];
  return out;
}

// Gives the RULE_ERROR code for a pcre2_match result: the UTF-8 error range collapses to one code,
// related limit and magic errors share a code, and any other value, including a positive match
// count, passes through unchanged.
int rule_map_match_error(int r) {
  // PCRE2's UTF-8 error codes are negative with ERR21 the most negative, so this range test covers
  // ERR1 through ERR21.
  if (r >= PCRE2_ERROR_UTF8_ERR21 && r <= PCRE2_ERROR_UTF8_ERR1)
    return RULE_ERROR_BADUTF8;
  switch (r) {
  case PCRE2_ERROR_NOMATCH:
    return RULE_ERROR_NOMATCH;
  case PCRE2_ERROR_PARTIAL:
    return RULE_ERROR_PARTIAL;
  case PCRE2_ERROR_NULL:
    return RULE_ERROR_NULL;
  case PCRE2_ERROR_BADOPTION:
    return RULE_ERROR_BADOPTION;
  case PCRE2_ERROR_BADMAGIC:
  case PCRE2_ERROR_BADMODE:
    return RULE_ERROR_BADMAGIC;
  case PCRE2_ERROR_NOMEMORY:
    return RULE_ERROR_NOMEMORY;
  case PCRE2_ERROR_MATCHLIMIT:
  case PCRE2_ERROR_HEAPLIMIT:
    return RULE_ERROR_MATCHLIMIT;
  case PCRE2_ERROR_DEPTHLIMIT:
    return RULE_ERROR_RECURSIONLIMIT;
  case PCRE2_ERROR_BADUTFOFFSET:
    return RULE_ERROR_BADUTF8_OFFSET;
  case PCRE2_ERROR_BADOFFSET:
    return RULE_ERROR_BADOFFSET;
  case PCRE2_ERROR_INTERNAL:
    return RULE_ERROR_INTERNAL;
  default:
    return r;
  }
}

// Returns the compiled pattern, or null after writing the error offset and PCRE2's message into
// whichever of those outputs are non-null.
pcre2_code *rule_compile(const char *pattern, std::uint32_t options, int *error_offset, char *message,
                         std::size_t message_size) {
  // A pattern is outside input: it is always checked for valid UTF-8.
  std::uint32_t flags = rule_map_options(options) & ~static_cast<std::uint32_t>(PCRE2_NO_UTF_CHECK);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, flags, &code,
                                 &offset, nullptr);
  if (re != nullptr)
    return re;
  // The PCRE2_SIZE offset is narrowed to int for the caller.
  if (error_offset != nullptr)
    *error_offset = static_cast<int>(offset);
  if (message != nullptr && message_size > 0) {
    // A negative result (buffer too small or unknown code) also gets a zero in the last byte of
    // the message buffer.
    if (pcre2_get_error_message(code, reinterpret_cast<PCRE2_UCHAR *>(message), message_size) < 0 &&
        message_size > 0)
      message[message_size - 1] = 0;
  }
  return nullptr;
}

// The context does not depend on the pattern: it only holds the fixed kRule limits, and the caller
// releases it with rule_study_free.
pcre2_match_context *rule_study(const pcre2_code *) {
  pcre2_match_context *ctx = pcre2_match_context_create(nullptr);
  if (ctx == nullptr)
    heap_fatal();
  pcre2_set_match_limit(ctx, kRuleMatchLimit);
  pcre2_set_depth_limit(ctx, kRuleDepthLimit);
  pcre2_set_heap_limit(ctx, kRuleHeapLimitKiB);
  return ctx;
}

void rule_study_free(pcre2_match_context *study) { pcre2_match_context_free(study); }

namespace {

// With no sink the message is not even formatted; otherwise one int is formatted into a 96-byte
// buffer and handed over.
void send(rule_message_fn sink, void *user, const char *format, int value) {
  if (sink == nullptr)
    return;
  char text[96];
  platform::c_snprintf(text, sizeof text, format, value);
  sink(user, text);
}

// Literal bytes of a template collected between group copies.
struct Literal {
  // Collected bytes reach the editor in one insert per flush rather than one insert per character.
  char bytes[256];
  int n = 0;

  void flush(OtextEditor *e) {
    otext_editor_insert(e, bytes, n);
    n = 0;
  }
  void add(OtextEditor *e, const char *b, int count) {
    // A run that would pass the 256 bytes is preceded by a flush; callers here add at most 8
    // bytes, so the run always fits afterwards.
    if (n + count > static_cast<int>(sizeof bytes))
      flush(e);
    std::memcpy(bytes + n, b, count);
    n += count;
  }
  void add(OtextEditor *e, char c) { add(e, &c, 1); }
};

// Reads digits of the given base between '{' and '}' at the start of t (the
// rest of the template); the count of bytes read (0 when the form is
// malformed). The value saturates.
int braced_number(std::string_view t, int base, std::uint32_t *value) {
  // Example: for "{41}x" in base 10 the digits are "41", a '}' follows, value becomes 41 and 4 is
  // returned (two digits plus both braces).
  if (t.empty() || t[0] != '{')
    return 0;
  std::string_view rest = t.substr(1);
  platform::DigitRun run = platform::read_digits(rest, static_cast<unsigned>(base), 0xFFFFFFFFu);
  // An empty digit run, digits reaching the end of the view, or any byte other than '}' after the
  // digits make the form malformed.
  if (run.count == 0 || run.count == rest.size() || rest[run.count] != '}')
    return 0;
  *value = static_cast<std::uint32_t>(run.capped);
  return static_cast<int>(run.count) + 2;
}

// Returns the byte a backslash letter stands for; 0 means no such escape, so no control escape can
// insert a zero byte.
char control_char(char c) {
  switch (c) {
  case 'a':
    return 7;
  case 'b':
    return 8;
  case 'e':
    return 27;
  case 'f':
    return 12;
  case 'n':
    return 10;
  case 'r':
    return 13;
  case 't':
    return 9;
  case 'v':
    return 11;
  case '\\':
    return '\\';
  case '&':
    return '&';
  default:
    return 0;
  }
}

// The code point a \x{h} form inserts: values that UTF-8 cannot carry
// (surrogates, above U+10FFFF) become U+FFFD so the text stays valid.
std::uint32_t safe_code_point(std::uint32_t c) {
  // Example: 0xD800 and 0x110000 both become 0xFFFD, while 0x41 is returned unchanged.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
    return 0xFFFD;
  return c;
}

} // namespace

namespace {

// Copies source bytes with their own ranges; with escape, the markup
// characters become entities that keep the range of the byte they stand for.
void copy_source(OtextEditor *editor, std::int64_t index, std::int64_t n, bool escape) {
  // Without escaping, the whole range is copied in one call that keeps its offsets.
  if (!escape) {
    otext_editor_copy(editor, index, n);
    return;
  }
  // The per-byte path below appends straight to editor->output, so the output is begun first.
  otext_editor_begin_output(editor);
  const OffsetText *source = editor->source;
  for (std::int64_t i = index; i < index + n; ++i) {
    // Each byte is escaped on its own; a result longer than one byte is an entity whose bytes all
    // take that byte's single source offset.
    char *entity = xml_escape_bytes(source->data + i, 1);
    if (std::strlen(entity) > 1)
      otext_append(editor->output, entity, static_cast<std::int64_t>(std::strlen(entity)),
                   source->offsets[i]);
    else
      otext_append_range(editor->output, source, i, 1);
    // The escaped string is allocated for every byte and freed here in both branches.
    heap_free(entity);
  }
}

// group_count is the match result, so a group at or above it was not set by this match and counts
// as missing.
void copy_group(OtextEditor *editor, const PCRE2_SIZE *ovector, int group_count, int group,
                rule_message_fn sink, void *user, bool escape) {
  // A missing group sends one message and copies nothing; the expansion goes on with the rest of
  // the template.
  if (group < 0 || group >= group_count) {
    send(sink, user, "Group \\%d does not exist\n", group);
    return;
  }
  PCRE2_SIZE start = ovector[2 * group];
  PCRE2_SIZE end = ovector[2 * group + 1];
  // Unset groups and empty captures copy nothing and send no message.
  if (start == PCRE2_UNSET || end == PCRE2_UNSET || end <= start)
    return;
  copy_source(editor, static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start), escape);
}

// Plain bytes and character escapes collect in lit, and every group copy flushes lit first, so
// output order follows the template. Forms: \0 to \9, \{n}, \x{h} and the control letters; any
// other backslash stands for itself.
void expand_template(OtextEditor *editor, const char *tmpl, const PCRE2_SIZE *ovector, int group_count,
                     rule_message_fn sink, void *user, bool escape) {
  Literal lit;
  // Measured once: an escape reads the rest of the template as a view.
  const std::string_view whole(tmpl);
  // Turns a pointer inside tmpl into the view of the template from there on, for braced_number.
  auto restAt = [&](const char *at) { return whole.substr(static_cast<std::size_t>(at - tmpl)); };
  const char *t = tmpl;
  while (*t != 0) {
    if (*t != '\\') {
      lit.add(editor, *t++);
      continue;
    }
    char next = t[1];
    std::uint32_t value = 0;
    int used = 0;
    // A digit after the backslash is always a one-digit group: "\12" copies group 1 and then the
    // literal "2".
    if (next >= '0' && next <= '9') {
      lit.flush(editor);
      copy_group(editor, ovector, group_count, static_cast<int>(platform::digit_value(next)), sink, user,
                 escape);
      t += 2;
    } else if (next == '{' && (used = braced_number(restAt(t + 1), 10, &value)) > 0) {
      // \{n} takes a decimal group number of any width.
      lit.flush(editor);
      // Values above INT_MAX are clamped so copy_group still sees a number out of range and
      // reports it, instead of a negative group.
      int group = value > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
      copy_group(editor, ovector, group_count, group, sink, user, escape);
      // Example: "\{12}" gives used 4, so t moves 1 + 4 = 5 bytes, past the closing brace.
      t += 1 + used;
    } else if (next == 'x' && (used = braced_number(restAt(t + 2), 16, &value)) > 0) {
      char bytes[8];
      // Example: "\x{e9}" inserts U+00E9 as two UTF-8 bytes and advances 2 + 4 = 6 bytes.
      int n = utf8_encode(safe_code_point(value), bytes);
      lit.add(editor, bytes, n);
      t += 2 + used;
    } else if (next != 0 && control_char(next) != 0) {
      lit.add(editor, control_char(next));
      t += 2;
    } else {
      // The backslash stands for itself; what follows is ordinary text.
      lit.add(editor, '\\');
      // Only the backslash is consumed, so a template ending in "\" keeps it and the loop stops at
      // the terminator.
      t += 1;
    }
  }
  // Literal bytes after the last group reference are inserted here.
  lit.flush(editor);
}

} // namespace

// The public entry point never escapes group text; only rules_split_text expands with escaping.
void rules_expand_template(OtextEditor *editor, const char *tmpl, const PCRE2_SIZE *ovector, int group_count,
                           rule_message_fn sink, void *user) {
  expand_template(editor, tmpl, ovector, group_count, sink, user, false);
}

namespace {

// One pass of a pattern over a text, match by match.
class RuleWalk {
public:
  // Each walk owns its match data and context; the copy leaves the caller's study context
  // unchanged.
  RuleWalk(const pcre2_code *pattern, const pcre2_match_context *study, const OffsetText *text)
      : pattern_(pattern), text_(text) {
    // The match data has room for kRuleMaxGroups groups; when a pattern has more, pcre2_match
    // returns 0, which the walkers treat as the end of matching.
    data_ = pcre2_match_data_create(kRuleMaxGroups, nullptr);
    // With no study context a fresh one is created, so in both cases the walk ends up with a
    // context it frees itself.
    context_ = study != nullptr ? pcre2_match_context_copy(const_cast<pcre2_match_context *>(study))
                                : pcre2_match_context_create(nullptr);
    if (data_ == nullptr || context_ == nullptr)
      heap_fatal();
    // The limits hold whatever study data the caller passed.
    pcre2_set_match_limit(context_, kRuleMatchLimit);
    pcre2_set_depth_limit(context_, kRuleDepthLimit);
    pcre2_set_heap_limit(context_, kRuleHeapLimitKiB);
  }
  ~RuleWalk() {
    pcre2_match_data_free(data_);
    pcre2_match_context_free(context_);
  }
  RuleWalk(const RuleWalk &) = delete;
  RuleWalk &operator=(const RuleWalk &) = delete;

  // Matches from position; the match result (groups set, or <= 0).
  int match(std::int64_t position) {
    // Null data is replaced by a one-byte empty buffer, so the subject pointer passed to
    // pcre2_match is never null.
    static const char kEmpty[1] = {0};
    const char *subject = text_->data != nullptr ? text_->data : kEmpty;
    int r =
        pcre2_match(pattern_, reinterpret_cast<PCRE2_SPTR>(subject), static_cast<PCRE2_SIZE>(text_->length),
                    static_cast<PCRE2_SIZE>(position), options_, data_, context_);
    // The first call checks the whole subject for valid UTF-8; later calls
    // need not do it again.
    options_ = PCRE2_NO_UTF_CHECK;
    if (r <= 0)
      return r;
    const PCRE2_SIZE *ov = ovector();
    // \K can report a start after the end; such a match cannot be replaced.
    if (ov[0] > ov[1] || ov[0] < static_cast<PCRE2_SIZE>(position))
      return PCRE2_ERROR_BADOFFSET;
    return r;
  }
  // Pairs of start and end offsets per group from the last match, group 0 being the whole match.
  const PCRE2_SIZE *ovector() const { return pcre2_get_ovector_pointer(data_); }

  // Byte length of the UTF-8 character at position.
  int char_length(std::int64_t position) const {
    // n starts at 1, which is the step used if the decoder leaves it unchanged.
    int n = 1;
    utf8_next_codepoint_n(text_->data + position, text_->length - position, &n);
    return n;
  }

private:
  const pcre2_code *pattern_;
  const OffsetText *text_;
  pcre2_match_data *data_ = nullptr;
  pcre2_match_context *context_ = nullptr;
  std::uint32_t options_ = 0;
};

// Running out of matches is the normal end and stays silent; only a real error is reported, with
// its mapped RULE_ERROR code.
void report_end(int r, rule_message_fn sink, void *user) {
  if (r == PCRE2_ERROR_NOMATCH)
    return;
  send(sink, user, "Error matching rule: pcre_exec returned %d\n", rule_map_match_error(r));
}

// An editor that has no output yet counts as length 0.
std::int64_t output_length(const OtextEditor *e) { return e->output != nullptr ? e->output->length : 0; }

// The observer gets the match's input range and the bytes the expansion added to out after index
// from; when nothing was added it gets null and 0.
void observe(rule_match_fn observer, void *user, std::int64_t start, std::int64_t length,
             const OffsetText *out, std::int64_t from) {
  if (observer == nullptr)
    return;
  std::int64_t n = out != nullptr ? out->length - from : 0;
  observer(user, start, length, n > 0 ? out->data + from : nullptr, n);
}

} // namespace

// Builds a rewritten copy of text: bytes between matches are kept, each match is skipped and
// replaced by the expanded template, and the editor carries source offsets through.
OffsetText *rules_rewrite_text(const pcre2_code *pattern, const pcre2_match_context *study, const char *tmpl,
                               const OffsetText *text, rule_message_fn sink, rule_match_fn observer,
                               void *user) {
  RuleWalk walk(pattern, study, text);
  OtextEditor e;
  otext_editor_init(&e, text);
  std::int64_t position = 0;
  int r = PCRE2_ERROR_NOMATCH;
  for (;;) {
    r = walk.match(position);
    if (r <= 0)
      break;
    const PCRE2_SIZE *ov = walk.ovector();
    const auto start = static_cast<std::int64_t>(ov[0]);
    const auto end = static_cast<std::int64_t>(ov[1]);
    // Keeps the unmatched bytes since the editor's position, which moves the editor to the match
    // start.
    otext_editor_keep(&e, start - e.position);
    if (end == start)
      e.dropped = 0; // text inserted at an empty match maps to that point
    otext_editor_skip(&e, end - start);
    // Output length before expansion, so the observer sees only what this match inserted.
    std::int64_t before = output_length(&e);
    // r is the match result, so groups numbered r or higher count as missing in the template.
    rules_expand_template(&e, tmpl, ov, r, sink, user);
    observe(observer, user, start, end - start, e.output, before);
    // A non-empty match resumes the search at its end.
    if (end > start) {
      position = end;
      continue;
    }
    // An empty match at the end of the text is the last; r becomes NOMATCH so nothing is reported.
    if (start >= text->length) {
      r = PCRE2_ERROR_NOMATCH;
      break;
    }
    // After an empty match one whole character is kept and the search resumes after it. Example:
    // "x*" on "ab" matches empty at 0, 1 and 2, so the template appears three times, around "a"
    // and "b".
    int n = walk.char_length(start);
    otext_editor_keep(&e, n);
    position = start + n;
  }
  report_end(r, sink, user);
  // The bytes after the last match are kept even when an error ended matching, so the result spans
  // the whole input.
  otext_editor_keep(&e, text->length - e.position);
  return otext_editor_result(&e);
}

namespace {

// Frees the text of a piece when the array drops it.
void free_piece(void *element, std::uint64_t) { otext_free(static_cast<RuleSplitPiece *>(element)->text); }

// An empty text is freed instead of pushed, so no piece has length 0; a pushed text belongs to the
// array.
void push_piece(darray *pieces, OffsetText *text, int flag) {
  if (text->length == 0) {
    otext_free(text);
    return;
  }
  RuleSplitPiece piece{text, flag};
  darray_push(pieces, &piece);
}

// Copies input bytes from..to with their offsets into a new piece flagged 0; an empty or reversed
// range pushes nothing.
void push_input(darray *pieces, const OffsetText *text, std::int64_t from, std::int64_t to) {
  if (to <= from)
    return;
  OffsetText *piece = otext_with_range(nullptr, 0, otext_range_offsets(text, from, to - from));
  otext_append_range(piece, text, from, to - from);
  push_piece(pieces, piece, 0);
}

} // namespace

// Splits text into pieces in input order: flag 0 for unmatched input, flag 1 for expansions of
// matches. Returns null when nothing matched or the first match attempt failed.
darray *rules_split_text(const pcre2_code *pattern, const pcre2_match_context *study, const char *tmpl,
                         const OffsetText *text, rule_message_fn sink, rule_match_fn observer, void *user) {
  static_assert(sizeof(RuleSplitPiece) == 16, "split pieces are 16-byte elements");
  RuleWalk walk(pattern, study, text);
  darray *pieces = nullptr;
  std::int64_t position = 0;
  std::int64_t copied = 0; // input before this index is in the pieces
  int r = PCRE2_ERROR_NOMATCH;
  for (;;) {
    r = walk.match(position);
    if (r <= 0)
      break;
    // The array is created on the first successful match.
    if (pieces == nullptr)
      pieces = darray_create(sizeof(RuleSplitPiece), nullptr, free_piece);
    const PCRE2_SIZE *ov = walk.ovector();
    const auto start = static_cast<std::int64_t>(ov[0]);
    const auto end = static_cast<std::int64_t>(ov[1]);
    // Input between the previous copy point and this match becomes a plain piece.
    push_input(pieces, text, copied, start);

    // The expansion gets an output of its own, placed as if the match had
    // just been skipped.
    OtextEditor x;
    otext_editor_init(&x, text);
    x.position = end;
    x.dropped = end - start;
    // The fresh output is built from the matched range's offsets; an expansion that inserts
    // nothing leaves it empty, and push_piece then drops it.
    x.output = otext_with_range(nullptr, 0, otext_range_offsets(text, start, end - start));
    // The expansion is an SSML fragment: text its groups copy is escaped,
    // so the document's text never becomes markup.
    expand_template(&x, tmpl, ov, r, sink, user, true);
    observe(observer, user, start, end - start, x.output, 0);
    // Pushing hands x.output to the array, or frees it when it is empty.
    push_piece(pieces, x.output, 1);

    if (end > start) {
      copied = position = end;
      continue;
    }
    // After an empty match the input from start onward is still uncopied.
    copied = start;
    if (start >= text->length) {
      r = PCRE2_ERROR_NOMATCH;
      break;
    }
    // One character after an empty match becomes a plain piece of its own, so the walk advances by
    // a whole UTF-8 character.
    int n = walk.char_length(start);
    push_input(pieces, text, start, start + n);
    copied = position = start + n;
  }
  report_end(r, sink, user);
  // With no match at all the result is null rather than an empty array; an error on the first
  // attempt has already been reported here.
  if (pieces == nullptr)
    return nullptr;
  // The tail after the last match becomes the final plain piece.
  push_input(pieces, text, copied, text->length);
  return pieces;
}

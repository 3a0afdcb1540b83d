// The PLS token pattern and the token splitter.
#include "pls_tokens.h"

#include "tavro/core/heap.h"
#include "tavro/sdk/otext.h"

namespace {

// At each position the alternatives are tried left to right, so a letter, mark or digit always
// starts a run of the first kind and never falls to a later alternative.
constexpr const char *kTokenPattern = "[\\p{L}\\p{M}\\p{N}]+|[\\p{S}]|[\\p{P}]|[\\p{Z}\\p{C}]+";

} // namespace

pcre2_code *pls_token_pattern_new(char *message, std::size_t message_size) {
  int offset = 0;
  // The error offset is discarded and only the message reaches the caller; rule_compile removes
  // the no-check flag, so the pattern text itself is still checked for UTF-8.
  return rule_compile(kTokenPattern, RULE_PCRE_UTF8 | RULE_PCRE_NO_UTF8_CHECK | RULE_PCRE_UCP, &offset,
                      message, message_size);
}

void pls_splitter_init(PlsTokenSplitter *s, const pcre2_code *pattern, const char *text,
                       std::int64_t length) {
  s->pattern = pattern;
  // The match context carries the match, depth and heap limits that rule_study sets;
  // pls_splitter_done frees it together with the match data.
  s->limits = rule_study(pattern);
  s->match = pcre2_match_data_create_from_pattern(pattern, nullptr);
  if (s->match == nullptr)
    heap_fatal();
  // A null text becomes an empty string so pcre2_match always gets a subject pointer; length is
  // used exactly as given.
  s->text = text != nullptr ? text : "";
  s->length = length;
  s->position = 0;
  // Zero options make the first pcre2_match validate the UTF-8; pls_splitter_next switches to the
  // no-check option after that call.
  s->options = 0;
}

void pls_splitter_done(PlsTokenSplitter *s) {
  pcre2_match_data_free(s->match);
  rule_study_free(s->limits);
  s->match = nullptr;
  s->limits = nullptr;
}

bool pls_splitter_next(PlsTokenSplitter *s, std::int64_t *start, std::int64_t *length) {
  // Once position reaches length every call returns false without matching; each failure path
  // below sets position to length for this reason.
  if (s->position >= s->length)
    return false;
  int r = pcre2_match(s->pattern, reinterpret_cast<PCRE2_SPTR>(s->text), static_cast<PCRE2_SIZE>(s->length),
                      static_cast<PCRE2_SIZE>(s->position), s->options, s->match, s->limits);
  // The first call checked the whole text; later ones need not.
  s->options = PCRE2_NO_UTF_CHECK;
  // No match and every error, including invalid UTF-8 found on the first call, end the walk for
  // good.
  if (r <= 0) {
    s->position = s->length;
    return false;
  }
  const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(s->match);
  // An empty match, or one reported before the current position, would not advance, so the walk
  // stops. Example: "ab, c" (length 5) yields "ab" at 0, "," at 2, " " at 3 and "c" at 4; then
  // position 5 ends it.
  if (ov[1] <= ov[0] || static_cast<std::int64_t>(ov[0]) < s->position) {
    s->position = s->length;
    return false;
  }
  *start = static_cast<std::int64_t>(ov[0]);
  *length = static_cast<std::int64_t>(ov[1] - ov[0]);
  // The next search starts where this token ended, so tokens never overlap.
  s->position = static_cast<std::int64_t>(ov[1]);
  return true;
}

StringList *pls_split_tokens(const pcre2_code *pattern, const char *text, std::int64_t length) {
  StringList *list = strlist_alloc();
  PlsTokenSplitter s;
  pls_splitter_init(&s, pattern, text, length);
  std::int64_t start = 0;
  std::int64_t n = 0;
  // Tokens are copied as byte ranges of s.text, which pls_splitter_init never leaves null.
  while (pls_splitter_next(&s, &start, &n))
    strlist_append_bytes(list, s.text + start, n);
  pls_splitter_done(&s);
  return list;
}

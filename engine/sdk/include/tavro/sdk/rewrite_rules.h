// Text rewrite rules: a compiled PCRE2 pattern and a replacement template
// rewrite offset-mapped text so that every output byte still points back to
// the input it came from (replacement text takes the range of its match).
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include "tavro/core/darray.h"
#include "tavro/sdk/otext.h"

// Pattern options in the numbering the rule files and callers use (the
// older PCRE library's), mapped to PCRE2's by rule_map_options.
enum : std::uint32_t {
  RULE_PCRE_CASELESS = 0x00000001,
  RULE_PCRE_MULTILINE = 0x00000002,
  RULE_PCRE_DOTALL = 0x00000004,
  RULE_PCRE_EXTENDED = 0x00000008,
  RULE_PCRE_UTF8 = 0x00000800,
  RULE_PCRE_NO_UTF8_CHECK = 0x00002000,
  RULE_PCRE_UCP = 0x20000000,
};

// Match results in the older numbering, as the rule messages report them.
enum : int {
  RULE_ERROR_NOMATCH = -1,
  RULE_ERROR_NULL = -2,
  RULE_ERROR_BADOPTION = -3,
  RULE_ERROR_BADMAGIC = -4,
  RULE_ERROR_NOMEMORY = -6,
  RULE_ERROR_MATCHLIMIT = -8,
  RULE_ERROR_BADUTF8 = -10,
  RULE_ERROR_BADUTF8_OFFSET = -11,
  RULE_ERROR_PARTIAL = -12,
  RULE_ERROR_INTERNAL = -14,
  RULE_ERROR_RECURSIONLIMIT = -21,
  RULE_ERROR_BADOFFSET = -24,
};

// Limits applied to every rule match, so a hostile pattern cannot hang the
// engine: such a match fails with RULE_ERROR_MATCHLIMIT or
// RULE_ERROR_RECURSIONLIMIT.
constexpr std::uint32_t kRuleMatchLimit = 1000000;
constexpr std::uint32_t kRuleDepthLimit = 20000;
constexpr std::uint32_t kRuleHeapLimitKiB = 65536;

// Most groups a match reports (group 0 and 19 more).
constexpr int kRuleMaxGroups = 20;

std::uint32_t rule_map_options(std::uint32_t options);
// A PCRE2 match result in the older numbering (results without an
// equivalent keep their PCRE2 value).
int rule_map_match_error(int pcre2_result);

// Compiles a pattern with options in the older numbering. The pattern text
// is always checked for valid UTF-8. Null on failure, with the offset and
// PCRE2's message (cut to fit) stored.
pcre2_code *rule_compile(const char *pattern, std::uint32_t options, int *error_offset, char *message,
                         std::size_t message_size);
// The study data of a pattern: a match context carrying the limits above.
pcre2_match_context *rule_study(const pcre2_code *pattern);
void rule_study_free(pcre2_match_context *study);

using rule_message_fn = void (*)(void *user, const char *message);
using rule_match_fn = void (*)(void *user, std::int64_t match_start, std::int64_t match_length,
                               const char *replacement, std::int64_t replacement_length);

// Rewrites every match of the pattern in text by the template. The result
// follows the editor's convention: null when nothing changed. study may be
// null; the match limits apply either way. Errors go to the message sink
// ("Group \N does not exist", "Error matching rule: pcre_exec returned %d")
// and never stop the rewrite.
OffsetText *rules_rewrite_text(const pcre2_code *pattern, const pcre2_match_context *study, const char *tmpl,
                               const OffsetText *text, rule_message_fn sink, rule_match_fn observer,
                               void *user);

// One piece of a split text.
struct RuleSplitPiece {
  OffsetText *text;
  std::int32_t flag; // 1: produced by the rule, 0: copied input
};

// The same walk, giving the copied input stretches and the expansions as
// separate pieces (a darray of RuleSplitPiece that frees its texts). Null
// when the pattern never matched. Empty pieces are left out. Expansions
// are SSML fragments: the text their groups copy is XML-escaped.
darray *rules_split_text(const pcre2_code *pattern, const pcre2_match_context *study, const char *tmpl,
                         const OffsetText *text, rule_message_fn sink, rule_match_fn observer, void *user);

// Appends the expansion of the template for one match (ovector of
// group_count pairs) to the editor's output: \0-\9 and \{n} copy groups,
// \x{h} inserts a code point, \a \b \e \f \n \r \t \v \\ \& insert their
// characters; anything else is literal.
void rules_expand_template(OtextEditor *editor, const char *tmpl, const PCRE2_SIZE *ovector, int group_count,
                           rule_message_fn sink, void *user);

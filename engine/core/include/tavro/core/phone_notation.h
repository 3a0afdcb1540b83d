// Conversion between a voice's own phone names and X-SAMPA by
// context-sensitive rewrite rules that the voice supplies.
//
// Rules work on bracketed phone strings: each symbol enclosed in "[" and
// "]", the whole string opened and closed by the boundary "[$]".
#pragma once

#include "tavro/core/darray.h"
#include "tavro/core/val.h"

struct item;

// A context is a null-ended array of sets; a set is a null-ended array of
// alternative strings. A set whose first string is "*" makes the set before
// it repeat zero or more times, "+" one or more times. An empty context (no
// sets) always matches.
using NotationSet = const char *const *;
using NotationContext = const NotationSet *;

// Applies at a position when target stands there, the left context ends
// right before it and the right context begins right after it; writes
// output. A rule set ends with a rule whose left context is null.
struct NotationRule {
  NotationContext left;
  const char *target;
  NotationContext right;
  const char *output;
};

// Rewrites text[start, start + length) into out (its previous content
// replaced) and returns out's text: at each position the first rule that
// applies writes its output and the position moves past its target;
// where none applies the character is dropped. Contexts may look at the
// whole text outside the range. The range is clipped to the text; a rule
// with an empty target never applies.
char *rewrite_rules_apply(const char *text, int start, int length, const NotationRule *rules,
                          StringBuilder *out);

// X-SAMPA text to a phone list of the voice's notation: the text is cut into
// X-SAMPA symbols (unknown characters skipped) with their diacritics (only
// those in allowed_diacritics that suit the symbol's class are kept), the
// rules rewrite the bracketed string, stress digits "1" and "2" move behind
// the next vowel of stress_vowels (or vanish), boundaries "-" without a
// vowel of boundary_vowels after them vanish, and the result is split into
// phones ("|" and blanks separate them). The three lists are null-ended and
// may be null. A new list, or null when no phone remains.
val *phonestr_convert_rules(const char *text, const NotationRule *rules,
                            const char *const *allowed_diacritics, const char *const *stress_vowels,
                            const char *const *boundary_vowels);

// The X-SAMPA text of a segment with its marks: a blank when it starts its
// word; at the start of a syllable '"' for stress 1, '%' for stress 2, else
// '.' inside a word; then the rules of the utterance feature
// "xtavro_to_xsampa_rules" (userdata holding a NotationRule set) applied to
// the segment in the context of its word. The empty text when the segment
// has no syllable structure or the utterance no rules. A new text the caller
// frees.
char *segment_xsampa_text(const item *segment);

// 1 when the n bytes at text equal an entry of the null-ended list.
int text_slice_in_list(const char *text, int n, const char *const *list);

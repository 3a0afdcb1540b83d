// Feature paths ("R:SylStructure.parent.stress"), feature functions, and
// splitting a token list into a new utterance.
#pragma once

#include "tavro/core/features.h"
#include "tavro/core/utterance.h"
#include "tavro/core/val.h"

// Longest accepted path: 149 characters.
constexpr int kFeaturePathMax = 149;

// Stores f under name as a type-17 value (feats_put rule).
void feats_set_ffunc(features *set, const char *name, ffunc f);
// Removes name: 1, or 0 when absent.
int feats_remove_ffunc(features *set, const char *name);

// Steps are separated by "." or ":": "n", "p", "nn", "pp", "parent",
// "daughter" (first), "daughtern" (last), and "R" followed by a relation
// name (itm_in_relation); any other step stays on the item. A path of 150
// characters or more ends the process with status -1.

// The item reached by every step; null when the walk leaves the structure.
item *path_item(const item *i, const char *path);

// Walks all steps but the last and reads the last as a feature: the feature
// function of that name in the utterance's feature functions when there is
// one (an entry that is not an ffunc ends the process with the access
// message), else the item's own feature. Never null: a missing value, a
// function's null result or a walk off the structure give the static "0".
//
// The result is not the caller's to free: it is static, held by an item or
// the utterance, or made by a feature function (count 0). A caller that
// keeps it takes a reference; a caller that is done with it may dispose of
// it with tval_ref followed by tval_release, which frees only a value that
// nobody holds.
val *path_value(const item *i, const char *path);

// tval_to_string of path_value (a non-string ends the process). The text
// belongs to the value.
const char *path_string(const item *i, const char *path);
// tval_to_int / tval_to_float of path_value; a value made by a feature
// function is disposed of after the conversion.
int path_int(const item *i, const char *path);
float path_float(const item *i, const char *path);

// Appends a new item with fresh contents to r and copies the token's
// features that it has: "start_pos", "end_pos" (int); "amplify",
// "duration_stretch", "pitch_stretch", "silence" (float); "name",
// "prepunctuation", "punc", "whitespace", "phones", "xsampa", "interpret-as",
// "interpret-as-format", "role" (copied text); "wave" (the same value).
item *token_copy_append(relation *r, const item *token);

// Moves every token after the given one into a new utterance with a "Token"
// relation (copied by token_copy_append, then freed from the old relation).
// Null when the token is the last.
utterance *utt_split_after_token(item *token);

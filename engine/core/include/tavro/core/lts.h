// Letter-to-sound rules: per-letter decision trees over the letters around a
// letter (and an optional feature string) whose leaves name phones.
#pragma once

#include <cstdint>

#include "tavro/core/val.h"

// Byte 0 of a rule record that is a leaf.
constexpr unsigned char kLtsLeaf = 255;
// Bytes of one rule record: window position, value, then the rule numbers
// taken when the window character equals the value and when it does not
// (unsigned 16-bit, little-endian).
constexpr int kLtsRuleBytes = 6;
// Widest context the padding supports (letters on each side).
constexpr int kLtsMaxContext = 9;

// A rule set. Usually static data; the record does not own its tables.
struct LtsRuleSet {
  const char *name;
  const std::uint16_t *letter_index; // first rule of each letter code's tree
  const unsigned char *rules;        // packed records, rule k at byte 6k
  const char *const *phone_table;    // phone names by leaf value; "epsilon" is no phone
  std::int32_t context_width;        // letters taken on each side, 1..9
  std::int32_t feature_length;       // room for the feature string, terminator included
  const char *const *letter_table;   // optional, null-ended: entry k + 3 is letter code k
};

// The phones of word as a new list of string values in word order, or null
// when no letter produced one. Letters without a tree (without a letter
// table: anything but "a" to "z") are skipped. feats may be null (empty);
// it is cut to feature_length - 1 characters.
val *lts_apply_rules(const char *word, const char *feats, const LtsRuleSet *rules);

// Follows the records from start_rule over window (window_size bytes;
// positions past it read as 0) and returns the leaf's value byte.
int lts_walk_tree(const LtsRuleSet *rules, int start_rule, const char *window, int window_size);

// A fresh string value of a phone name without one trailing "0".
val *lts_phone_value(const char *name);

// Letter-to-sound rules.
#include "tavro/core/lts.h"

#include <cstring>
#include <string>

#include "lts_internal.h"
#include "tavro/core/heap.h"

namespace {

// Longer walks can only come from a cycle in broken data.
constexpr int kMaxWalk = 65536;

// Two bytes, little-endian. Bytes 0x34 and 0x12 give 0x1234.
int rule_number(const unsigned char *record, int offset) {
  return record[offset] | (record[offset + 1] << 8);
}

// The code of a letter, or -1 when it has no tree.
int letter_code(const LtsRuleSet *r, unsigned char letter) {
  // Without a table only 'a' to 'z' have trees, as codes 0 to 25; uppercase letters and every
  // other byte give -1.
  if (r->letter_table == nullptr)
    return letter >= 'a' && letter <= 'z' ? letter - 'a' : -1;
  // Entries from the fourth on are letters, matched by their first character. The code is the
  // index minus 3, so the fourth entry gives code 0.
  for (int k = 0; r->letter_table[k] != nullptr; k++) {
    if (k >= 3 && static_cast<unsigned char>(r->letter_table[k][0]) == letter)
      return k - 3;
  }
  return -1;
}

// Puts the phone in front of the list.
val *push_phone(val *list, const std::string &name) { return tval_pair(lts_phone_value(name.c_str()), list); }

} // namespace

LtsRuleSet *lts_rules_create() { return static_cast<LtsRuleSet *>(heap_alloc(sizeof(LtsRuleSet))); }

void lts_rules_free(LtsRuleSet *rules) { heap_free(rules); }

val *lts_phone_value(const char *name) {
  std::size_t n = std::strlen(name);
  // One trailing '0' is dropped, so "ax0" gives "ax" and "0" gives an empty name.
  if (n > 0 && name[n - 1] == '0')
    n--;
  return tval_from_string(std::string(name, n).c_str());
}

int lts_walk_tree(const LtsRuleSet *rules, int start_rule, const char *window, int window_size) {
  // A leaf record returns its byte 1 as a phone index. Any other record names a window position in
  // byte 0 and a character in byte 1: on a match the walk goes to the rule in bytes 2-3, otherwise
  // to the rule in bytes 4-5. Positions past the window read as '\0'.
  int k = start_rule;
  for (int steps = 0; steps < kMaxWalk; steps++) {
    const unsigned char *record = rules->rules + static_cast<std::ptrdiff_t>(k) * kLtsRuleBytes;
    if (record[0] == kLtsLeaf)
      return record[1];
    char c = record[0] < window_size ? window[record[0]] : '\0';
    k = c == static_cast<char>(record[1]) ? rule_number(record, 2) : rule_number(record, 4);
  }
  // Reached only after kMaxWalk steps without a leaf.
  return -1;
}

val *lts_apply_rules(const char *word, const char *feats, const LtsRuleSet *rules) {
  if (word == nullptr || rules == nullptr || rules->rules == nullptr || rules->letter_index == nullptr)
    return nullptr;
  int n = rules->context_width;
  if (n < 1 || n > kLtsMaxContext)
    return nullptr;
  if (feats == nullptr)
    feats = "";
  // The feature text is cut to feature_length - 1 characters, or to none when feature_length is 1
  // or less.
  std::size_t feat_room = rules->feature_length > 1 ? static_cast<std::size_t>(rules->feature_length - 1) : 0;
  std::string feature(feats, strnlen(feats, feat_room));

  // n - 1 zeros, "#", the word, "#", n - 1 zeros.
  std::string pad(static_cast<std::size_t>(n - 1), '0');
  // With n 2 and the word "cat" this gives "0#cat#0", seven characters.
  std::string padded = pad + "#" + word + "#" + pad;
  std::string window;
  window.reserve(static_cast<std::size_t>(2 * n) + feature.size());

  val *phones = nullptr;
  // p runs from size - n - 1 down to n, which covers exactly the word's letters, last to first:
  // for "cat" that is 4, 3, 2. An empty word makes the start n - 1, so there are no steps and the
  // result is null.
  for (std::size_t p = padded.size() - static_cast<std::size_t>(n) - 1; p >= static_cast<std::size_t>(n);
       p--) {
    int code = letter_code(rules, static_cast<unsigned char>(padded[p]));
    if (code < 0)
      continue;
    // The window holds the n characters before the letter, then the n after it, then the feature,
    // but not the letter itself. For the 'a' of "cat" it is "#c" followed by "t#".
    window.assign(padded, p - static_cast<std::size_t>(n), static_cast<std::size_t>(n));
    window.append(padded, p + 1, static_cast<std::size_t>(n));
    window += feature;
    int phone =
        lts_walk_tree(rules, rules->letter_index[code], window.c_str(), static_cast<int>(window.size()));
    // A failed walk (-1) or a phone index with no name yields nothing for this letter.
    if (phone < 0 || rules->phone_table[phone] == nullptr)
      continue;
    std::string name = rules->phone_table[phone];
    if (name == "epsilon")
      continue;
    // Only the first dash splits, so "k-s" gives k then s.
    std::size_t dash = name.find('-');
    if (dash == std::string::npos) {
      // Prepending while walking backwards leaves the list in word order.
      phones = push_phone(phones, name);
      continue;
    }
    // A joined pair: the second phone first, so the first ends up in front.
    phones = push_phone(phones, name.substr(dash + 1));
    phones = push_phone(phones, name.substr(0, dash));
  }
  return phones;
}

val *lts_apply_letters(const val *letters, const char *feats, const LtsRuleSet *rules) {
  if (rules == nullptr || rules->letter_table == nullptr)
    return nullptr;
  int entries = 0;
  while (rules->letter_table[entries] != nullptr)
    entries++;
  std::string word;
  for (const val *p = letters; p != nullptr; p = tval_tail(p)) {
    const char *letter = tval_to_string(tval_head(p));
    char c = '\0';
    // The whole letter text must equal the entry, but only the entry's first character goes into
    // the word.
    for (int k = 3; k < entries; k++) {
      if (std::strcmp(rules->letter_table[k], letter) == 0) {
        c = rules->letter_table[k][0];
        break;
      }
    }
    // Letters after the first unmatched one are ignored, so an unmatched first letter leaves an
    // empty word and a null result.
    if (c == '\0')
      break;
    word += c;
  }
  return lts_apply_rules(word.c_str(), feats, rules);
}

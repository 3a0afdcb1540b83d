// Compiled lexicon lookups.
#include "tavro/core/lexicon.h"

#include <cstring>
#include <string>

#include "lexicon_internal.h"
#include "tavro/core/heap.h"
#include "tavro/core/lts.h"

namespace {

// A key as the lookup sees it: at most kLexKeyMax characters. overlong marks
// a key that did not fit; it then compares greater than any query sharing
// its decoded text and equals none.
struct DecodedKey {
  char text[kLexKeyMax + 1];
  int length;
  bool overlong;
  const char *word() const { return length > 0 ? text + 1 : text; }
};

// A byte-coded key is cut before its text would reach kLexKeyMax characters.
void decode_key(const lexicon *lex, int at, DecodedKey &key) {
  key.length = 0;
  key.overlong = false;
  key.text[0] = '\0';
  const unsigned char *p = lex->data + at;
  const unsigned char *end = lex->data + lex->num_bytes;
  if (lex->key_fragments == nullptr) {
    for (; p < end && *p != 0; p++) {
      if (key.length == kLexKeyMax) {
        key.overlong = true;
        break;
      }
      key.text[key.length++] = static_cast<char>(*p);
    }
  } else {
    for (; p < end && *p != 0; p++) {
      const char *fragment = lex->key_fragments[*p];
      int n = fragment == nullptr ? 0 : static_cast<int>(std::strlen(fragment));
      if (key.length + n >= kLexKeyMax) {
        key.overlong = true;
        break;
      }
      std::memcpy(key.text + key.length, fragment, static_cast<std::size_t>(n));
      key.length += n;
    }
  }
  key.text[key.length] = '\0';
}

// <0, 0, >0 as the entry's word sorts before, equal to, after the query word.
int compare_word(const DecodedKey &entry, const char *query_word) {
  int c = std::strcmp(entry.word(), query_word);
  if (c == 0 && entry.overlong)
    return 1;
  return c;
}

bool same_key(const DecodedKey &entry, const char *query) {
  return !entry.overlong && std::strcmp(entry.text, query) == 0;
}

// Key start of the entry before the one whose key starts at `at`, or -1.
int previous_entry(const lexicon *lex, int at) {
  int j = at - 2; // last phone code
  while (j > 0 && lex->data[j] != 0)
    j--;
  if (j <= 0)
    return -1; // the blob's leading 0: no earlier entry
  int k = j - 1;
  while (k > 0 && lex->data[k] != kLexPhonesEnd)
    k--;
  return k > 0 ? k + 1 : -1;
}

// Key start of the entry after the one whose key starts at `at`, or -1.
int next_entry(const lexicon *lex, int at) {
  int j = at;
  while (j < lex->num_bytes && lex->data[j] != 0)
    j++;
  for (j++; j < lex->num_bytes; j++) {
    if (lex->data[j] == kLexPhonesEnd)
      return j + 1 < lex->num_bytes ? j + 1 : -1;
  }
  return -1;
}

// From an entry of the query's word: the entry with exactly the query's key
// when there is one, else the first entry of the word.
int resolve_pos(const lexicon *lex, int found, const char *key) {
  DecodedKey k;
  int first = found;
  for (int p = found; p >= 0; p = previous_entry(lex, p)) {
    decode_key(lex, p, k);
    if (compare_word(k, key + 1) != 0)
      break;
    if (same_key(k, key))
      return p;
    first = p;
  }
  for (int p = next_entry(lex, found); p >= 0; p = next_entry(lex, p)) {
    decode_key(lex, p, k);
    if (compare_word(k, key + 1) != 0)
      break;
    if (same_key(k, key))
      return p;
  }
  return first;
}

std::string make_key(const char *word, const char *pos) {
  char c = pos != nullptr && pos[0] != '\0' ? pos[0] : '0';
  return std::string(1, c) + word;
}

// The addenda entry that answers key ("0" matches any part of speech); with
// need_phones an entry without phones does not count.
const char *const *find_addenda(const lexicon *lex, const std::string &key, bool need_phones) {
  if (lex->addenda == nullptr)
    return nullptr;
  for (int i = 0; lex->addenda[i] != nullptr; i++) {
    const char *const *entry = lex->addenda[i];
    const char *k = entry[0];
    if (k == nullptr || k[0] == '\0')
      continue;
    if (key[0] != '0' && key[0] != k[0])
      continue;
    if (std::strcmp(k + 1, key.c_str() + 1) != 0)
      continue;
    if (need_phones && entry[1] == nullptr)
      continue;
    return entry;
  }
  return nullptr;
}

// Prepends the phone of one code to list.
val *prepend_phone(const lexicon *lex, unsigned char code, val *list) {
  const char *name = lex->phone_table[code];
  if (name == nullptr)
    return list;
  return tval_pair(tval_from_string(name), list);
}

// The phones of the entry whose key starts at `at`, in pronunciation order.
val *entry_phones(const lexicon *lex, int at) {
  val *list = nullptr;
  for (int j = at - 2; j > 0 && lex->data[j] != 0; j--) {
    unsigned char code = lex->data[j];
    if (lex->phone_groups == nullptr) {
      list = prepend_phone(lex, code, list);
      continue;
    }
    const unsigned char *group = lex->phone_groups[code];
    if (group == nullptr)
      continue;
    for (int n = static_cast<int>(std::strlen(reinterpret_cast<const char *>(group))); n > 0; n--)
      list = prepend_phone(lex, group[n - 1], list);
  }
  return list;
}

bool has_blob(const lexicon *lex) { return lex != nullptr && lex->data != nullptr && lex->num_bytes > 1; }

} // namespace

lexicon *lex_create() { return static_cast<lexicon *>(heap_alloc(sizeof(lexicon))); }

void lex_free(lexicon *lex) {
  if (lex == nullptr)
    return;
  heap_free(const_cast<unsigned char *>(lex->data));
  heap_free(lex);
}

int lex_find_entry(const lexicon *lex, const char *key) {
  if (!has_blob(lex) || key == nullptr || key[0] == '\0')
    return -1;
  const unsigned char *data = lex->data;
  int low = 0;
  int high = lex->num_bytes;
  DecodedKey k;
  while (low < high) {
    int mid = low + (high - low) / 2;
    // The entry start nearest to mid.
    int i = 0;
    int start = -1;
    for (; mid - i > low && mid + i < high; i++) {
      if (data[mid + i - 1] == kLexPhonesEnd) {
        start = mid + i;
        break;
      }
      if (data[mid - i - 1] == kLexPhonesEnd) {
        start = mid - i;
        break;
      }
    }
    if (start < 0)
      start = mid - i;

    int c;
    if (start == 0) {
      c = -1; // the leading 0 is no entry: below every word
    } else {
      decode_key(lex, start, k);
      c = compare_word(k, key + 1);
    }
    if (c == 0)
      return resolve_pos(lex, start, key);
    if (c > 0) {
      high = start;
      continue;
    }
    int j = start + 1;
    while (j < high && data[j] != kLexPhonesEnd)
      j++;
    if (j >= high)
      return -1;
    low = j + 1;
  }
  return -1;
}

val *lex_addenda_phones(const char *const *entry) {
  val *list = nullptr;
  int n = 1;
  while (entry[n] != nullptr)
    n++;
  for (n--; n >= 1; n--)
    list = tval_pair(tval_from_string(entry[n]), list);
  return list;
}

val *lex_lookup(const lexicon *lex, const char *word, const char *pos) {
  if (lex == nullptr || word == nullptr)
    return nullptr;
  std::string key = make_key(word, pos);
  if (const char *const *entry = find_addenda(lex, key, true))
    return lex_addenda_phones(entry);
  int at = lex_find_entry(lex, key.c_str());
  if (at >= 0)
    return entry_phones(lex, at);
  if (lex->lts_rule_set != nullptr)
    return lts_apply_rules(word, "", lex->lts_rule_set);
  return nullptr;
}

int lex_has_word(const lexicon *lex, const char *word, const char *pos) {
  if (lex == nullptr || word == nullptr)
    return 0;
  std::string key = make_key(word, pos);
  if (find_addenda(lex, key, false) != nullptr)
    return 1;
  int at = lex_find_entry(lex, key.c_str());
  if (at < 0)
    return 0;
  DecodedKey k;
  decode_key(lex, at, k);
  return k.text[0] == key[0] ? 1 : 0;
}

int lex_all_pos(lexicon *lex, const char *word, char *out, int out_size) {
  if (lex == nullptr || word == nullptr)
    return 0;
  int count = 0;
  auto add = [&](char c) {
    if (out != nullptr && count < out_size)
      out[count] = c;
    count++;
  };
  if (lex->addenda != nullptr) {
    for (int i = 0; lex->addenda[i] != nullptr; i++) {
      const char *k = lex->addenda[i][0];
      if (k != nullptr && k[0] != '\0' && std::strcmp(k + 1, word) == 0)
        add(k[0]);
    }
  }
  std::string key = make_key(word, nullptr);
  int at = lex_find_entry(lex, key.c_str());
  if (at < 0)
    return count;
  DecodedKey k;
  int first = at;
  for (int p = previous_entry(lex, at); p >= 0; p = previous_entry(lex, p)) {
    decode_key(lex, p, k);
    if (compare_word(k, word) != 0)
      break;
    first = p;
  }
  for (int p = first; p >= 0; p = next_entry(lex, p)) {
    decode_key(lex, p, k);
    if (compare_word(k, word) != 0)
      break;
    add(k.text[0]);
  }
  return count;
}

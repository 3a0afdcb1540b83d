// Phone sets and phone-list operations.
#include "tavro/core/phoneset.h"

#include <cstring>
#include <string>

#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/tokenstream.h"
#include "tavro/core/utterance.h"

#include "core_internal.h"
#include "phoneset_internal.h"

namespace {

// Text of the list cell's head. Null for a null cell or a null head.
const char *element_text(const val *pos) {
  if (pos == nullptr || tval_head(pos) == nullptr)
    return nullptr;
  return tval_to_string(tval_head(pos));
}

bool is_stress_digit(char c) { return c >= '0' && c <= '3'; }

// The phone an element names: at most kPhoneNameChars characters of it
// (the buffer has room for the terminator), then a final stress digit
// dropped. Empty for "-" and an empty position.
struct PhoneName {
  // A fixed buffer returned by value, so callers never own or free a phone name.
  char text[kPhoneNameChars + 1];
};

// Example: "aa1" gives "aa". A name longer than kPhoneNameChars is cut first, so the digit test
// sees the last kept character.
PhoneName phone_name(const val *pos) {
  PhoneName n{};
  const char *e = element_text(pos);
  if (e == nullptr || std::strcmp(e, "-") == 0)
    return n;
  std::size_t len = strnlen(e, kPhoneNameChars);
  std::memcpy(n.text, e, len);
  if (len > 0 && is_stress_digit(n.text[len - 1]))
    n.text[len - 1] = '\0';
  return n;
}

// phlist_feature gives "" for boundaries and missing cells, so those never equal a non-empty
// value.
bool feature_is(const phoneset *ps, const val *pos, const char *feature, const char *value) {
  return std::strcmp(phlist_feature(ps, pos, feature), value) == 0;
}

bool first_char_in(const char *text, const char *set) {
  return text[0] != '\0' && std::strchr(set, text[0]) != nullptr;
}

// Replaces the element at pos by a new string value; the old one is freed
// unless someone else still holds it.
void replace_element(val *pos, const std::string &text) {
  // The old head is read before the new one is set, so it can still be freed afterwards.
  val *old = tval_head(pos);
  tval_set_head(pos, tval_from_string(text.c_str()));
  if (old != nullptr && (tval_is_pair(old) || old->atom.ref_count == 0))
    tval_release(old);
}

} // namespace

phoneset *phoneset_create() { return static_cast<phoneset *>(heap_alloc(sizeof(phoneset))); }

void phoneset_free(phoneset *ps) { heap_free(ps); }

phoneset *utt_phoneset(const item *i) {
  const utterance *u = itm_utterance(i);
  return tval_as_phoneset(u == nullptr ? nullptr : utt_feat(u, "phoneset"));
}

// A sorted set is searched by binary search through find_sorted_name, any other linearly. -1 means
// not found or no phone table.
int phoneset_find_phone(const phoneset *ps, const char *name) {
  if (ps == nullptr || name == nullptr || ps->phone_names == nullptr)
    return -1;
  if (ps->sorted)
    return find_sorted_name(ps->num_phones, name, [ps](int i) { return ps->phone_names[i]; });
  for (int i = 0; i < ps->num_phones; i++) {
    if (std::strcmp(name, ps->phone_names[i]) == 0)
      return i;
  }
  return -1;
}

int phoneset_feature_index(const phoneset *ps, const char *feature) {
  if (ps == nullptr || feature == nullptr || ps->feature_names == nullptr)
    return -1;
  for (int i = 0; ps->feature_names[i] != nullptr; i++) {
    if (std::strcmp(ps->feature_names[i], feature) == 0)
      return i;
  }
  return -1;
}

// feature_rows[p][f] indexes the shared feature_values table. An unknown phone or feature yields
// tval_small_string(0).
val *phoneset_feature(const phoneset *ps, const char *phone, const char *feature) {
  int p = phoneset_find_phone(ps, phone);
  int f = phoneset_feature_index(ps, feature);
  if (p < 0 || f < 0)
    return tval_small_string(0);
  return ps->feature_values[ps->feature_rows[p][f]];
}

const char *phoneset_feature_string(const phoneset *ps, const char *phone, const char *feature) {
  return tval_to_string(phoneset_feature(ps, phone, feature));
}

const char *phlist_feature(const phoneset *ps, const val *pos, const char *feature) {
  const char *e = element_text(pos);
  if (e == nullptr || std::strcmp(e, "-") == 0)
    return "";
  return phoneset_feature_string(ps, phone_name(pos).text, feature);
}

// Besides vc "+", a name starting with l, m or n whose second character is 'x' counts as a vowel:
// "nx" does, "n" does not. text[1] is zeroed when the name is short.
int phlist_is_vowel(const phoneset *ps, const val *pos) {
  PhoneName n = phone_name(pos);
  if (n.text[0] == '\0')
    return 0;
  if (feature_is(ps, pos, "vc", "+"))
    return 1;
  return std::strchr("lmn", n.text[0]) != nullptr && n.text[1] == 'x' ? 1 : 0;
}

// Checks only the feature, so "lx" and similar names never receive stress from
// phlist_set_syl_stress.
int phlist_has_vowel_value(const phoneset *ps, const val *pos) {
  return feature_is(ps, pos, "vc", "+") ? 1 : 0;
}

// Compares the raw element, stress digit included, against the silence name.
int phlist_is_silence(const phoneset *ps, const val *pos) {
  const char *e = element_text(pos);
  return e != nullptr && ps != nullptr && ps->silence != nullptr && std::strcmp(e, ps->silence) == 0 ? 1 : 0;
}

int phlist_is_glide(const phoneset *ps, const val *pos) { return feature_is(ps, pos, "ctype", "g") ? 1 : 0; }
int phlist_is_nasal(const phoneset *ps, const val *pos) { return feature_is(ps, pos, "ctype", "n") ? 1 : 0; }
int phlist_is_fricative(const phoneset *ps, const val *pos) {
  return feature_is(ps, pos, "ctype", "f") ? 1 : 0;
}
int phlist_is_plosive(const phoneset *ps, const val *pos) {
  return feature_is(ps, pos, "ctype", "p") ? 1 : 0;
}
int phlist_is_rhotic(const phoneset *ps, const val *pos) { return feature_is(ps, pos, "ctype", "r") ? 1 : 0; }

// 1 when a vowel appears from pos onward before the next "-" or the end of the list.
int phlist_syl_has_vowel(const phoneset *ps, const val *pos) {
  for (const val *p = pos; p != nullptr; p = tval_tail(p)) {
    const char *e = element_text(p);
    if (e != nullptr && std::strcmp(e, "-") == 0)
      return 0;
    if (phlist_is_vowel(ps, p))
      return 1;
  }
  return 0;
}

// Returns the new "-" cell so the caller can continue after it.
val *phlist_insert_boundary(val *pos) {
  val *boundary = tval_pair(tval_from_string("-"), tval_tail(pos));
  tval_set_tail(pos, boundary);
  return boundary;
}

// "a" with digit 1 becomes "a1". A digit of 0 or less changes nothing.
void phlist_add_stress(val *pos, int digit) {
  if (digit <= 0 || element_text(pos) == nullptr)
    return;
  replace_element(pos, std::string(element_text(pos)) + std::to_string(digit));
}

// Removes one trailing digit 0 to 3. The element is replaced even when nothing was stripped.
void phlist_strip_stress(val *pos) {
  const char *e = element_text(pos);
  if (e == nullptr)
    return;
  std::string text = e;
  if (!text.empty() && is_stress_digit(text.back()))
    text.pop_back();
  replace_element(pos, text);
}

// Counts runs of non-boundary elements: "k a - t" gives 2. Leading, trailing or doubled boundaries
// add nothing, and an empty list gives 0.
int phlist_count_syllables(const val *list) {
  int count = 0;
  bool in_run = false;
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    const char *e = element_text(p);
    bool boundary = e != nullptr && std::strcmp(e, "-") == 0;
    if (!boundary && !in_run)
      count++;
    in_run = !boundary;
  }
  return count;
}

int phlist_has_stress(const val *list) {
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    const char *e = element_text(p);
    if (e != nullptr && e[0] != '\0' && is_stress_digit(e[std::strlen(e) - 1]))
      return 1;
  }
  return 0;
}

// syllable is zero-based, counted by boundaries. Every element with vc "+" in that syllable gets
// the digit.
void phlist_set_syl_stress(const phoneset *ps, val *list, int syllable, int digit) {
  if (digit <= 0)
    return;
  int current = 0;
  for (val *p = list; p != nullptr; p = tval_tail(p)) {
    const char *e = element_text(p);
    if (e != nullptr && std::strcmp(e, "-") == 0) {
      current++;
      continue;
    }
    if (current == syllable && phlist_has_vowel_value(ps, p))
      phlist_add_stress(p, digit);
  }
}

// Scale: 5 for vowel or silence, 4 for ctype starting g, r or l, 3 for nasal, 2 for voiced ctype
// starting f, a or p, 1 otherwise. A null cell scores 1.
int phlist_sonority(const phoneset *ps, const val *pos) {
  if (phlist_is_vowel(ps, pos) || phlist_is_silence(ps, pos))
    return 5;
  const char *ctype = phlist_feature(ps, pos, "ctype");
  if (first_char_in(ctype, "grl"))
    return 4;
  if (std::strcmp(ctype, "n") == 0)
    return 3;
  if (feature_is(ps, pos, "cvox", "+") && first_char_in(ctype, "fap"))
    return 2;
  return 1;
}

int phlist_rising_sonority(const phoneset *ps, const val *pos) {
  const val *next = pos == nullptr ? nullptr : tval_tail(pos);
  const val *after = next == nullptr ? nullptr : tval_tail(next);
  int a = phlist_sonority(ps, pos);
  int b = phlist_sonority(ps, next);
  int c = phlist_sonority(ps, after);
  // 1 when sonority does not fall across pos and the next two cells. A missing cell counts as 1.
  return a <= b && b <= c ? 1 : 0;
}

// Example: "a k a". At "a" the test sees 5, 1, 5 and does not split. At "k" the next cell is a
// vowel and a vowel was seen, so the result is "a k - a". A silence always gets a boundary before
// it.
val *phlist_syllabify(const phoneset *ps, val *list, phlist_boundary_fn test) {
  if (test == nullptr)
    test = phlist_rising_sonority;
  bool vowel_seen = false;
  val *p = list;
  while (p != nullptr && tval_tail(p) != nullptr) {
    const char *e = element_text(p);
    if (e != nullptr && std::strcmp(e, "-") == 0)
      vowel_seen = false;
    else if (phlist_is_vowel(ps, p))
      vowel_seen = true;

    val *next = tval_tail(p);
    bool split = false;
    if (phlist_is_silence(ps, next)) {
      split = true;
    } else if (phlist_syl_has_vowel(ps, next) && vowel_seen) {
      split = phlist_is_vowel(ps, next) || (tval_tail(next) != nullptr && test(ps, p) != 0);
    }
    if (!split) {
      p = next;
      continue;
    }
    // Resumes after the inserted boundary with a fresh syllable.
    p = tval_tail(phlist_insert_boundary(p));
    vowel_seen = false;
  }
  return list;
}

// Splits on spaces and "|", with "-" as its own token. Tokens are built reversed, then reversed
// back into text order. Empty tokens are skipped.
val *phones_split_list(const char *text) {
  TokenStream *ts = tstream_open_string(text);
  ts->whitespace_chars = " |";
  ts->single_char_symbols = "-";
  ts->prepunctuation_chars = "";
  ts->postpunctuation_chars = "";
  val *reversed = nullptr;
  while (!tstream_at_end(ts)) {
    const char *token = tstream_next_token(ts);
    if (token[0] != '\0')
      reversed = tval_pair(tval_from_string(token), reversed);
  }
  tstream_close(ts);
  return tval_list_reverse(reversed);
}

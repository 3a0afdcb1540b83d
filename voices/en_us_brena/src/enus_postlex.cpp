// Post-lexical rules (connected-speech changes across word boundaries, the
// r this voice's units carry after "er") and the end tone of every phrase.
#include <cstring>

#include "enus.h"
#include "tavro/core/featpath.h"

namespace {

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool named(const item *i, const char *name) {
  if (i == nullptr)
    return false;
  val *v = itm_feat(i, "name");
  return v != nullptr && tval_type(v) == VAL_STRING && is(tval_as_string(v), name);
}

// The first item of a relation; null when the utterance has none of that
// name (the rules then have nothing to work on).
item *head_of(const utterance *u, const char *relation) {
  return utt_relation_has(u, relation) ? rel_head(utt_relation_get(u, relation)) : nullptr;
}

// The word (in "SylStructure") of a segment, or null.
item *word_of_segment(const item *segment) {
  return itm_parent(itm_parent(itm_in_relation(segment, "SylStructure")));
}

// A pronunciation given explicitly, on the word or on its token (phoneme
// markup, lexicon phonemes and X-SAMPA input put it on the token), is left
// alone.
bool explicit_phones(const item *word) {
  if (word == nullptr)
    return false;
  if (itm_has_feature(word, "phones"))
    return true;
  const item *token = path_item(word, "R:Token.parent");
  return token != nullptr && (itm_has_feature(token, "phones") || itm_has_feature(token, "xsampa"));
}

// Removes a segment from "Segment" and "SylStructure".
void delete_segment(item *segment) {
  item *in_structure = itm_in_relation(segment, "SylStructure");
  item *in_segment = itm_in_relation(segment, "Segment");
  if (in_structure != nullptr)
    itm_unlink_free(in_structure);
  if (in_segment != nullptr)
    itm_unlink_free(in_segment);
}

// "the" before a vowel is "dh iy".
void the_before_vowel(utterance *u) {
  for (item *s = head_of(u, "Segment"); s != nullptr; s = itm_next(s)) {
    if (named(s, "ax") && is(path_string(s, "R:SylStructure.parent.parent.name"), "the") &&
        is(path_string(s, "n.ph_vc"), "+"))
      itm_put_string(s, "name", "iy");
  }
}

// A word-final t or d before t, and a final r before r, are not spoken.
void drop_final_consonants(utterance *u) {
  item *w = head_of(u, "SylStructure");
  while (w != nullptr) {
    item *next_word = itm_next(w);
    item *last = itm_last_child(itm_last_child(w));
    if (last != nullptr && !explicit_phones(w)) {
      const char *next = path_string(last, "R:Segment.n.name");
      if (((named(last, "t") || named(last, "d")) && is(next, "t")) || (named(last, "r") && is(next, "r")))
        delete_segment(last);
    }
    w = next_word;
  }
}

// The t of a word-final k-t-s or p-t-s (facts, accepts) is not spoken.
void drop_t_in_final_cluster(utterance *u) {
  item *s = head_of(u, "Segment");
  while (s != nullptr) {
    item *next = itm_next(s);
    item *t = itm_in_relation(s, "SylStructure");
    if (named(s, "t") && t != nullptr && !explicit_phones(word_of_segment(s))) {
      item *before = itm_prev(t);
      item *after = itm_next(t);
      bool last_syllable = itm_next(itm_parent(t)) == nullptr;
      if (before != nullptr && (named(before, "k") || named(before, "p")) && after != nullptr &&
          named(after, "s") && itm_next(after) == nullptr && last_syllable)
        delete_segment(s);
    }
    s = next;
  }
}

// The voice's "er" units end in an r: an "r" follows every "er" that has
// none after it.
void r_after_er(utterance *u) {
  for (item *s = head_of(u, "Segment"); s != nullptr; s = itm_next(s)) {
    if (!named(s, "er") || named(itm_next(s), "r"))
      continue;
    item *r = itm_insert_after(s, nullptr);
    itm_put_string(r, "name", "r");
    if (item *in_structure = itm_in_relation(s, "SylStructure"))
      itm_insert_after(in_structure, r);
  }
}

// Static end tones.
#define ENUS_TEXT(t)                                                                                         \
  {                                                                                                          \
    .atom = { VAL_STRING, -1, {.ptr = const_cast<char *>(t)} }                                               \
  }
val g_high = ENUS_TEXT("H");
val g_low = ENUS_TEXT("L");
val g_low_star = ENUS_TEXT("L*");
#undef ENUS_TEXT

// A one-word phrase whose word is w.
bool single_word(const item *phrase, const char *w) {
  return is(path_string(phrase, "phrase_num_words"), "1") && is(path_string(phrase, "daughter.name"), w);
}

// The end tone of a phrase, or null for none.
val *end_tone(item *p) {
  const char *token_tone = path_string(p, "daughtern.R:Token.parent.endtone");
  if (is(token_tone, "H"))
    return &g_high;
  if (is(token_tone, "L"))
    return &g_low;
  if (named(p, "BB")) {
    if (enus_phrase_final_punc(p) != '?')
      return &g_low;
    if (enus_is_or_question(p))
      return &g_low;
    bool one_word = is(path_string(p, "phrase_num_words"), "1");
    if (!enus_is_wh_question(p))
      return single_word(p, "please") ? &g_low : &g_high;
    if (one_word && is(path_string(p, "daughter.gpos"), "content"))
      return single_word(p, "please") ? &g_low : &g_high;
    return &g_low;
  }
  if (named(p, "B"))
    return enus_is_or_question(p) && !enus_is_wh_question(p) ? &g_high : &g_low_star;
  return nullptr;
}

} // namespace

utterance *enus_postlex(utterance *u) {
  the_before_vowel(u);
  drop_final_consonants(u);
  drop_t_in_final_cluster(u);
  r_after_er(u);
  return u;
}

item *enus_sentence_first_phrase(item *phrase) {
  item *q = phrase;
  while (q != nullptr && itm_prev(q) != nullptr && !named(itm_prev(q), "BB"))
    q = itm_prev(q);
  return q;
}

item *enus_sentence_last_phrase(item *phrase) {
  item *q = phrase;
  while (q != nullptr && !named(q, "BB"))
    q = itm_next(q);
  return q;
}

char enus_phrase_final_punc(item *phrase) {
  const char *punc = path_string(phrase, "daughtern.R:Token.parent.punc");
  std::size_t n = std::strlen(punc);
  return n > 0 ? punc[n - 1] : '\0';
}

int enus_is_wh_question(item *phrase) {
  item *last = enus_sentence_last_phrase(phrase);
  for (item *q = enus_sentence_first_phrase(phrase); q != nullptr; q = itm_next(q)) {
    if (is(path_string(q, "daughter.gpos"), "wp"))
      return 1;
    if (is(path_string(q, "daughter.gpos"), "cc") && is(path_string(q, "daughter.n.gpos"), "wp"))
      return 1;
    if (q == last)
      break;
  }
  return 0;
}

int enus_is_or_question(item *phrase) {
  item *first = enus_sentence_first_phrase(phrase);
  item *last = enus_sentence_last_phrase(phrase);
  if (first == nullptr || last == nullptr || last == first)
    return 0;
  for (item *q = first; q != last; q = itm_next(q)) {
    if (!named(q, "B") || enus_phrase_final_punc(q) != ',')
      return 0;
  }
  return enus_phrase_final_punc(last) == '?' && is(path_string(last, "daughter.name"), "or") ? 1 : 0;
}

utterance *enus_intonation(utterance *u) {
  for (item *p = head_of(u, "Phrase"); p != nullptr; p = itm_next(p)) {
    item *target = path_item(p, "daughtern.R:SylStructure.daughtern");
    if (target == nullptr)
      continue;
    if (val *tone = end_tone(p))
      itm_put_feat(target, "endtone", tone);
  }
  return u;
}

// The voice's feature functions: phones, syllables, words and phrases, as
// the duration tree, the front end's rules and unit selection ask for them.
//
// Every result but segment_duration's is a static value or one held by an
// item or the utterance, so evaluating a feature allocates nothing.
#include <cstring>

#include "enus.h"
#include "tavro/core/featpath.h"

namespace {

// Builds a val literal of string type that points at a string literal. The feature functions can
// then return the address of a fixed value instead of allocating one. The cast only drops const so
// the pointer fits the union field.
#define ENUS_TEXT(t)                                                                                         \
  {                                                                                                          \
    .atom = { VAL_STRING, -1, {.ptr = const_cast<char *>(t)} }                                               \
  }
// Each call that returns one of these fixed results returns the address of the same object, shared
// by every item and utterance.
val g_zero = ENUS_TEXT("0");
val g_one = ENUS_TEXT("1");
val g_three = ENUS_TEXT("3");
val g_four = ENUS_TEXT("4");
val g_onset = ENUS_TEXT("onset");
val g_coda = ENUS_TEXT("coda");
val g_single = ENUS_TEXT("single");
val g_initial = ENUS_TEXT("initial");
val g_mid = ENUS_TEXT("mid");
val g_final = ENUS_TEXT("final");
val g_empty = ENUS_TEXT("");
#undef ENUS_TEXT

// Negative counts become 0 before the unsigned conversion, so they cannot wrap to a huge value.
val *count_value(int n) { return tval_small_string(static_cast<unsigned>(n < 0 ? 0 : n)); }

// -- Navigation -----------------------------------------------------------------------

item *in_rel(const item *i, const char *relation) { return itm_in_relation(i, relation); }

// A segment's syllable in "SylStructure", or null.
item *syllable_of(const item *segment) { return itm_parent(in_rel(segment, "SylStructure")); }
// A syllable's (or word's) item in "SylStructure".
item *syl_structure(const item *i) { return in_rel(i, "SylStructure"); }

// Every count reads as "19" from 19 on (tval_small_string, tval_small_int),
// so the walks stop there: a phrase of thousands of words costs no more per
// feature than one of twenty.
constexpr int kCountLimit = 19;

// Counts the items before i in its relation, stopping at kCountLimit; for example, the fourth item
// of a list gives 3.
int count_prev(const item *i) {
  int n = 0;
  for (item *p = itm_prev(i); p != nullptr && n < kCountLimit; p = itm_prev(p))
    n++;
  return n;
}

// Counts i's daughters, with the same cap as count_prev.
int count_children(const item *i) {
  int n = 0;
  for (item *d = itm_first_child(i); d != nullptr && n < kCountLimit; d = itm_next(d))
    n++;
  return n;
}

// Looks the segment's phone name up in the utterance's phoneset. A missing or non-string name
// reads as "0", so the callers' strcmp has a string to compare.
const char *phone_feature(const item *segment, const char *feature) {
  val *name = itm_feat(segment, "name");
  if (name == nullptr || tval_type(name) != VAL_STRING)
    return "0";
  return phoneset_feature_string(utt_phoneset(segment), tval_as_string(name), feature);
}

// A segment is a vowel only when its "vc" is "+". Anything else, including the "0" of an unnamed
// segment, counts as a consonant and ends no onset or coda walk.
bool is_vowel(const item *segment) { return std::strcmp(phone_feature(segment, "vc"), "+") == 0; }

// A feature counts as set when it is present and is not the string "NONE"; a present non-string
// value always counts as set.
bool feature_not_none(const item *i, const char *name) {
  val *v = itm_feat(i, name);
  return v != nullptr && (tval_type(v) != VAL_STRING || std::strcmp(tval_as_string(v), "NONE") != 0);
}

// Either a pitch accent or an end tone makes the syllable accented.
bool accented(const item *syllable) {
  return feature_not_none(syllable, "accent") || feature_not_none(syllable, "endtone");
}

bool stressed(const item *syllable) { return itm_feat_int(syllable, "stress") > 0; }

// -- Phone features ----------------------------------------------------------------------

val *phone_value(item *i, const char *feature) {
  // Does the same as phone_feature but returns the phoneset's val, with the static "0" for an
  // unnamed segment.
  val *name = itm_feat(i, "name");
  if (name == nullptr || tval_type(name) != VAL_STRING)
    return &g_zero;
  return phoneset_feature(utt_phoneset(i), tval_as_string(name), feature);
}

// Each ph_ function returns one phoneset attribute of the item's phone name.
val *ph_vc(item *i) { return phone_value(i, "vc"); }
val *ph_vlng(item *i) { return phone_value(i, "vlng"); }
val *ph_vheight(item *i) { return phone_value(i, "vheight"); }
val *ph_vfront(item *i) { return phone_value(i, "vfront"); }
val *ph_vrnd(item *i) { return phone_value(i, "vrnd"); }
val *ph_ctype(item *i) { return phone_value(i, "ctype"); }
val *ph_cplace(item *i) { return phone_value(i, "cplace"); }
val *ph_cvox(item *i) { return phone_value(i, "cvox"); }

// -- Segments within their syllable ------------------------------------------------------

// Whether a segment of the coda (from the syllable's end back to its last
// vowel) or of the onset (from its start to its first vowel) has the ctype.
bool coda_has(const item *segment, const char *ctype) {
  // Walks back from the syllable's last segment and stops at the first vowel met. For "k ae t"
  // only "t" is tested; a syllable with no vowel has every segment tested.
  for (item *s = itm_last_child(syllable_of(segment)); s != nullptr && !is_vowel(s); s = itm_prev(s)) {
    if (std::strcmp(phone_feature(s, "ctype"), ctype) == 0)
      return true;
  }
  return false;
}

// Walks forward from the syllable's first segment up to the first vowel; for "s t r ih ng" it
// tests "s", "t" and "r".
bool onset_has(const item *segment, const char *ctype) {
  for (item *s = itm_first_child(syllable_of(segment)); s != nullptr && !is_vowel(s); s = itm_next(s)) {
    if (std::strcmp(phone_feature(s, "ctype"), ctype) == 0)
      return true;
  }
  return false;
}

// Feature flags are the static strings "1" and "0".
val *flag(bool b) { return b ? &g_one : &g_zero; }

// Stops are "s" and glides "r" in these tests, values no phone of the set
// carries; kept as the voice has always asked.
val *seg_coda_fric(item *i) { return flag(coda_has(i, "f")); }
val *seg_onset_fric(item *i) { return flag(onset_has(i, "f")); }
val *seg_coda_stop(item *i) { return flag(coda_has(i, "s")); }
val *seg_onset_stop(item *i) { return flag(onset_has(i, "s")); }
val *seg_coda_nasal(item *i) { return flag(coda_has(i, "n")); }
val *seg_onset_nasal(item *i) { return flag(onset_has(i, "n")); }
// Either an "r" or an "l" phone in the coda gives 1.
val *seg_coda_glide(item *i) { return flag(coda_has(i, "r") || coda_has(i, "l")); }
val *seg_onset_glide(item *i) { return flag(onset_has(i, "r") || onset_has(i, "l")); }

// A segment is "onset" when any vowel follows it in its syllable, otherwise "coda". In "k ae t",
// "k" is onset, while "ae" and "t" are coda, since nothing after the vowel is a vowel.
val *seg_onsetcoda(item *i) {
  for (item *s = itm_next(in_rel(i, "SylStructure")); s != nullptr; s = itm_next(s)) {
    if (is_vowel(s))
      return &g_onset;
  }
  return &g_coda;
}

// The first segment of a syllable gives 0, the second 1.
val *pos_in_syl(item *i) { return count_value(count_prev(in_rel(i, "SylStructure"))); }

// Gives 1 for the last segment of its syllable.
val *syl_final(item *i) { return flag(itm_next(in_rel(i, "SylStructure")) == nullptr); }

// Gives the segment's end minus its predecessor's end in "Segment"; for ends 0.12 and 0.20 it
// gives 0.08. The first segment returns its own "end", as it starts at 0. A missing end on either
// segment gives "0". This is the only result freshly made per call.
val *segment_duration(item *i) {
  item *s = in_rel(i, "Segment");
  if (s == nullptr)
    return &g_zero;
  item *prev = itm_prev(s);
  if (prev == nullptr) {
    val *end = itm_feat(s, "end");
    return end != nullptr ? end : &g_zero;
  }
  if (itm_has_feature(s, "end") && itm_has_feature(prev, "end"))
    return tval_from_float(itm_feat_float(s, "end") - itm_feat_float(prev, "end"));
  return &g_zero;
}

// -- Syllables ------------------------------------------------------------------------------

val *accented_ff(item *i) { return flag(accented(i)); }

// Reads the syllable's neighbours in "SylStructure", that is, within its word. With both
// neighbours it is "mid", with only a next one "initial", with only a previous one "final". With
// neither, or when the syllable is not in that relation, it is "single".
val *position_type(item *i) {
  item *s = syl_structure(i);
  if (s == nullptr)
    return &g_single;
  bool prev = itm_prev(s) != nullptr;
  bool next = itm_next(s) != nullptr;
  if (prev && next)
    return &g_mid;
  if (next)
    return &g_initial;
  if (prev)
    return &g_final;
  return &g_single;
}

// Counts the segments before the first vowel. A syllable without a vowel counts all of its
// segments.
val *syl_onsetsize(item *i) {
  int n = 0;
  for (item *s = itm_first_child(syl_structure(i)); s != nullptr && !is_vowel(s); s = itm_next(s))
    n++;
  return count_value(n);
}

// Counts the segments after the last vowel, walking back from the end.
val *syl_codasize(item *i) {
  int n = 0;
  for (item *s = itm_last_child(syl_structure(i)); s != nullptr && !is_vowel(s); s = itm_prev(s))
    n++;
  return count_value(n);
}

// Returns the first vowel's name as held by the segment, or "0" when the syllable has none.
val *syl_vowel(item *i) {
  for (item *s = itm_first_child(syl_structure(i)); s != nullptr; s = itm_next(s)) {
    if (is_vowel(s)) {
      val *name = itm_feat(s, "name");
      return name != nullptr ? name : &g_zero;
    }
  }
  return &g_zero;
}

// Returns an integer value, not a string as count_value does.
val *syl_num_phones(item *i) {
  return tval_small_int(static_cast<unsigned>(count_children(syl_structure(i))));
}

// Declared ahead because syl_break, which comes first, hands a word-final syllable to word_break.
val *word_break(item *i);

// A syllable followed by another in its word gives 0. The word's last syllable takes the word's
// break, and a syllable with no parent word gives 1.
val *syl_break(item *i) {
  item *s = syl_structure(i);
  if (itm_next(s) != nullptr)
    return &g_zero;
  item *word = itm_parent(s);
  if (word == nullptr)
    return &g_one;
  return word_break(word);
}

val *pos_in_word(item *i) { return count_value(count_prev(syl_structure(i))); }

// The first (last) syllable of the syllable's phrase, in "SylStructure".
item *phrase_first_syllable(const item *syllable) {
  // Goes from the syllable up to its word, across into "Phrase", up to the phrase, to its first
  // word, and back into "SylStructure" for that word's first syllable. The result is null if any
  // step is missing.
  return path_item(syllable, "R:SylStructure.parent.R:Phrase.parent.daughter.R:SylStructure.daughter");
}
item *phrase_last_syllable(const item *syllable) {
  return path_item(syllable, "R:SylStructure.parent.R:Phrase.parent.daughtern.R:SylStructure.daughtern");
}

// Syllables from the one before (after) s in "Syllable" to the bound
// (included) that pass the test; all of them when test is null. The walk
// also ends where the relation does.
template <typename Step>
int count_towards(const item *s, const item *bound, Step step, bool (*test)(const item *)) {
  int n = 0;
  // The bound is compared by contents because it was reached through "SylStructure" while p walks
  // "Syllable". For the third syllable of a phrase, walking back counts the second (1), then the
  // first (2), which is the bound, so the result is 2.
  for (item *p = step(in_rel(s, "Syllable")); p != nullptr && n < kCountLimit; p = step(p)) {
    if (test == nullptr || test(p))
      n++;
    if (itm_same_contents(p, bound))
      break;
  }
  return n;
}

item *prev_step(const item *i) { return itm_prev(i); }
item *next_step(const item *i) { return itm_next(i); }

val *syl_in(item *i) {
  item *first = phrase_first_syllable(i);
  // The phrase's first syllable gives 0 without walking.
  if (first == nullptr || itm_same_contents(first, i))
    return count_value(0);
  return count_value(count_towards(i, first, prev_step, nullptr));
}

val *syl_out(item *i) {
  item *last = phrase_last_syllable(i);
  if (last == nullptr || itm_same_contents(last, i))
    return count_value(0);
  return count_value(count_towards(i, last, next_step, nullptr));
}

bool stressed_test(const item *s) { return stressed(s); }
bool accented_test(const item *s) { return accented(s); }

// Counts the stressed syllables between the phrase start and this one, the first syllable
// included.
val *ssyl_in(item *i) {
  item *first = phrase_first_syllable(i);
  if (first == nullptr || itm_same_contents(first, i))
    return &g_zero;
  return count_value(count_towards(i, first, prev_step, stressed_test));
}

val *ssyl_out(item *i) {
  item *last = phrase_last_syllable(i);
  if (last == nullptr || itm_same_contents(last, i))
    return &g_zero;
  return count_value(count_towards(i, last, next_step, stressed_test));
}

val *asyl_in(item *i) {
  item *first = phrase_first_syllable(i);
  if (first == nullptr || itm_same_contents(first, i))
    return &g_zero;
  return count_value(count_towards(i, first, prev_step, accented_test));
}

val *asyl_out(item *i) {
  item *last = phrase_last_syllable(i);
  if (last == nullptr || itm_same_contents(last, i))
    return &g_zero;
  return count_value(count_towards(i, last, next_step, accented_test));
}

// Syllables strictly between s and the nearest accented one in the step's
// direction; all syllables that way when there is none.
template <typename Step> int to_accent(const item *s, Step step) {
  // If the next syllable is accented this gives 0; two unaccented ones and then an accented one
  // give 2. The walk runs through "Syllable" across phrase boundaries.
  int n = 0;
  for (item *p = step(in_rel(s, "Syllable")); p != nullptr && n < kCountLimit; p = step(p)) {
    if (accented(p))
      return n;
    n++;
  }
  return n;
}

val *last_accent(item *i) { return count_value(to_accent(i, prev_step)); }
val *next_accent(item *i) { return count_value(to_accent(i, next_step)); }

// Distance to the nearest stressed syllable in the step's direction (1 for
// a neighbour), 0 when there is none.
template <typename Step> int to_stress(const item *s, Step step) {
  // Starts at 1 so that a stressed neighbour gives 1; a stressed syllable two away gives 2. This
  // walk has no cap and runs to the relation's end.
  int n = 1;
  for (item *p = step(in_rel(s, "Syllable")); p != nullptr; p = step(p), n++) {
    if (stressed(p))
      return n;
  }
  return 0;
}

val *ssyl_from(item *i) { return count_value(to_stress(i, prev_step)); }
val *ssyl_to(item *i) { return count_value(to_stress(i, next_step)); }

// Counts the phrases before the syllable's phrase, so a syllable of the first phrase gives 0.
val *sub_phrases(item *i) {
  item *phrase = path_item(i, "R:SylStructure.parent.R:Phrase.parent");
  if (phrase == nullptr)
    return count_value(0);
  return count_value(count_prev(phrase));
}

// -- Words ------------------------------------------------------------------------------------

val *word_num_syls(item *i) {
  return tval_small_int(static_cast<unsigned>(count_children(syl_structure(i))));
}

// Only the last word of a token carries the token's "punc"; the token's other words give the empty
// string.
val *word_punc(item *i) {
  item *w = in_rel(i, "Token");
  if (w == nullptr || itm_next(w) != nullptr)
    return &g_empty;
  return itm_feat(itm_parent(w), "punc");
}

// A word followed by another in its phrase, or not in "Phrase", gives 1. The phrase's last word
// gives 4 for a phrase named "BB", 3 for "B", and 1 otherwise.
val *word_break(item *i) {
  item *w = in_rel(i, "Phrase");
  if (w == nullptr || itm_next(w) != nullptr)
    return &g_one;
  item *phrase = itm_parent(w);
  val *name = itm_feat(phrase, "name");
  if (name != nullptr && tval_type(name) == VAL_STRING) {
    if (std::strcmp(tval_as_string(name), "BB") == 0)
      return &g_four;
    if (std::strcmp(tval_as_string(name), "B") == 0)
      return &g_three;
  }
  return &g_one;
}

val *pos_in_phrase(item *i) { return count_value(count_prev(in_rel(i, "Phrase"))); }

// The position among the words of its phrase, as for pos_in_phrase.
val *pos_in_utt(item *i) { return pos_in_phrase(i); }

// -- Phrases ----------------------------------------------------------------------------------

val *phrase_num_words(item *i) { return count_value(count_children(in_rel(i, "Phrase"))); }

// Sums the syllables of each word, checking the cap before each word only. Words of 10 and 10
// syllables give 20 and stop there; count_value shows it as "19".
val *phrase_num_syls(item *i) {
  int n = 0;
  for (item *w = itm_first_child(in_rel(i, "Phrase")); w != nullptr && n < kCountLimit; w = itm_next(w))
    n += count_children(syl_structure(w));
  return count_value(n);
}

// Counts from the head of the whole "Phrase" relation, not from the item's own phrase.
val *num_phrases(item *i) {
  item *p = in_rel(i, "Phrase");
  int n = 0;
  for (item *q = p != nullptr ? rel_head(p->rel) : nullptr; q != nullptr && n < kCountLimit; q = itm_next(q))
    n++;
  return count_value(n);
}

// Reads the utterance's "language_code" feature; "0" when there is no utterance or no such
// feature.
val *language_code(item *i) {
  utterance *u = itm_utterance(i);
  val *v = u != nullptr ? feats_get(u->feats, "language_code") : nullptr;
  return v != nullptr ? v : &g_zero;
}

struct Entry {
  const char *name;
  ffunc f;
};

// Maps each registered feature name to its function; "accented" maps to accented_ff.
const Entry kFunctions[] = {
    {"ph_vc", ph_vc},
    {"ph_vlng", ph_vlng},
    {"ph_vheight", ph_vheight},
    {"ph_vfront", ph_vfront},
    {"ph_vrnd", ph_vrnd},
    {"ph_ctype", ph_ctype},
    {"ph_cplace", ph_cplace},
    {"ph_cvox", ph_cvox},
    {"word_num_syls", word_num_syls},
    {"word_break", word_break},
    {"word_punc", word_punc},
    {"ssyl_in", ssyl_in},
    {"ssyl_out", ssyl_out},
    {"syl_in", syl_in},
    {"syl_out", syl_out},
    {"syl_break", syl_break},
    {"syl_onsetsize", syl_onsetsize},
    {"syl_codasize", syl_codasize},
    {"accented", accented_ff},
    {"asyl_in", asyl_in},
    {"asyl_out", asyl_out},
    {"seg_coda_fric", seg_coda_fric},
    {"seg_onset_fric", seg_onset_fric},
    {"seg_coda_stop", seg_coda_stop},
    {"seg_onset_stop", seg_onset_stop},
    {"seg_coda_nasal", seg_coda_nasal},
    {"seg_onset_nasal", seg_onset_nasal},
    {"seg_coda_glide", seg_coda_glide},
    {"seg_onset_glide", seg_onset_glide},
    {"seg_onsetcoda", seg_onsetcoda},
    {"pos_in_syl", pos_in_syl},
    {"position_type", position_type},
    {"sub_phrases", sub_phrases},
    {"last_accent", last_accent},
    {"next_accent", next_accent},
    {"syl_final", syl_final},
    {"syl_vowel", syl_vowel},
    {"segment_duration", segment_duration},
    {"syl_num_phones", syl_num_phones},
    {"phrase_num_words", phrase_num_words},
    {"phrase_num_syls", phrase_num_syls},
    {"num_phrases", num_phrases},
    {"pos_in_word", pos_in_word},
    {"pos_in_phrase", pos_in_phrase},
    {"pos_in_utt", pos_in_utt},
    {"ssyl_from", ssyl_from},
    {"ssyl_to", ssyl_to},
    {"language_code", language_code},
};
// Pins the table to 48 entries, so adding or dropping one also means changing this count.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == 48);

} // namespace

// Registers every entry of kFunctions under its name in the given feature set.
void enus_register_ffunctions(features *ffuncs) {
  for (const Entry &e : kFunctions)
    feats_set_ffunc(ffuncs, e.name, e.f);
}

// Phone sets (the phones of a voice and their phonetic features) and the
// operations on phone lists: lists of string values in which "-" marks a
// syllable boundary and a phone name may end in a stress digit "0" to "3".
#pragma once

#include <cstdint>

#include "tavro/core/val.h"

struct item;

// Usually static data of a voice; the value type "phoneset" does not own it.
struct phoneset {
  const char *name;
  const char *const *feature_names; // null-ended
  val *const *feature_values;       // string values the rows index
  const char *const *phone_names;   // num_phones names
  const char *silence;              // the pause phone
  std::int32_t num_phones;
  const std::int32_t *const *feature_rows; // per phone, one value index per feature name
  std::int32_t sorted;                     // 1: phone names in byte order (bisection)
};

// In phone-list operations a phone is named by at most this many characters
// of its element (after which a final stress digit is dropped).
constexpr int kPhoneNameChars = 8;

// The phone set of the item's utterance (its feature "phoneset"); absent or
// of another type writes the access message and ends the process.
phoneset *utt_phoneset(const item *i);

// Index of the phone, or -1: bisection over byte order when the set is
// sorted, a linear scan otherwise.
int phoneset_find_phone(const phoneset *ps, const char *name);
// Index of a feature name, or -1.
int phoneset_feature_index(const phoneset *ps, const char *feature);
// The feature's string value for the phone; the static "0" for an unknown
// phone or feature.
val *phoneset_feature(const phoneset *ps, const char *phone, const char *feature);
const char *phoneset_feature_string(const phoneset *ps, const char *phone, const char *feature);

// -- Phone lists ---------------------------------------------------------------
// A position is a pair of the list whose head is the element; null or a null
// head is an empty position.

// The feature of the phone at pos ("" for "-" and an empty position).
const char *phlist_feature(const phoneset *ps, const val *pos, const char *feature);
// "vc" is "+", or a syllabic consonant ("l", "m" or "n" followed by "x").
int phlist_is_vowel(const phoneset *ps, const val *pos);
// "vc" is "+" (no syllabic rule).
int phlist_has_vowel_value(const phoneset *ps, const val *pos);
// The element equals the set's silence phone.
int phlist_is_silence(const phoneset *ps, const val *pos);
// A vowel from pos up to the next "-" or the end.
int phlist_syl_has_vowel(const phoneset *ps, const val *pos);
// Inserts a new "-" right after pos; returns its pair.
val *phlist_insert_boundary(val *pos);
// Appends the digit to the element when it is above 0.
void phlist_add_stress(val *pos, int digit);
// Maximal runs of elements other than "-".
int phlist_count_syllables(const val *list);
// 5 vowel or silence, 4 "ctype" starting with "g", "r" or "l", 3 "ctype" "n",
// 2 voiced ("cvox" "+") with "ctype" starting with "f", "a" or "p", else 1.
int phlist_sonority(const phoneset *ps, const val *pos);
// sonority(pos) <= sonority(next) <= sonority(the one after).
int phlist_rising_sonority(const phoneset *ps, const val *pos);

// The boundary test of syllabification: non-zero puts a boundary after pos.
using phlist_boundary_fn = int (*)(const phoneset *ps, const val *pos);

// Inserts syllable boundaries into list in place and returns it: before
// every silence phone, and after a phone of a syllable that has its vowel
// when a vowel follows and (for a consonant successor) test says so; the
// test defaults to phlist_rising_sonority.
val *phlist_syllabify(const phoneset *ps, val *list, phlist_boundary_fn test);

// The phone string split into a new list of string values: blanks and "|"
// separate phones, "-" is an element of its own.
val *phones_split_list(const char *text);

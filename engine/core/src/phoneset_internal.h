// What only the phone set's tests use.
#pragma once

#include "tavro/core/phoneset.h"

// A zero-filled record, and its release (the tables are not freed; null is
// ignored).
phoneset *phoneset_create();
void phoneset_free(phoneset *ps);

// "ctype" is "g", "n", "f", "p", "r" respectively.
int phlist_is_glide(const phoneset *ps, const val *pos);
int phlist_is_nasal(const phoneset *ps, const val *pos);
int phlist_is_fricative(const phoneset *ps, const val *pos);
int phlist_is_plosive(const phoneset *ps, const val *pos);
int phlist_is_rhotic(const phoneset *ps, const val *pos);

// Removes a final "0" to "3" from the element.
void phlist_strip_stress(val *pos);

// 1 when an element ends in "0" to "3".
int phlist_has_stress(const val *list);

// Appends the digit (when above 0) to every "vc" "+" element of syllable
// number syllable (0 first; each "-" starts the next).
void phlist_set_syl_stress(const phoneset *ps, val *list, int syllable, int digit);

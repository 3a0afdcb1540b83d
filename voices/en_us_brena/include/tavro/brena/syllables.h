// Syllable boundaries of the US English voice "Brena", for tools that must
// place them where the voice does (the voice build's lexicon). They work on
// any list of the voice's phones (string values; "-" is a boundary, a vowel
// may end in a stress digit) and need no utterance, lexicon or phone set.
#pragma once

#include "tavro/core/val.h"

// True when the phone name is syllabic: a vowel (first letter one of "aeiou")
// or a syllabic consonant "lx", "mx", "nx".
bool enus_is_syllabic(const char *phone);

// 1 when a syllable boundary belongs after the phone at pos (a pair of a
// phone list), 0 when not, -1 for an empty list. Phones missing after pos
// read as empty names.
int enus_split_here(const val *pos);

// Inserts "-" boundaries into the phone list in place; returns it.
// Existing "-" elements stay.
val *enus_syl_boundaries(val *phones);

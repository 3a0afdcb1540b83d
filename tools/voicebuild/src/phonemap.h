// Stage 1 of the voice build: the dictionary's phones in the voice's phone
// set "x-tavro-us".
//
// Rules, applied left to right over one pronunciation:
// - Stress: a vowel with stress 1 or 2 keeps the digit ("eh1"); an
//   unstressed vowel (stress 0) carries none ("eh"). AH0 is "ax".
// - "er": ER keeps its own phone with the stress rule above ("er1", "er");
//   an unstressed ER is not split into "ax r".
// - r-coloured vowels: EH, IH or IY, and UH or UW, followed by R that ends
//   the word or stands before a consonant, become "eax", "iax" and "uax" with
//   the vowel's stress, and the R is dropped (there, air, here, tour). Before
//   a vowel the R begins the next syllable and nothing is merged (very).
// - Syllabic consonants: AH0 after a consonant and before L, M or N that
//   ends the word or stands before a consonant becomes one syllabic phone:
//   "lx" after any consonant but R, L, W, Y and HH (table, channel); "nx"
//   after T, D, S, Z, SH, ZH, CH, JH, TH, DH, F or V (button, lesson,
//   action); "mx" after S, Z, TH or DH (prism, rhythm). Elsewhere the schwa
//   stays "ax" (lemon, bottom, barrel).
// - Dark l: an L after a vowel sound (including the r-coloured and "er")
//   and before a consonant is "ll" (help, world). A word-final L stays "l";
//   the clitic rules of the front end darken it when a consonant follows.
// - Y is "j"; every other consonant is its lower-case name.
#pragma once

#include <string>
#include <vector>

namespace voicebuild {

// The phones of one dictionary pronunciation (validated phone names) in the
// voice's phone set, without syllable boundaries.
std::vector<std::string> map_pronunciation(const std::vector<std::string> &dict_phones);

// The phone set's phones that carry a stress digit in the lexicon: vowels,
// "er" and the r-coloured vowels. Syllabic consonants never carry one.
bool is_stress_bearing(const std::string &phone_without_digit);

// The phone without a final stress digit "0" to "3".
std::string strip_stress(const std::string &phone);

} // namespace voicebuild

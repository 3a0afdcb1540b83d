// Word pronunciation of the US English front end: the part-of-speech choice
// for homographs, pronouncing words from "combilex" (clitics, apostrophe
// forms, "'n'" and place-name compounds, spelling) and syllable boundaries.
//
// The hooks themselves (enus_word_to_segments, enus_syl_boundaries,
// enus_xsampa_to_xtavro) are declared in enus.h; this header adds the
// operations behind them.
//
// Phone lists are lists of string values; "-" is a syllable boundary and a
// vowel may end in a stress digit. Every list returned is new and belongs to
// the caller, who releases it.
#pragma once

#include "enus.h"

// -- Homographs ------------------------------------------------------------------

// The part-of-speech character of a word item for its lexicon lookup, from
// its neighbours in the same phrase ("Phrase" relation): one of the static
// texts "0", "1", "n", "v". Reads "name" (required) and the "gpos" feature
// function of the utterance through feature paths; a word outside every
// phrase sees no neighbours.
const char *enus_homograph_pos(item *word);

// -- Pronunciation ---------------------------------------------------------------

// The pronunciation of a word: "combilex", then clitics, apostrophe forms,
// "'n'" compounds and place-name compounds, then letter-to-sound rules, and
// spelling for words without a vowel. pos is a part-of-speech text (its
// first character counts) or null. Null when nothing gives a phone.
val *enus_word_pronunciation(const char *word, const char *pos);
// The list (consumed; may be null) followed by the phones of the clitic
// ("'s", "'d", "'ll", "'ve", "'tve", "n't", "'re") in the form the list's
// last phone calls for.
val *enus_add_clitic(val *list, const char *clitic);
// Words with an apostrophe near the start: 'tis, o'neil, c'mon, d'arcy, y'all.
val *enus_apostrophe_prefix(const char *word, const char *pos);
// The letters' phones ("combilex" letter entries), a "-" between letters.
val *enus_spell_word(const char *word);
// Puts a "-" in front of the list (consumed) when it holds a syllabic phone;
// returns the list.
val *enus_syl_mark(val *list);
// Lowers every primary stress ("1") of the list to secondary ("2") in place;
// returns the list.
val *enus_destress(val *list);

// -- Syllables ------------------------------------------------------------------
// These work on any phone list of the voice's phones and need no utterance,
// lexicon or phone set record, so the voice build can run them alone.

// True when the phone name is syllabic: a vowel (first letter one of "aeiou")
// or a syllabic consonant "lx", "mx", "nx".
bool enus_is_syllabic(const char *phone);
// 1 when a syllable boundary belongs after the phone at pos (a pair of a
// phone list), 0 when not, -1 for an empty list. Phones missing after pos
// read as empty names.
int enus_split_here(const val *pos);

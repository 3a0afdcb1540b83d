// Word pronunciation of the US English front end: the part-of-speech choice
// for homographs, pronouncing words from "combilex" (clitics, apostrophe
// forms, "'n'" and place-name compounds, spelling) and syllable boundaries.
//
// The hooks themselves (enus_word_to_segments, enus_xsampa_to_xtavro, and
// through tavro/brena/syllables.h enus_syl_boundaries) are declared in
// enus.h; this header adds the operations behind them.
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

// Syllables: tavro/brena/syllables.h (enus_is_syllabic, enus_split_here,
// enus_syl_boundaries), the part of the voice that tools may use.

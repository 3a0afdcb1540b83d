// Lookups in the voice's own lexicon, for tools that check the voice build's
// lexicon as the voice reads it. They need the voice's code and data linked
// in (brena_voice).
#pragma once

#include "tavro/core/val.h"

// Fills both "combilex" records. Runs once per process whatever the number
// of calls (registrations on several threads included); the records never
// change afterwards.
void enus_init_lexicon_records();

// pos is a part-of-speech text whose first character is used, or null ("0").

// 1 when "combilex" knows the word under any part of speech.
int enus_lex_has_word(const char *word, const char *pos);
// The word's phone list from "combilex" (addenda, then the blob), or null;
// never letter-to-sound.
val *enus_lex_lookup(const char *word, const char *pos);
// The lexicon's phones, or else the letter-to-sound prediction with
// syllable boundaries (enus_syl_boundaries).
val *enus_word_phones(const char *word, const char *pos);

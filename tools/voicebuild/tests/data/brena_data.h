// The part of the voice's data interface that the lexicon build writes: the
// declarations the generated sources include first, the same as the voice
// library's own header has them, so that the whole-lexicon test compiles
// the very sources the voice takes.
#pragma once

#include "tavro/core/lts.h"

extern const unsigned char brena_combilex_blob[];
extern const int brena_combilex_blob_size;
extern const int brena_combilex_entry_count;
extern const char *const brena_combilex_phones[256];
extern const unsigned char *const brena_combilex_groups[256];
extern const char *const brena_combilex_fragments[256];
extern const char *const *const brena_combilex_addenda[];

extern const LtsRuleSet brena_combilex_lts;

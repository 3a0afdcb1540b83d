// What only the language lexicon cache's tests use.
#pragma once

#include "tavro/sdk/langlex.h"

// Uses of a cached lexicon, or -1 when the cache does not hold it.
std::int64_t lexcache_use_count(LexiconCache *cache, UserLexiconEntry *const *lexicon);

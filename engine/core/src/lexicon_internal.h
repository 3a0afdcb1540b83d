// What only the compiled lexicon's tests use.
#pragma once

#include "tavro/core/lexicon.h"

// A zero-filled record. lex_free releases the blob (a process-heap block
// then) and the record; null is ignored.
lexicon *lex_create();
void lex_free(lexicon *lex);

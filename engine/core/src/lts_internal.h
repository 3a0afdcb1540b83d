// What only the letter-to-sound tests use.
#pragma once

#include "tavro/core/lts.h"

// A zero-filled record, and its release (the tables are not freed; null is
// ignored).
LtsRuleSet *lts_rules_create();
void lts_rules_free(LtsRuleSet *rules);

// The same for a word given as a list of letter texts: each text must equal a
// letter-table entry (from the fourth on) and stands for that entry's first
// character; the first text that matches none ends the word. Without a
// letter table the result is null.
val *lts_apply_letters(const val *letters, const char *feats, const LtsRuleSet *rules);

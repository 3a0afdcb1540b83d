// A small voice for the pipeline's tests and the pipeline tool: a mini phone
// set, a lexicon of a few words, a one-question duration tree with duration
// statistics, "silence" = "pau", X-SAMPA rules both ways and simplified
// feature functions. Not part of the core.
#pragma once

#include "tavro/core/phone_notation.h"
#include "tavro/core/plat.h"
#include "tavro/core/voice_lib.h"

struct utterance;

// A new voice with these features: "name", "phoneset", "vox_lexicon",
// "silence", "tokentowords_func" (the token's name in lower case),
// "duration_func" (the core's duration module), "dur_cart", "dur_stats",
// "xtavro_to_xsampa_rules", "xsampa_to_xtavro_func"; and the feature
// functions "ph_vc", "ph_cvox", "ph_ctype", "pos_in_syl", "syl_num_phones",
// "pos_in_word", "word_num_syls", "syl_in", "syl_out", "ssyl_in",
// "ssyl_out", "ssyl_from", "ssyl_to", "syl_vowel", "phrase_num_words",
// "phrase_num_syls", "num_phrases", "pos_in_utt", "gpos". Freed with
// test_voice_free.
voice *test_voice_create();
void test_voice_free(voice *v);

// The voice's rules from its phones to X-SAMPA, and from X-SAMPA to its
// phones (used by its "xsampa_to_xtavro_func" with test_voice_vowels for
// stress and boundaries).
extern const NotationRule test_voice_to_xsampa[];
extern const NotationRule test_voice_from_xsampa[];
extern const char *const test_voice_vowels[];

// Writes what the pipeline made of an utterance: every relation as an
// indented tree of items with their features (oldest first, no addresses),
// then one line per segment: its name, its X-SAMPA text in brackets and its
// full-context label.
void pipeline_report(file_ref out, const utterance *u);

// The US English front end of the voice "Brena": its language set-up, the
// shared language records ("x-tavro-us" phone set, word classes, the
// "combilex" lexicon and letter-to-sound records) and the functions the
// voice's hooks name.
//
// Several source files of the voice implement the functions declared here;
// the data tables they read come from the voice build (see include/brena_data.h).
//
// Hooks stored in the voice's features by enus_set_language_features, and the
// functions behind them:
//   "sentence_boundary_func"  itemfunc   enus_sentence_boundary  (text rules)
//   "tokentowords_func"       itemfunc   enus_token_to_words     (text rules)
//   "wordtosegments_func"     itemfunc   enus_word_to_segments   (pronunciation)
//   "syl_boundaries_func"     phonefunc  enus_syl_boundaries     (pronunciation)
//   "xsampa_to_xtavro_func"   xsampafunc enus_xsampa_to_xtavro   (X-SAMPA input)
//   "postlex_func"            uttfunc    enus_postlex            (enus_postlex.cpp)
//   "intonation_func"         uttfunc    enus_intonation         (enus_postlex.cpp)
//   "xtavro_to_xsampa_rules"  userdata   enus_xsampa_rules()     (enus_phoneset.cpp)
//   (text rules: enus_tokens.cpp; pronunciation: enus_pronounce.cpp,
//   enus_syllables.cpp; X-SAMPA input: enus_xsampa.cpp)
#pragma once

#include <cstdint>

#include "tavro/brena/lexicon.h"
#include "tavro/brena/syllables.h"
#include "tavro/core/features.h"
#include "tavro/core/lts.h"
#include "tavro/core/phone_notation.h"
#include "tavro/core/phoneset.h"
#include "tavro/core/utterance.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"

// -- Language records ----------------------------------------------------------

// The "combilex" lexicon record: the core's compiled-lexicon layout without
// the letter-to-sound slot, and with the entry count.
struct enus_lexicon {
  const char *name;
  std::int32_t num_entries;
  const unsigned char *data; // the entry blob (leading 0, then the entries)
  std::int32_t num_bytes;
  const char *const *phone_table;           // by code; "-" is a code of its own
  const char *const *const *addenda;        // null-ended; each entry: key, phones..., null
  const unsigned char *const *phone_groups; // per code a 0-ended string of phone codes
  const char *const *key_fragments;         // per key byte its text fragment
};

// The phone set "x-tavro-us": 48 phones in byte order, pause phone "pau".
const phoneset *enus_phoneset();
// The phone-to-X-SAMPA rules (47, one per phone but "pau").
const NotationRule *enus_xsampa_rules();

// The records, filled on first use (enus_init_lexicon_records).
const enus_lexicon *enus_combilex();
const LtsRuleSet *enus_combilex_lts();

// -- Word classes ----------------------------------------------------------------

// Classes for "gpos", in table order: "in", "to", "det", "md", "cc", "wp",
// "pps", "pps$", "aux". A word in none has the class "content".
constexpr int kEnusWordClasses = 9;
// Index of the first class whose word list holds the text exactly, or -1.
int enus_word_class(const char *text);
// Name of class k (0 .. kEnusWordClasses - 1), "content" for any other k.
const char *enus_word_class_name(int k);

// -- Set-up ------------------------------------------------------------------------

// Stores the language features and hooks in the voice and registers its
// feature functions. Called once per registration after the voice's own
// features.
void enus_set_language_features(voice *v);
// Registers the voice's feature functions (enus_register_ffunctions), then
// "gpos" and "num_digits".
void enus_register_pos_ffunctions(features *ffuncs);
// Called when the voice is unregistered; nothing to do for this language.
void enus_language_cleanup();

// "gpos": the word class of the item's "name" (a static string value).
val *ffunc_gpos(item *i);
// "num_digits": the shared small int of the byte length of "name" (19 at most).
val *ffunc_num_digits(item *i);

// -- Hooks of the front end --------------------------------------------------------

// 1 (new int value) when a sentence ends after the token, else 0.
val *enus_sentence_boundary(item *token);
// The words the token is spoken as (list of string values), or null.
val *enus_token_to_words(item *token);
// The pronunciation of a word item (phone list), or null.
val *enus_word_to_segments(item *word);
// enus_syl_boundaries: tavro/brena/syllables.h.
// An X-SAMPA text as a phone list with boundaries and stress digits.
val *enus_xsampa_to_xtavro(const char *text);

// Post-lexical rules and phrase-final end tones.
utterance *enus_postlex(utterance *u);
utterance *enus_intonation(utterance *u);

// A phrase's sentence: the phrases after the previous "BB" one (or from the
// first) up to the next "BB" one at or after it. First and last phrase of
// it; the last is null when no "BB" phrase follows.
item *enus_sentence_first_phrase(item *phrase);
item *enus_sentence_last_phrase(item *phrase);
// The last character of the punctuation after the phrase's last word, or 0.
char enus_phrase_final_punc(item *phrase);
// 1 when a phrase of the sentence begins with a "wp" word, or with a "cc"
// word and then a "wp" word.
int enus_is_wh_question(item *phrase);
// 1 for an alternative question: "B" phrases ending in "," and a last
// phrase that begins with "or" and ends in "?".
int enus_is_or_question(item *phrase);

// Registers the voice's phone, syllable, word and phrase feature functions.
void enus_register_ffunctions(features *ffuncs);

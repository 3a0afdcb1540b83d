// Placeholders for the pronunciation rules (word to segments, syllable
// boundaries, X-SAMPA input) until they are in; the change that brings them
// deletes this file (see enus.h).
#include "enus.h"

// The word's "combilex" or letter-to-sound phones.
__attribute__((weak)) val *enus_word_to_segments(item *word) {
  return enus_word_phones(itm_feat_string(word, "name"), nullptr);
}

// The core's default syllabification with the voice's phone set.
__attribute__((weak)) val *enus_syl_boundaries(val *phones) {
  if (phones == nullptr)
    return nullptr;
  return phlist_syllabify(enus_phoneset(), phones, nullptr);
}

// No X-SAMPA input yet.
__attribute__((weak)) val *enus_xsampa_to_xtavro(const char *) { return nullptr; }

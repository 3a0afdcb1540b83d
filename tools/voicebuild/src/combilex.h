// Stage 3 of the voice build: the voice's "combilex" lexicon, its addenda,
// and the voice's lookup over it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmudict.h"
#include "readings.h"
#include "tavro/core/lexicon.h"
#include "tavro/lexwriter/lexicon_writer.h"

namespace voicebuild {

// A dictionary pronunciation as the lexicon stores it: mapped into the
// voice's phone set, with syllable boundaries.
std::vector<std::string> lexicon_phones(const std::vector<std::string> &dict_phones);

struct CombilexEntries {
  std::vector<lexwriter::LexEntry> blob;    // in reading order
  std::vector<lexwriter::LexEntry> addenda; // in lookup order
  int shadowed = 0;                         // readings left out: the addenda answer for them
};

// The addenda: "0_a", the clitic allomorphs, then the spelled letters "a" to
// "z" under "n" (each letter's first stressed dictionary reading). Then the
// blob entries of the readings, leaving out any that a lookup could never
// reach because the addenda answer first. Throws BuildError when a letter
// has no stressed reading.
CombilexEntries combilex_entries(const std::vector<Reading> &readings, const std::vector<DictEntry> &dict);

// The phone table: code 0 "_epsilon_", "-", then the phones met, sorted.
std::vector<std::string> combilex_phone_table(const CombilexEntries &entries);

// Compiles with phone groups and key byte coding.
lexwriter::CompiledLexicon compile_combilex(const CombilexEntries &entries);

// The voice's lookup over a lexicon record: the addenda step (an entry of
// the word whose character equals pos is taken at once; otherwise the last
// entry keyed "0" is remembered), then the blob (the core's search, which
// prefers the exact key and otherwise takes the word's first entry). No
// letter-to-sound rules.
std::optional<std::vector<std::string>> combilex_lookup(const lexicon *lex, const std::string &word,
                                                        char pos);

} // namespace voicebuild

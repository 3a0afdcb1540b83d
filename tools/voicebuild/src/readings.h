// Stage 2 of the voice build: the keys (part-of-speech character and word)
// of the lexicon's entries, and the dictionary pronunciation behind each.
//
// - Words of a homograph table of ours take exactly the table's readings, in
//   table order (the first is the one a query of another part of speech
//   falls back to), whether or not the dictionary has them.
// - Stress-shift pairs: a word whose pronunciations with as many syllables as
//   its first one put the primary stress on different syllables gets a noun
//   reading "n" (the first of those with the earliest primary stress) and a
//   verb reading "v" (the first with the latest), in that order.
// - Every other word keeps its first pronunciation under "0"; its further
//   pronunciations are not compiled.
// Only words of the letters "a" to "z", the apostrophe and the hyphen with at
// least one letter are taken; others (abbreviations with full stops) are left
// to the front end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmudict.h"

namespace voicebuild {

struct Reading {
  std::string key;                 // part-of-speech character, then the word
  std::vector<std::string> phones; // dictionary phones
};

struct HomographRow {
  std::string word;
  char pos = '0';
  std::vector<std::string> phones; // dictionary phones
};

// Reads the homograph table: per line a word, a part-of-speech character
// ("0", "1", "2", "n" or "v") and the dictionary phones; "#" starts a comment
// line. Throws BuildError naming origin and line for a short line, a bad
// character, an unknown phone or a repeated word and character.
std::vector<HomographRow> parse_homograph_table(std::string_view text, const std::string &origin);

struct ReadingStats {
  int words = 0;            // words taken
  int skipped_words = 0;    // words not taken (their characters)
  int homographs = 0;       // words decided by the table
  int stress_shift = 0;     // words with derived "n" and "v" readings
  int dropped_variants = 0; // further pronunciations not compiled
};

// The readings of every word taken, words in dictionary order (then the
// table's words that the dictionary lacks), each word's readings adjacent.
std::vector<Reading> choose_readings(const std::vector<DictEntry> &dict,
                                     const std::vector<HomographRow> &table, ReadingStats *stats);

// True when the word is one the lexicon takes.
bool is_lexicon_word(const std::string &word);

} // namespace voicebuild

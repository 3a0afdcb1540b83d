// Stage 4 of the voice build: letter-to-sound rules learnt from the lexicon.
//
// Letters and phones are aligned first (each letter gives no phone, one
// phone or a joined pair of two, learnt by repeated best-path alignment);
// then one decision tree per letter asks about the four letters on each side
// (window positions 0 to 3 before the letter, 3 the nearest, and 4 to 7 after
// it, 4 the next); each question is the one that most lowers the Gini
// impurity. Trees grow best question first, over all letters together,
// until the rule records run out, so the rule count stays within what the
// rule numbers can address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavro/core/lts.h"
#include "tavro/lexwriter/lts_writer.h"

namespace voicebuild {

// A word of the letters "a" to "z" and its lexicon phones (without "-").
struct LtsWord {
  std::string word;
  std::vector<std::string> phones;
};

struct LtsOptions {
  int max_rules = 65536;   // rule records, the writer's shared epsilon leaf included
  int context_width = 4;   // letters on each side
  int align_rounds = 5;    // best-path alignment rounds
  int min_pair_count = 20; // a joined pair seen fewer times makes its words unusable
  int min_leaf = 1;        // samples a question must leave on each side
};

struct LtsTrainStats {
  int words = 0;         // training words given
  int aligned_words = 0; // words used for the trees
  int pair_labels = 0;   // joined pairs kept
  int rules = 0;         // rule records written
  int phones = 0;        // phone table entries
};

// The rule phone for a lexicon phone: unstressed vowels gain "0" ("ax0"), so
// the table names every vowel with a digit; the rule walk removes it again.
std::string lts_phone_name(const std::string &lexicon_phone);

// Per word one label per letter: "epsilon", a phone, or two phones joined by
// "-". Words that cannot be aligned (more than two phones a letter) get an
// empty vector.
std::vector<std::vector<std::string>> align_words(const std::vector<LtsWord> &words, int rounds);

// Trains the rule set "combilex" (context width and feature length 1, no
// letter table). Deterministic: the same words and options give the same
// trees.
lexwriter::LtsSpec train_lts(const std::vector<LtsWord> &words, const LtsOptions &options,
                             LtsTrainStats *stats);

struct LtsAccuracy {
  int words = 0;
  int words_right = 0;   // every phone and stress right
  long phones = 0;       // reference phones
  long phone_errors = 0; // edit distance to the reference, summed
  double word_rate() const { return words ? double(words_right) / words : 0.0; }
  double phone_rate() const { return phones ? 1.0 - double(phone_errors) / double(phones) : 0.0; }
};

// Applies the rules through the engine's own rule walk to every word and
// compares with its phones.
LtsAccuracy evaluate_lts(const LtsRuleSet *rules, const std::vector<LtsWord> &words);

} // namespace voicebuild

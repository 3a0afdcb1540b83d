// Stage 4 of the voice build: letter-to-sound rules learnt from the lexicon.
//
// Letters and phones are aligned first: each letter gives no phone, one phone
// or a joined pair of two, learnt by repeated best-path alignment.
//
// The rules ask only "is the letter at window position p equal to c?" about
// the four letters on each side (positions 0 to 3 before the letter, 3 the
// nearest, and 4 to 7 after it, 4 the next). Each letter has a tree that
// names its phone without stress; each letter and stress-bearing phone has a
// second tree that adds the stress digits, and the first tree's leaves lead
// into it. The trees are written as one rule graph, so equal leaves and equal
// subtrees are stored once.
//
// The trees are learnt in two steps. A forest of trees, each grown on a
// resampling of the words with a random part of the window open to each
// question, votes on windows: those of the training words and synthetic ones
// near them (one letter changed to one seen between the same neighbours, or
// the far letters on one side taken from another word with the same near
// letters). The rules are then grown on the training words' windows and the
// synthetic windows with the forest's answers, best question first (Gini
// impurity, the gain of a farther position reduced, ties to the nearer one)
// until the rule records run out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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
  int max_rules = 65536;         // rule records, the writer's shared epsilon leaf included
  int context_width = 4;         // letters on each side
  int align_rounds = 5;          // best-path alignment rounds
  int min_pair_count = 20;       // a joined pair seen fewer times makes its words unusable
  int min_leaf = 1;              // weight a question must leave on each side
  double far_penalty = 0.1;      // share of a question's gain lost per letter beyond the nearest
  int forest_trees = 41;         // 0: the rules learn from the training words alone
  int forest_positions = 5;      // window positions open to each forest question
  int synthetic_per_window = 20; // synthetic windows made from each training window
  int word_weight = 8;           // a training window's weight against one synthetic window
  std::uint64_t seed = 1;        // of the resampling and the synthetic windows
  int threads = 2;
};

struct LtsTrainStats {
  int words = 0;         // training words given
  int aligned_words = 0; // words used for the trees
  int pair_labels = 0;   // joined pairs kept
  int forest_trees = 0;  // trees that voted
  long synthetic = 0;    // distinct synthetic windows
  int questions = 0;     // questions grown (before equal subtrees are merged)
  int rules = 0;         // rule records of the graph
};

// The rule phone for a lexicon phone: unstressed vowels gain "0" ("ax0"), so
// the table names every vowel with a digit; the rule walk removes it again.
std::string lts_phone_name(const std::string &lexicon_phone);

// A label without its stress digits ("j-uw1" gives "j-uw"); the digits, in
// order, go to *digits when it is not null.
std::string lts_label_base(const std::string &label, std::string *digits);

// Synthetic windows near the given ones (each 2 * width characters of
// "0", "#" and "a" to "z", as a word's padding gives them), each once with
// the number of times it was made; none equals the window it was made from.
std::vector<std::pair<std::string, int>> lts_synthetic_windows(const std::vector<std::string> &windows,
                                                               int width, int per_window, std::uint64_t seed);

// Per word one label per letter: "epsilon", a phone, or two phones joined by
// "-". Words that cannot be aligned (more than two phones a letter) get an
// empty vector.
std::vector<std::vector<std::string>> align_words(const std::vector<LtsWord> &words, int rounds);

// Trains the rule set "combilex" (the options' context width, feature length
// 1, no letter table). Deterministic: the same words and options give the same
// graph, whatever the number of threads.
lexwriter::LtsGraph train_lts(const std::vector<LtsWord> &words, const LtsOptions &options,
                              LtsTrainStats *stats);

struct LtsAccuracy {
  int words = 0;
  int words_right = 0;   // every phone and stress right
  int phones_right = 0;  // words with every phone right, stress or not
  long phones = 0;       // reference phones
  long phone_errors = 0; // edit distance to the reference, summed
  double word_rate() const { return words ? double(words_right) / words : 0.0; }
  double unstressed_rate() const { return words ? double(phones_right) / words : 0.0; }
  double phone_rate() const { return phones ? 1.0 - double(phone_errors) / double(phones) : 0.0; }
};

// Applies the rules through the engine's own rule walk to every word and
// compares with its phones.
LtsAccuracy evaluate_lts(const LtsRuleSet *rules, const std::vector<LtsWord> &words);

} // namespace voicebuild

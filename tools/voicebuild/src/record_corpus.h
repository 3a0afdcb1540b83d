// The recording corpus: sentences generated from dictionary words and a
// small grammar of function words (statements, questions, comma phrases,
// numbers, dates, times and money), then chosen greedily so that every
// diphone the front end produces in them is covered several times, common
// ones many times, across stress, word-edge and phrase-final contexts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voicebuild {

// Deterministic pseudo-random numbers (splitmix64), the same on every
// platform and standard library.
class Random {
public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in 0 .. n-1 (n > 0).
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
  std::uint64_t state_;
};

// The vocabulary: lower-case words of 2 to 12 letters that are in both lists
// (each sorted and made unique here). function words are left out.
std::vector<std::string> corpus_vocabulary(const std::vector<std::string> &lexicon_words,
                                           const std::vector<std::string> &common_words);

// count sentences from the templates, with content words drawn from the
// vocabulary (which must not be empty). The same arguments give the same
// sentences.
std::vector<std::string> generate_sentences(const std::vector<std::string> &vocabulary, int count,
                                            std::uint64_t seed);

// One candidate sentence as the front end labelled it: a coverage key per
// adjacent pair of segments and the number of segments.
struct CandidateSentence {
  std::vector<std::string> diphones; // "a-b"
  std::vector<std::string> contexts; // "a-b" plus its context classes
  int segments = 0;
};

struct SelectionOptions {
  int max_segments = 40000; // corpus size limit
  int min_count = 3;        // every diphone at least this often, where the pool allows
  int max_count = 60;       // no diphone's target above this
};

struct Selection {
  std::vector<int> chosen; // candidate indices in the order chosen
  int segments = 0;
  int diphones_in_pool = 0;
  int diphones_covered = 0;
  int diphones_at_min = 0; // covered at least min_count times (or as often as the pool has them)
  int contexts_in_pool = 0;
  int contexts_covered = 0;
};

// Lazy greedy selection: each step takes the sentence that adds the most
// uncovered need per segment, until the size limit or until nothing more is
// needed. Targets grow with a diphone's share of the pool.
Selection select_sentences(const std::vector<CandidateSentence> &pool, const SelectionOptions &options);

} // namespace voicebuild

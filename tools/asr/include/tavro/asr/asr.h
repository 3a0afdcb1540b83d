// Speech recognition: pocketsphinx (the US English model of Debian's
// pocketsphinx-en-us) transcribes WAV files, freely or within a grammar of
// expected sentences, and the word error rate compares transcripts with the
// texts spoken.
#pragma once

#include <string>
#include <vector>

namespace asr {

// Lower-case words of a text: letters, digits and inner apostrophes; every
// other character separates words.
std::vector<std::string> normalised_words(const std::string &text);

struct WordErrors {
  int reference_words = 0;
  int errors = 0; // substitutions + deletions + insertions
  double rate() const { return reference_words == 0 ? 0.0 : static_cast<double>(errors) / reference_words; }
  // Adds another text's counts, so that a total's rate weighs every word
  // alike (not every text).
  WordErrors &operator+=(const WordErrors &o) {
    reference_words += o.reference_words;
    errors += o.errors;
    return *this;
  }
};

// Minimum edit distance between the words of reference and hypothesis.
WordErrors word_errors(const std::string &reference, const std::string &hypothesis);

// Transcribes 16-bit mono WAV files of any sample rate (resampled to the
// recogniser's 16 kHz in work_dir) with one run of pocketsphinx_batch.
// With sentences, the recogniser may only hear one of them (a grammar of
// their normalised words). Returns one transcript per file, in order (empty
// when the recogniser heard nothing); throws std::runtime_error when the
// recogniser cannot run.
std::vector<std::string> transcribe(const std::vector<std::string> &wav_files, const std::string &work_dir,
                                    const std::vector<std::string> &sentences = {});

// A JSGF grammar whose one rule is any of the sentences' normalised words.
std::string sentence_grammar(const std::vector<std::string> &sentences);

// True when pocketsphinx_batch and its model are installed.
bool recogniser_available();

} // namespace asr

// Speech recognition for the intelligibility benchmark: pocketsphinx (the
// US English model of Debian's pocketsphinx-en-us) transcribes WAV files,
// and the word error rate compares transcripts with the texts spoken.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Lower-case words of a text: letters, digits and inner apostrophes; every
// other character separates words.
std::vector<std::string> normalised_words(const std::string &text);

struct WordErrors {
  int reference_words = 0;
  int errors = 0; // substitutions + deletions + insertions
  double rate() const { return reference_words == 0 ? 0.0 : static_cast<double>(errors) / reference_words; }
};

// Minimum edit distance between the words of reference and hypothesis.
WordErrors word_errors(const std::string &reference, const std::string &hypothesis);

// Transcribes 16-bit mono WAV files of any sample rate (resampled to the
// recogniser's 16 kHz in work_dir) with one run of pocketsphinx_batch.
// Returns one transcript per file, in order (empty when the recogniser
// heard nothing); throws std::runtime_error when the recogniser cannot run.
std::vector<std::string> transcribe(const std::vector<std::string> &wav_files, const std::string &work_dir);

// True when pocketsphinx_batch and its model are installed.
bool recogniser_available();

} // namespace bench

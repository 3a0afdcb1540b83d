// The texts the speed benchmarks speak: a few paragraphs of mixed prose, a
// long mixed text (bench/speed/mixed.txt), numbers, dates, phrases without
// punctuation and single long tokens. The same texts feed the sample check
// (every text's audio hashed and compared with the recorded hashes).
#pragma once

#include <string>
#include <vector>

namespace speedtexts {

// The paragraphs of the speed benchmark.
const std::vector<std::string> &paragraphs();

// The paragraphs' words, lower case and without punctuation, repeated up to
// n words: one sentence and one phrase, as an unpunctuated transcript gives.
std::string unpunctuated(int n);

// One token of n letters (a fixed pseudo-random sequence of a to z), which
// the voice spells letter by letter.
std::string long_letters(int n);

// One token of n digits (a fixed pseudo-random sequence).
std::string long_digits(int n);

// The long mixed text: sentences, numbers, dates, money and addresses.
// Throws std::runtime_error when the file cannot be read.
std::string mixed_text(const std::string &path);

struct NamedText {
  std::string name;
  std::string text;
};

// Every text whose audio the sample check hashes, in a fixed order: the
// paragraphs, the mixed text, numbers, dates, abbreviations and addresses,
// unpunctuated phrases of 1,000 and 4,000 words, and long tokens of letters
// and digits up to 100,000 characters.
std::vector<NamedText> sample_texts(const std::string &mixed_path);

} // namespace speedtexts

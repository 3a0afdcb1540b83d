// Syllable boundaries for the lexicon's entries and the letter-to-sound
// output: the voice's own syllabification, so that the lexicon's "-" marks
// are where the voice itself would put them.
#pragma once

#include <string>
#include <vector>

namespace voicebuild {

// The phone list with "-" elements inserted by the voice's own
// enus_syl_boundaries. Existing "-" elements stay. This is the one place
// where the build syllabifies.
std::vector<std::string> syllabify(const std::vector<std::string> &phones);

} // namespace voicebuild

// The pronouncing dictionary as the voice build reads it: the JavaScript
// module of the dictionary package, an object literal of word -> phones.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace voicebuild {

// Every failure of the voice build's stages is thrown as this, with a text
// that names the input and the place.
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One pronunciation: the word, its variant number (1 for "word", n for
// "word(n)") and its phones as written ("AH0", "K", ...).
struct DictEntry {
  std::string word;
  int variant = 1;
  std::vector<std::string> phones;
};

// Reads the module text: `export const dictionary = { "word": "PH PH", ... }`
// (the object literal is the first "{" after the first "="); a note after
// "#" in a pronunciation is dropped. Entries keep the file's order.
// Throws BuildError naming origin and line for a malformed literal, an empty
// word or pronunciation, a bad variant suffix or a phone that is not one of
// the dictionary's 39 phones (vowels with a stress digit 0 to 2).
std::vector<DictEntry> parse_dictionary(std::string_view text, const std::string &origin);

// True for the dictionary's vowel names with a stress digit, such as "AH0".
bool is_dict_vowel(const std::string &phone);

// True for any of the dictionary's phone names (vowels with their digit).
bool is_dict_phone(const std::string &phone);

} // namespace voicebuild

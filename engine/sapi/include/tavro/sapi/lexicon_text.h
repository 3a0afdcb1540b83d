// Plain-word user-lexicon rules: the escapes that turn a word into a
// regular expression matching it literally and a replacement into lexicon
// text, and the two look-arounds that make a rule match whole words only.
// The engine and the settings dialog build and recognise word rules with
// the same texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// One entry of a user lexicon: its pattern and its replacement.
using LexiconEntry = std::pair<std::u16string, std::u16string>;

inline constexpr char16_t kWordBoundaryLeft[] = u"(?<=^|[[:punct:][:space:]])";
inline constexpr char16_t kWordBoundaryRight[] = u"(?=[[:punct:][:space:]]|$)";

// A backslash before each of \ ^ $ . [ | ( ) ? * + {
std::u16string escapeRegexLiteral(std::u16string_view text);

// The count units of text from start, each escaped character without its
// backslash. False, out untouched, when the range ends in a backslash, a
// backslash precedes any other character, or one of the twelve stands
// without one.
bool unescapeRegexLiteral(const std::u16string &text, std::size_t start, std::size_t count,
                          std::u16string &out);

// A backslash before each \ and &.
std::u16string escapeLexiconText(std::u16string_view text);

// The reverse; false, out untouched, when the text ends in a backslash, a
// backslash precedes anything but \ or &, or an & stands without one.
bool unescapeLexiconText(const std::u16string &text, std::u16string &out);

// A letter or a decimal digit of Unicode (general categories L and Nd),
// whatever the process locale; surrogate units are not. A word rule gets a
// boundary next to a word character only.
bool isWordCharacter(char16_t c);

// The entry of a word rule: the escaped word, with the left boundary when
// it starts with a word character and the right one when it ends with one,
// and the escaped replacement.
LexiconEntry makeSimpleRule(const std::u16string &word, const std::u16string &replacement);

// The word rule an entry stands for (word and plain replacement), or none
// when the entry is an advanced rule: a boundary not next to a word
// character, a pattern that is only boundaries, or a text that is not
// plainly escaped.
std::optional<LexiconEntry> parseSimpleRule(const std::u16string &pattern, const std::u16string &replacement);

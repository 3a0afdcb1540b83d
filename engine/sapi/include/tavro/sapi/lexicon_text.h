// Plain-word user-lexicon rules: the escapes that turn a word into a
// regular expression matching it literally and a replacement into lexicon
// text, and the two look-arounds that make a rule match whole words only.
// The engine and the settings dialog build and recognise word rules with
// the same texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

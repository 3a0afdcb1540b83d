// Conversions between the manager's wide (UTF-16) text and narrow bytes, and
// the small text helpers several parts of the manager share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace manager {

class MemoryView;

// Numbering fixed: callers pass the numbers.
enum class TextEncoding : int {
  Ansi = 0, // the platform's narrow code page (UTF-8 here)
  Utf8 = 1,
  Utf16 = 2, // little-endian wide characters; the bytes are the characters
};

// Wide to narrow. A source other than UTF-16 gives the bytes unchanged.
// UTF-16 text is cut at its first zero character and encoded in the target;
// to ANSI an unpaired surrogate becomes "_", to UTF-8 U+FFFD. An empty text
// (also one whose first character is zero) throws std::runtime_error
// "Conversion failed.", as does the target UTF-16.
std::string wideToNarrow(MemoryView view, TextEncoding source, TextEncoding target);
// The empty string gives the empty string without converting.
std::string toNarrowString(const std::u16string &text, TextEncoding target);

// Narrow to wide. UTF-16 bytes are taken as they are (size / 2 characters,
// not cut at a zero). ANSI and UTF-8 bytes are cut at the first zero byte and
// decoded strictly: malformed, overlong or encoded-surrogate bytes, or an
// empty text, throw std::runtime_error "Invalid characters detected.".
std::u16string narrowToWide(MemoryView view, TextEncoding encoding);
// The empty string gives the empty string without converting.
std::u16string toWideString(const std::string &text, TextEncoding encoding);

// UTF-8 to wide as narrowToWide with UTF-8; the string form gives the empty
// string for the empty string.
std::u16string utf8ToWideBuffered(MemoryView utf8);
std::u16string utf8ToWideBuffered(const std::string &utf8);

// The text with every pattern replaced; replacements are not searched again.
// The pattern must not be empty (an empty pattern returns the text).
std::u16string replaceAll(const std::u16string &text, std::u16string_view pattern,
                          std::u16string_view replacement);

// Case mapping of A-Z and a-z only, whatever the locale; every other
// character stays as it is.
void toUpperInPlace(std::u16string &text);
void toLowerInPlace(std::u16string &text);
std::u16string toLowerCopy(std::u16string text);
// Equality ignoring the case of A-Z only.
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// The text without leading and trailing blanks, CRs and LFs (tabs stay), and
// without the leading ones only.
std::u16string trim(const std::u16string &text);
std::u16string trimLeft(const std::u16string &text);

// The text cut to at most maxUnits UTF-16 units, never between the two
// units of a surrogate pair (such a pair is left out).
std::u16string cutText(std::u16string_view text, std::size_t maxUnits);

// A download size: "0 B", whole kilobytes rounded up below 1 MiB, else one
// decimal of MB or GB (never the locale's decimal comma).
std::u16string formatByteSize(std::int64_t bytes);

} // namespace manager

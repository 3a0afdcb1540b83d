// Conversions between UTF-8, UTF-16 (char16_t) and the narrow code page
// (UTF-8 here), and case-insensitive comparison of wide text.
#pragma once

#include <string>
#include <string_view>

#include "tavro/platform/export.h"

namespace platform {

// Invalid input (bad UTF-8, lone surrogates) becomes U+FFFD.
TAVRO_PLATFORM_API std::u16string utf8_to_utf16(std::string_view text);
TAVRO_PLATFORM_API std::string utf16_to_utf8(std::u16string_view text);

// Strict decoding: false (out unchanged) when the text holds a malformed,
// truncated or overlong sequence, an encoded surrogate or a value past
// U+10FFFF.
TAVRO_PLATFORM_API bool utf8_to_utf16_strict(std::string_view text, std::u16string &out);

// Appends a code point (at most U+10FFFF) as one unit or a surrogate pair.
TAVRO_PLATFORM_API void put_utf16(std::u16string &out, char32_t c);

// The narrow code page is UTF-8.
inline std::u16string narrow_to_utf16(std::string_view text) { return utf8_to_utf16(text); }
inline std::string utf16_to_narrow(std::u16string_view text) { return utf16_to_utf8(text); }

// Simple case folding (upper case) of one UTF-16 unit: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic.
TAVRO_PLATFORM_API char16_t to_upper(char16_t c) noexcept;
TAVRO_PLATFORM_API char16_t to_lower(char16_t c) noexcept;

// ASCII case folding alone, for the words of protocols and formats (URL
// schemes, header names, markup keywords): other letters stay as they are.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char16_t ascii_lower(char16_t c) noexcept {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

constexpr char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char16_t ascii_upper(char16_t c) noexcept {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// A copy of the text with its ASCII letters folded to lower (upper) case.
template <class Char, Char (*fold)(Char) noexcept>
std::basic_string<Char> ascii_folded_copy(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char &c : out)
    c = fold(c);
  return out;
}
inline std::string ascii_lower_copy(std::string_view text) {
  return ascii_folded_copy<char, ascii_lower>(text);
}
inline std::u16string ascii_lower_copy(std::u16string_view text) {
  return ascii_folded_copy<char16_t, ascii_lower>(text);
}
inline std::string ascii_upper_copy(std::string_view text) {
  return ascii_folded_copy<char, ascii_upper>(text);
}
inline std::u16string ascii_upper_copy(std::u16string_view text) {
  return ascii_folded_copy<char16_t, ascii_upper>(text);
}

// Whether the texts are equal when ASCII letters are folded.
template <class Char>
constexpr bool equal_ascii_nocase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i]))
      return false;
  return true;
}
constexpr bool equal_ascii_nocase(std::string_view a, std::string_view b) noexcept {
  return equal_ascii_nocase<char>(a, b);
}
constexpr bool equal_ascii_nocase(std::u16string_view a, std::u16string_view b) noexcept {
  return equal_ascii_nocase<char16_t>(a, b);
}

// Whether the text starts with the prefix when ASCII letters are folded.
constexpr bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equal_ascii_nocase(text.substr(0, prefix.size()), prefix);
}
constexpr bool starts_with_ascii_nocase(std::u16string_view text, std::u16string_view prefix) noexcept {
  return text.size() >= prefix.size() && equal_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

// Ordinal comparison ignoring case: <0, 0 or >0.
TAVRO_PLATFORM_API int compare_nocase(std::u16string_view a, std::u16string_view b) noexcept;
TAVRO_PLATFORM_API bool equal_nocase(std::u16string_view a, std::u16string_view b) noexcept;
// Whether the text starts with the prefix when case is ignored as above.
inline bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix) noexcept {
  return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

// The text made safe to quote in a message shown on a terminal or in a log:
// control characters (C0, DEL and the C1 range U+0080..U+009F) become "\n",
// "\r", "\t" or "\xHH" / "\u00HH", and bytes that are not UTF-8 become
// "\xHH". Printable text, UTF-8 and backslashes included, stays as it is, so
// escaping an escaped text changes nothing: a message that quotes texts
// escaped where they were made can be escaped whole where it is shown.
TAVRO_PLATFORM_API std::string escape_controls(std::string_view text);

} // namespace platform

// Numbers parsed and printed without the process locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "tavro/platform/export.h"

namespace platform {

// Blanks as the C library's scanners skip them: space and \t through \r.
constexpr bool is_c_blank(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The value of a digit of the bases up to 16 (0-9, a-f, A-F); 16 for any
// other unit.
constexpr unsigned digit_value(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return 16;
}

// The digits of base (2..16) at the start of a text, as the lenient readers
// (C's scanners, the installer's integers) take them, each with its own
// blanks, signs and prefixes before: how many there are, their value
// wrapped round at 32 bits as unsigned C arithmetic does, and their value
// capped at `cap`.
struct DigitRun {
  std::size_t count = 0;
  std::uint32_t wrapped = 0;
  std::uint64_t capped = 0;
};
template <class Char>
constexpr DigitRun read_digits(std::basic_string_view<Char> text, unsigned base,
                               std::uint64_t cap = std::uint64_t{1} << 32) noexcept {
  DigitRun run;
  for (; run.count < text.size(); ++run.count) {
    unsigned digit = digit_value(static_cast<std::make_unsigned_t<Char>>(text[run.count]));
    if (digit >= base)
      break;
    run.wrapped = run.wrapped * base + digit;
    run.capped = run.capped > (cap - digit) / base ? cap : run.capped * base + digit;
  }
  return run;
}
constexpr DigitRun read_digits(std::u16string_view text, unsigned base,
                               std::uint64_t cap = std::uint64_t{1} << 32) noexcept {
  return read_digits<char16_t>(text, base, cap);
}
constexpr DigitRun read_digits(std::string_view text, unsigned base,
                               std::uint64_t cap = std::uint64_t{1} << 32) noexcept {
  return read_digits<char>(text, base, cap);
}

// A decimal integer read leniently, as the C runtime's atol and _wtol read
// it where a long has 32 bits: C blanks, an optional sign, then the digits up
// to the first other unit (none reads as 0); past the range the value stops
// at 2147483647 or -2147483648.
template <class Char> constexpr std::int32_t lenient_int32(std::basic_string_view<Char> text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && is_c_blank(static_cast<std::make_unsigned_t<Char>>(text[i])))
    ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  constexpr std::uint64_t kMagnitudeOfMin = std::uint64_t{1} << 31;
  std::uint64_t magnitude = read_digits(text.substr(i), 10, kMagnitudeOfMin).capped;
  if (negative)
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  return static_cast<std::int32_t>(magnitude < kMagnitudeOfMin ? magnitude : kMagnitudeOfMin - 1);
}
constexpr std::int32_t lenient_int32(std::u16string_view text) noexcept {
  return lenient_int32<char16_t>(text);
}
constexpr std::int32_t lenient_int32(std::string_view text) noexcept { return lenient_int32<char>(text); }

// Whole-text parsers: true when the entire text is the number.
TAVRO_PLATFORM_API bool parse_int64(std::string_view text, std::int64_t &out, int base = 10) noexcept;
TAVRO_PLATFORM_API bool parse_uint64(std::string_view text, std::uint64_t &out, int base = 10) noexcept;
TAVRO_PLATFORM_API bool parse_double(std::string_view text, double &out) noexcept;

// Decimal text of an integer.
TAVRO_PLATFORM_API std::string format_int(std::int64_t value);

// The C library's functions, always in the "C" locale whatever the process
// or thread locale is.
TAVRO_PLATFORM_API int c_vsnprintf(char *buf, std::size_t n, const char *format, std::va_list args) noexcept;
TAVRO_PLATFORM_API int c_snprintf(char *buf, std::size_t n, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
TAVRO_PLATFORM_API int c_vfprintf(std::FILE *stream, const char *format, std::va_list args) noexcept;
TAVRO_PLATFORM_API double c_strtod(const char *text, char **end) noexcept;
TAVRO_PLATFORM_API long c_strtol(const char *text, char **end, int base) noexcept;
TAVRO_PLATFORM_API unsigned long c_strtoul(const char *text, char **end, int base) noexcept;
TAVRO_PLATFORM_API double c_atof(const char *text) noexcept;
TAVRO_PLATFORM_API int c_sscanf(const char *text, const char *format, ...) noexcept
    __attribute__((format(scanf, 2, 3)));

} // namespace platform

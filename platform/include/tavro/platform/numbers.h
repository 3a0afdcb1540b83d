// Numbers parsed and printed without the process locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tavro/platform/export.h"

namespace platform {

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

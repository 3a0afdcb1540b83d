// Small text routines of the SDK and the voice front end. Returned strings
// are new process-heap blocks the caller frees, unless said otherwise.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "tavro/core/error.h"

char *text_dup(const char *text);
char *text_dup_n(const char *bytes, std::int64_t n);
char *text_dup_range(const char *text, std::int64_t offset, std::int64_t length);
char *text_dup_before(const char *text, const char *pattern);
char *text_concat3(const char *a, const char *b, const char *c);
char *text_lower_dup(const char *text);
char *text_rstrip_dup(const char *text);
char *text_replace_all_dup(const char *pattern, const char *replacement, const char *text);
char *text_printf_dup(const char *format, ...) TAVRO_PRINTF(1, 2);
char *text_vprintf_dup(const char *format, std::va_list args);
// record's first field is a heap text; appends text to it. Null record gives null.
char *strbuf_append(void *record, const char *text);

void text_replace_char(char *text, char from, char to);
const char *text_skip_space(const char *text);
std::int64_t text_span_in_set(const char *bytes, std::int64_t n, const char *set);
const char *text_rchr(const char *text, int c);
int text_has_prefix(const char *text, const char *prefix);
int text_has_prefix_nocase(const char *text, const char *prefix);
int text_has_suffix(const char *text, const char *suffix);
int text_has_suffix_nocase(const char *text, const char *suffix);
int text_in_list(const char *text, const char *const *list);

double text_to_double(const char *text);
int text_parse_float_unit(const char *text, const char *suffix, float *out);
int text_parse_float(const char *text, float *out);
int text_parse_unsigned_float_unit(const char *text, const char *suffix, float *out);
int text_parse_signed_float_unit(const char *text, const char *suffix, float *out);
int text_parse_signed_float(const char *text, float *out);
int text_parse_hex_n(const char *bytes, std::int64_t n, int *out);
int text_parse_dec_n(const char *bytes, std::int64_t n, int *out);
char *roman_to_decimal_text(const char *text);

// ASCII case-insensitive comparisons (the C library's _stricmp/_strnicmp).
int text_icmp(const char *a, const char *b);
int text_nicmp(const char *a, const char *b, std::int64_t n);

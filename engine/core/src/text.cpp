// String and number helpers.
#include "tavro/core/text.h"

#include <cerrno>
#include <cstring>

#include "tavro/core/darray.h"
#include "tavro/core/heap.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

namespace {

// Returns n + 1 so each copy has room for a terminator, e.g. n = 5 gives 6 bytes. A negative n, or
// one above 0x7FFFFFFE, stops the program through heap_fatal, so the + 1 never leaves the 32-bit
// range.
std::int32_t alloc_size(std::int64_t n) {
  if (n < 0 || n > 0x7FFFFFFE)
    heap_fatal();
  return static_cast<std::int32_t>(n + 1);
}

// The folded byte as an unsigned value, as the C library's comparisons give it.
int folded(char c) { return static_cast<unsigned char>(platform::ascii_lower(c)); }

// Only space, tab, newline and carriage return count; vertical tab and form feed do not.
// text_skip_space uses the same set at the front of a string.
bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Leading zeros are dropped but at least one byte is kept, so "000" parses as 0 and long
// zero-padded numbers still fit. The rest must be 1 to 32 bytes, which are copied into a
// terminated buffer because the input need not be terminated. Returns 1 and writes *out only on
// success.
int parse_base_n(const char *bytes, std::int64_t n, int *out, int base) {
  while (n > 1 && *bytes == '0') {
    ++bytes;
    --n;
  }
  if (n <= 0 || n > 32)
    return 0;
  char buf[33];
  std::memcpy(buf, bytes, static_cast<std::size_t>(n));
  buf[n] = 0;
  // strtoul sets errno only on failure, so errno is cleared first or an older range error would
  // reject a good number.
  errno = 0;
  char *end = nullptr;
  unsigned long v = platform::c_strtoul(buf, &end, base);
  // end == buf means no digits were read, *end != 0 means bytes were left over, and the final
  // check limits the value to 32 bits.
  if (errno != 0 || end == buf || *end != 0 || v > 0xFFFFFFFFul)
    return 0;
  *out = static_cast<int>(static_cast<std::uint32_t>(v));
  return 1;
}

} // namespace

// A null text gives null rather than an allocation.
char *text_dup(const char *text) {
  if (text == nullptr)
    return nullptr;
  return text_dup_n(text, static_cast<std::int64_t>(std::strlen(text)));
}

// Reads exactly n bytes, so bytes need not be terminated; with n = 0 nothing is copied.
char *text_dup_n(const char *bytes, std::int64_t n) {
  auto *c = static_cast<char *>(heap_alloc(alloc_size(n)));
  if (n > 0)
    std::memcpy(c, bytes, static_cast<std::size_t>(n));
  return c;
}

// strncpy copies at most length bytes from text + offset and stops early at text's terminator,
// zero-filling the rest of those length bytes.
char *text_dup_range(const char *text, std::int64_t offset, std::int64_t length) {
  if (text == nullptr)
    return nullptr;
  auto *c = static_cast<char *>(heap_alloc(alloc_size(length)));
  std::strncpy(c, text + offset, static_cast<std::size_t>(length));
  return c;
}

// Copies the text before the first match of pattern, e.g. "a.b.c" with "." gives "a". With no
// match the whole text is copied; an empty pattern matches at the start and gives an empty copy.
char *text_dup_before(const char *text, const char *pattern) {
  const char *p = std::strstr(text, pattern);
  if (p == nullptr)
    return text_dup(text);
  return text_dup_n(text, p - text);
}

// All three strings are read with strlen, and the total length goes through alloc_size's range
// check.
char *text_concat3(const char *a, const char *b, const char *c) {
  std::size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  auto *r = static_cast<char *>(heap_alloc(alloc_size(static_cast<std::int64_t>(la + lb + lc))));
  std::memcpy(r, a, la);
  std::memcpy(r + la, b, lb);
  std::memcpy(r + la + lb, c, lc);
  return r;
}

// Only ASCII letters change, through platform::ascii_lower, and the lowering is done on a fresh
// copy.
char *text_lower_dup(const char *text) {
  char *c = text_dup(text);
  for (char *p = c; *p != 0; ++p)
    *p = platform::ascii_lower(*p);
  return c;
}

// Returns null when there is nothing to strip, so callers get a new string only when it differs.
// For example "ab \n" gives "ab", "ab" gives null, and "  " gives "".
char *text_rstrip_dup(const char *text) {
  std::size_t n = std::strlen(text);
  if (n == 0 || !is_trailing_space(text[n - 1]))
    return nullptr;
  while (n > 0 && is_trailing_space(text[n - 1]))
    --n;
  return text_dup_n(text, static_cast<std::int64_t>(n));
}

// The argument order is pattern, replacement, text. Matches are replaced left to right without
// overlap, and each search resumes after the previous match, so replacement text is never searched
// again. For example pattern "aa" in "aaa" with "b" gives "ba". An empty pattern returns a plain
// copy.
char *text_replace_all_dup(const char *pattern, const char *replacement, const char *text) {
  if (text == nullptr)
    return nullptr;
  std::size_t lp = std::strlen(pattern);
  std::size_t lr = std::strlen(replacement);
  if (lp == 0)
    return text_dup(text);
  StringBuilder b;
  sbuf_init(&b);
  sbuf_append_bytes(&b, "", 0);
  const char *p = text;
  for (const char *hit; (hit = std::strstr(p, pattern)) != nullptr; p = hit + lp) {
    sbuf_append_bytes(&b, p, static_cast<std::uint64_t>(hit - p));
    sbuf_append_bytes(&b, replacement, lr);
  }
  sbuf_append_str(&b, p);
  // The builder's storage goes to the caller, who frees it.
  return b.data;
}

// Output is limited to 1024 characters plus the terminator, and vsnprintf cuts off anything
// longer. args is used up by this call.
char *text_vprintf_dup(const char *format, std::va_list args) {
  char buf[1025];
  platform::c_vsnprintf(buf, sizeof buf, format, args);
  return text_dup(buf);
}

char *text_printf_dup(const char *format, ...) {
  std::va_list ap;
  va_start(ap, format);
  char *r = text_vprintf_dup(format, ap);
  va_end(ap);
  return r;
}

// record is read as a pointer to its first char * field, and a null field counts as empty. The
// field is reallocated to old + add + 1 bytes, and the copy of add + 1 bytes includes text's
// terminator. The returned string may have moved.
char *strbuf_append(void *record, const char *text) {
  if (record == nullptr)
    return nullptr;
  auto **field = static_cast<char **>(record);
  std::size_t old = *field != nullptr ? std::strlen(*field) : 0;
  std::size_t add = std::strlen(text);
  *field = static_cast<char *>(heap_realloc(*field, alloc_size(static_cast<std::int64_t>(old + add))));
  std::memcpy(*field + old, text, add + 1);
  return *field;
}

void text_replace_char(char *text, char from, char to) {
  for (; *text != 0; ++text)
    if (*text == from)
      *text = to;
}

const char *text_skip_space(const char *text) {
  while (is_trailing_space(*text))
    ++text;
  return text;
}

// Counts the leading bytes of bytes that are in set, stopping at n. The bytes[i] != 0 test is
// needed because strchr finds the set's own terminator when asked for 0.
std::int64_t text_span_in_set(const char *bytes, std::int64_t n, const char *set) {
  std::int64_t i = 0;
  while (i < n && bytes[i] != 0 && std::strchr(set, bytes[i]) != nullptr)
    ++i;
  return i;
}

// Masking with 0xFF maps values such as sign-extended chars onto the byte they stand for.
const char *text_rchr(const char *text, int c) { return std::strrchr(text, c & 0xFF); }

// An empty prefix always matches.
int text_has_prefix(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0 ? 1 : 0;
}

int text_has_prefix_nocase(const char *text, const char *prefix) {
  return text_nicmp(text, prefix, static_cast<std::int64_t>(std::strlen(prefix))) == 0 ? 1 : 0;
}

// The lt >= ls test keeps text + lt - ls from pointing before the text.
int text_has_suffix(const char *text, const char *suffix) {
  std::size_t lt = std::strlen(text), ls = std::strlen(suffix);
  return lt >= ls && std::memcmp(text + lt - ls, suffix, ls) == 0 ? 1 : 0;
}

int text_has_suffix_nocase(const char *text, const char *suffix) {
  std::size_t lt = std::strlen(text), ls = std::strlen(suffix);
  return lt >= ls && text_icmp(text + lt - ls, suffix) == 0 ? 1 : 0;
}

// The list ends at a null entry, and matching is exact and case-sensitive.
int text_in_list(const char *text, const char *const *list) {
  for (; *list != nullptr; ++list)
    if (std::strcmp(*list, text) == 0)
      return 1;
  return 0;
}

// Compares the folded bytes as unsigned values and returns their difference at the first mismatch,
// or 0 at a shared terminator. For example "Abc" against "abd" gives 'c' - 'd' = -1.
int text_icmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int x = folded(*a);
    int y = folded(*b);
    if (x != y || x == 0)
      return x - y;
  }
}

// Looks at no more than n bytes and stops early at a shared terminator; n <= 0 gives 0.
int text_nicmp(const char *a, const char *b, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    int x = folded(a[i]);
    int y = folded(b[i]);
    if (x != y || x == 0)
      return x - y;
  }
  return 0;
}

// atof reports no error: text without a number gives 0.
double text_to_double(const char *text) { return platform::c_atof(text); }

// Accepts an optional sign, digits, and an optional fraction, with at least one digit overall, so
// ".5" passes and "." fails. There is no exponent. The rest of the text must equal suffix exactly,
// e.g. "12.5px" with "px" gives 12.5 and 1.
int text_parse_float_unit(const char *text, const char *suffix, float *out) {
  // Kept by hand: the value is built in float steps, which round some texts
  // differently from a whole-number or double reader.
  const char *p = text;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = *p++ == '-';
  float value = 0.0f;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits)
    value = value * 10.0f + static_cast<float>(*p - '0');
  if (*p == '.') {
    ++p;
    float f = 1.0f;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      f *= 0.1f;
      value += static_cast<float>(*p - '0') * f;
    }
  }
  // With no digits, *out is left untouched.
  if (digits == 0)
    return 0;
  *out = negative ? -value : value;
  // *out is already written here, even when a suffix mismatch makes the result 0.
  return std::strcmp(p, suffix) == 0 ? 1 : 0;
}

int text_parse_float(const char *text, float *out) { return text_parse_float_unit(text, "", out); }

// Rejects empty text and any explicit sign.
int text_parse_unsigned_float_unit(const char *text, const char *suffix, float *out) {
  if (*text == 0 || *text == '+' || *text == '-')
    return 0;
  return text_parse_float_unit(text, suffix, out);
}

// Requires an explicit sign, e.g. "+3" passes and "3" fails.
int text_parse_signed_float_unit(const char *text, const char *suffix, float *out) {
  if (*text != '+' && *text != '-')
    return 0;
  return text_parse_float_unit(text, suffix, out);
}

int text_parse_signed_float(const char *text, float *out) {
  return text_parse_signed_float_unit(text, "", out);
}

int text_parse_hex_n(const char *bytes, std::int64_t n, int *out) { return parse_base_n(bytes, n, out, 16); }

int text_parse_dec_n(const char *bytes, std::int64_t n, int *out) { return parse_base_n(bytes, n, out, 10); }

// Letters are read case-insensitively. The pairs CM, CD, XC, XL, IX and IV use up the next letter
// as well, and other characters add nothing. For example "MCMXC" gives 1000 + 900 + 90 = 1990.
// Order is not checked, so "IIII" gives 4. The sum is returned as newly allocated decimal text.
char *roman_to_decimal_text(const char *text) {
  long value = 0;
  for (const char *p = text; *p != 0; ++p) {
    char c = platform::ascii_lower(*p);
    char next = platform::ascii_lower(p[1]);
    switch (c) {
    case 'm':
      value += 1000;
      break;
    case 'd':
      value += 500;
      break;
    case 'l':
      value += 50;
      break;
    case 'v':
      value += 5;
      break;
    case 'c':
      if (next == 'm' || next == 'd') {
        value += next == 'm' ? 900 : 400;
        ++p;
      } else {
        value += 100;
      }
      break;
    case 'x':
      if (next == 'c' || next == 'l') {
        value += next == 'c' ? 90 : 40;
        ++p;
      } else {
        value += 10;
      }
      break;
    case 'i':
      if (next == 'x' || next == 'v') {
        value += next == 'x' ? 9 : 4;
        ++p;
      } else {
        value += 1;
      }
      break;
    default:
      break;
    }
  }
  return text_printf_dup("%ld", value);
}

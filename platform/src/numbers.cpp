// Locale-free number parsing and printing.
#include "tavro/platform/numbers.h"

#include "numbers_internal.h"
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace platform {
namespace {

// One C locale for the whole process, made on the first call; thread-safe by the static's
// initialisation.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Switches the calling thread to the C locale for one call.
class CLocaleScope {
public:
  // uselocale changes only this thread's locale and returns the previous one, which the destructor
  // puts back; copying is deleted so it is restored exactly once.
  CLocaleScope() : old_(uselocale(c_locale())) {}
  ~CLocaleScope() { uselocale(old_); }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
  locale_t old_;
};

// Steps over the one leading "+" a whole-text number may have; false for
// "+-", which from_chars would otherwise read as a minus sign.
bool skip_plus(const char *&b, const char *e) noexcept {
  // "+5" leaves b at '5', "+-5" is refused, and a lone "+" leaves b at e and passes here but fails
  // the b != e test later.
  if (b == e || *b != '+')
    return true;
  ++b;
  return b == e || *b != '-';
}

// Whole-text integer parse with an optional leading "+".
template <typename T> bool parse_integer(std::string_view text, T &out, int base) noexcept {
  const char *b = text.data();
  const char *e = b + text.size();
  if (!skip_plus(b, e))
    return false;
  auto r = std::from_chars(b, e, out, base);
  // The whole text must be consumed: "12x" stops short of e and fails, and a value out of T's
  // range gives result_out_of_range and fails.
  return r.ec == std::errc() && r.ptr == e && b != e;
}

} // namespace

bool parse_int64(std::string_view text, std::int64_t &out, int base) noexcept {
  return parse_integer(text, out, base);
}

bool parse_uint64(std::string_view text, std::uint64_t &out, int base) noexcept {
  return parse_integer(text, out, base);
}

bool parse_double(std::string_view text, double &out) noexcept {
  const char *b = text.data();
  const char *e = b + text.size();
  if (!skip_plus(b, e))
    return false;
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e && b != e;
}

std::string format_double(double value) {
  char buf[64];
  // to_chars with no format gives the shortest text that reads back to the same double, so 0.1
  // gives "0.1"; 64 bytes hold any such text.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string format_int(std::int64_t value) {
  char buf[32];
  // The longest int64 text, the minimum, is 20 characters with its sign, well within 32.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

int c_vsnprintf(char *buf, std::size_t n, const char *format, std::va_list args) noexcept {
  // Formatting runs under the C locale, so a decimal point is always '.', and the caller's locale
  // returns when the scope ends.
  CLocaleScope scope;
  return std::vsnprintf(buf, n, format, args);
}

int c_snprintf(char *buf, std::size_t n, const char *format, ...) noexcept {
  std::va_list ap;
  va_start(ap, format);
  int r = c_vsnprintf(buf, n, format, ap);
  va_end(ap);
  return r;
}

int c_vfprintf(std::FILE *stream, const char *format, std::va_list args) noexcept {
  CLocaleScope scope;
  return std::vfprintf(stream, format, args);
}

// The _l functions take the locale directly, so these need no thread switch.
double c_strtod(const char *text, char **end) noexcept { return strtod_l(text, end, c_locale()); }
long c_strtol(const char *text, char **end, int base) noexcept {
  return strtol_l(text, end, base, c_locale());
}
unsigned long c_strtoul(const char *text, char **end, int base) noexcept {
  return strtoul_l(text, end, base, c_locale());
}
double c_atof(const char *text) noexcept { return c_strtod(text, nullptr); }

int c_sscanf(const char *text, const char *format, ...) noexcept {
  CLocaleScope scope;
  std::va_list ap;
  va_start(ap, format);
  int r = std::vsscanf(text, format, ap);
  va_end(ap);
  return r;
}

} // namespace platform

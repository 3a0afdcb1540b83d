// Wide and narrow text conversions and the shared text helpers.
#include "tavro/common/text.h"

#include <cstring>
#include <stdexcept>

#include "tavro/common/memory.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

namespace manager {
namespace {

const char kConversionFailed[] = "Conversion failed.";
const char kInvalidCharacters[] = "Invalid characters detected.";

bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The narrow code page has no unpaired surrogate: it becomes "_" there, as
// any character a code page lacks does.
std::u16string withoutUnpairedSurrogates(std::u16string_view text) {
  std::u16string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!isSurrogate(out[i]))
      continue;
    bool paired = out[i] <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF;
    if (paired)
      ++i;
    else
      out[i] = u'_';
  }
  return out;
}

bool isTrimmed(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n'; }

} // namespace

// A non-UTF-16 source is returned byte for byte, whatever the target. UTF-16 input drops an odd
// trailing byte and stops at the first NUL. An empty result, or a UTF-16 target, throws.
std::string wideToNarrow(MemoryView view, TextEncoding source, TextEncoding target) {
  if (source != TextEncoding::Utf16)
    return std::string(reinterpret_cast<const char *>(view.data()), view.size());
  std::u16string text(view.size() / 2, u'\0');
  if (!text.empty())
    std::memcpy(text.data(), view.data(), text.size() * 2);
  text.resize(std::u16string_view(text.c_str()).size());
  if (text.empty() || target == TextEncoding::Utf16)
    throw std::runtime_error(kConversionFailed);
  if (target == TextEncoding::Ansi)
    return platform::utf16_to_narrow(withoutUnpairedSurrogates(text));
  return platform::utf16_to_utf8(text);
}

// Empty text returns empty here, because wideToNarrow would throw on it.
std::string toNarrowString(const std::u16string &text, TextEncoding target) {
  if (text.empty())
    return {};
  return wideToNarrow(MemoryView(text.data(), static_cast<std::uint32_t>(text.size() * 2)),
                      TextEncoding::Utf16, target);
}

// UTF-16 is copied as is, with no cut at NUL. Any other encoding is cut at the first NUL and
// decoded as strict UTF-8; an empty or invalid result throws.
std::u16string narrowToWide(MemoryView view, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf16) {
    std::u16string text(view.size() / 2, u'\0');
    if (!text.empty())
      std::memcpy(text.data(), view.data(), text.size() * 2);
    return text;
  }
  std::string_view bytes(reinterpret_cast<const char *>(view.data()), view.size());
  bytes = bytes.substr(0, bytes.find('\0'));
  std::u16string out;
  if (bytes.empty() || !platform::utf8_to_utf16_strict(bytes, out))
    throw std::runtime_error(kInvalidCharacters);
  return out;
}

std::u16string toWideString(const std::string &text, TextEncoding encoding) {
  if (text.empty())
    return {};
  return narrowToWide(MemoryView::fromString(text), encoding);
}

std::u16string utf8ToWideBuffered(MemoryView utf8) { return narrowToWide(utf8, TextEncoding::Utf8); }

std::u16string utf8ToWideBuffered(const std::string &utf8) { return toWideString(utf8, TextEncoding::Utf8); }

// Each search resumes after the inserted replacement, so a replacement that contains the pattern
// cannot loop: replacing "a" by "aa" in "aa" gives "aaaa".
std::u16string replaceAll(const std::u16string &text, std::u16string_view pattern,
                          std::u16string_view replacement) {
  std::u16string out = text;
  if (pattern.empty())
    return out;
  std::size_t p = out.find(pattern);
  while (p != std::u16string::npos) {
    out.replace(p, pattern.size(), replacement);
    p = out.find(pattern, p + replacement.size());
  }
  return out;
}

void toUpperInPlace(std::u16string &text) {
  for (char16_t &c : text)
    c = platform::ascii_upper(c);
}

void toLowerInPlace(std::u16string &text) {
  for (char16_t &c : text)
    c = platform::ascii_lower(c);
}

std::u16string toLowerCopy(std::u16string text) {
  toLowerInPlace(text);
  return text;
}

bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return platform::equal_ascii_nocase(a, b);
}

// Only blank, CR and LF are removed, not tabs.
std::u16string trim(const std::u16string &text) {
  std::size_t first = 0;
  while (first < text.size() && isTrimmed(text[first]))
    ++first;
  std::size_t end = text.size();
  while (end > first && isTrimmed(text[end - 1]))
    --end;
  return text.substr(first, end - first);
}

std::u16string trimLeft(const std::u16string &text) {
  std::size_t first = 0;
  while (first < text.size() && isTrimmed(text[first]))
    ++first;
  return text.substr(first);
}

// Keeps at most maxUnits units, and one fewer when the cut would split a surrogate pair. text[n]
// exists because text is longer than maxUnits.
std::u16string cutText(std::u16string_view text, std::size_t maxUnits) {
  if (text.size() <= maxUnits)
    return std::u16string(text);
  std::size_t n = maxUnits;
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF && text[n] >= 0xDC00 && text[n] <= 0xDFFF)
    --n;
  return std::u16string(text.substr(0, n));
}

// Below 1 MiB the count is rounded up to kilobytes: 1 gives "1 KB", 1024 gives "1 KB" and 1025
// gives "2 KB".
std::u16string formatByteSize(std::int64_t bytes) {
  if (bytes == 0)
    return u"0 B";
  char buf[256];
  if (bytes < 1048576) {
    // Truncating division, so a negative count shows as its kilobytes too.
    platform::c_snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
  } else {
    // From 2^30 bytes on, the unit is GB with one decimal; below that it is MB, so 1572864 gives
    // "1.5 MB".
    bool gb = bytes >= 1073741824;
    // The quotient goes through single precision, so 1073741823 shows as 1024.0 MB.
    auto q = static_cast<float>(static_cast<long double>(bytes) / (gb ? 1073741824.0L : 1048576.0L));
    platform::c_snprintf(buf, sizeof buf, gb ? "%.1f GB" : "%.1f MB", static_cast<double>(q));
  }
  return platform::utf8_to_utf16(buf);
}

} // namespace manager

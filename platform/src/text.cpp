// UTF conversions and case folding.
#include "tavro/platform/text.h"

#include <utility>

namespace platform {
namespace {

// The code point that stands for each byte or unit that cannot be decoded.
constexpr char32_t kReplacement = 0xFFFD;

// Appends c as one to four UTF-8 bytes, chosen by its size. For example U+00E9 is below 0x800, so
// it gives 0xC0 | 0x03 = 0xC3 and then 0x80 | 0x29 = 0xA9.
void put_utf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[i] into c and advances i. A malformed,
// truncated or overlong sequence, an encoded surrogate or a value past
// U+10FFFF gives false with c = U+FFFD and one byte consumed.
bool next_utf8(std::string_view s, std::size_t &i, char32_t &c) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    c = b0;
    return true;
  }
  c = kReplacement;
  // The lead byte fixes the length. 0xC0 and 0xC1 could only start an overlong two-byte form, and
  // 0xF5 and above would pass U+10FFFF, so they give 0, as a stray continuation byte does.
  int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 && b0 < 0xF0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return false;
  }
  // Keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F, >> 3 = 0x0F, >> 4 = 0x07. For C3 A9, v
  // starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
  char32_t v = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    // Only one byte is consumed here, so the byte that broke the sequence is decoded afresh as the
    // start of the next one.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    v = (v << 6) | (b & 0x3F);
  }
  bool overlong = (len == 3 && v < 0x800) || (len == 4 && v < 0x10000);
  if (overlong || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += len;
  c = v;
  return true;
}

// Writes digits upper-case hex digits, most significant first; 0x1B with 2 digits gives 1B.
void put_hex(std::string &out, const char *prefix, unsigned value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  out += prefix;
  for (int d = digits - 1; d >= 0; --d)
    out.push_back(kHex[(value >> (4 * d)) & 0xF]);
}

} // namespace

// Above U+FFFF, c - 0x10000 is split into two 10-bit halves. U+1F600 gives 0xF600, hence 0xD800 +
// 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void put_utf16(std::u16string &out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        put_hex(out, "\\x", b, 2);
      }
      ++i;
      continue;
    }
    std::size_t start = i;
    char32_t c = 0;
    if (!next_utf8(text, i, c))
      put_hex(out, "\\x", b, 2);
    else if (c < 0xA0)
      put_hex(out, "\\u", static_cast<unsigned>(c), 4);
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Each undecodable byte becomes U+FFFD. The byte count is room enough, since no byte yields more
  // than one UTF-16 unit.
  out.reserve(text.size());
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    next_utf8(text, i, c);
    put_utf16(out, c);
  }
  return out;
}

// On the first malformed sequence out is left unchanged, as the result is built apart and moved in
// only on success.
bool utf8_to_utf16_strict(std::string_view text, std::u16string &out) {
  std::u16string result;
  result.reserve(text.size());
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!next_utf8(text, i, c))
      return false;
    put_utf16(result, c);
  }
  out = std::move(result);
  return true;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one is joined and both units are consumed: D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A lone surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    put_utf8(out, c);
  }
  return out;
}

// Maps only ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic; any other unit comes back
// unchanged.
char16_t to_upper(char16_t c) noexcept {
  if (c >= u'a' && c <= u'z')
    return static_cast<char16_t>(c - 32);
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
    return static_cast<char16_t>(c - 32);
  if (c == 0xFF)
    return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs: odd upper/even lower in most of the block,
    // even/odd in 0x139..0x148 and 0x179..0x17E.
    bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
      return c;
    if (shifted ? (c % 2 == 0) : (c % 2 == 1))
      return static_cast<char16_t>(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2)
    return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F)
    return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F)
    return static_cast<char16_t>(c - 80);
  return c;
}

char16_t to_lower(char16_t c) noexcept {
  if (c >= u'A' && c <= u'Z')
    return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
    return static_cast<char16_t>(c + 32);
  if (c == 0x178)
    return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F)
      return c;
    if (shifted ? (c % 2 == 1) : (c % 2 == 0))
      return static_cast<char16_t>(c + 1);
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
    return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F)
    return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F)
    return static_cast<char16_t>(c + 80);
  return c;
}

// Orders by upper-cased code unit values, not by any locale; when one view is a prefix of the
// other, the shorter sorts first.
int compare_nocase(std::u16string_view a, std::u16string_view b) noexcept {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = to_upper(a[i]);
    char16_t y = to_upper(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool equal_nocase(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && compare_nocase(a, b) == 0;
}

} // namespace platform

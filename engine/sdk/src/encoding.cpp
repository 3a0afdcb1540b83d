// Decoders, the UTF-8 encoder, output conversion with transliteration, the
// line reader and the XML text helpers.
#include "tavro/sdk/encoding.h"

#include <algorithm>
#include <cstring>

#include "encoding_tables.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/wave.h"
#include "tavro/sdk/istream.h"

namespace {

// Code point returned for any sequence a decoder cannot read.
constexpr std::uint32_t kReplacement = 0xFFFD;

// Reads a byte as 0..255 whatever the signedness of char, so shifts and range tests see e.g. 0xC3
// rather than a negative value.
unsigned byte_at(const char *bytes, std::int64_t i) { return static_cast<unsigned char>(bytes[i]); }

// UTF-8 continuation bytes have the form 10xxxxxx (0x80..0xBF).
bool is_continuation(unsigned b) { return (b & 0xC0) == 0x80; }

// Decoder selection by name; the first matching rule decides.
enum class Kind { kUtf8, kUtf16Bom, kUtf16Le, kUtf16Be, kCodepage };

// names holds up to six accepted spellings of one encoding; unused slots are null and skipped when
// matching.
struct DecoderRule {
  const char *names[6];
  Kind kind;
  const char *codepage; // canonical table name for kCodepage
};

// Generic "UTF-16" is kUtf16Bom: its byte order is taken from the first two input bytes. Each
// kCodepage rule names the table that maps single bytes to code points.
const DecoderRule kDecoderRules[] = {
    {{"UTF-8", "UTF8"}, Kind::kUtf8, nullptr},
    {{"UTF-16", "UTF16"}, Kind::kUtf16Bom, nullptr},
    {{"UTF-16LE", "UTF16LE"}, Kind::kUtf16Le, nullptr},
    {{"UTF-16BE", "UTF16BE"}, Kind::kUtf16Be, nullptr},
    {{"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN-1", "LATIN1"}, Kind::kCodepage, "ISO-8859-1"},
    {{"ISO-8859-2", "ISO8859-2", "ISO_8859-2", "LATIN-2", "LATIN2"}, Kind::kCodepage, "ISO-8859-2"},
    {{"ISO-8859-15", "ISO8859-15", "ISO_8859-15", "LATIN-9", "LATIN9"}, Kind::kCodepage, "ISO-8859-15"},
    {{"WINDOWS-1250", "WINDOWS1250", "CP1250"}, Kind::kCodepage, "WINDOWS-1250"},
    {{"WINDOWS-1252", "WINDOWS1252", "CP1252"}, Kind::kCodepage, "WINDOWS-1252"},
    {{"ISO-8859-3", "ISO8859-3", "ISO_8859-3", "LATIN-3", "LATIN3"}, Kind::kCodepage, "ISO-8859-3"},
    {{"ISO-8859-4", "ISO8859-4", "ISO_8859-4", "LATIN-4", "LATIN4"}, Kind::kCodepage, "ISO-8859-4"},
    {{"ISO-8859-5", "ISO8859-5", "ISO_8859-5"}, Kind::kCodepage, "ISO-8859-5"},
    {{"ISO-8859-6", "ISO8859-6", "ISO_8859-6"}, Kind::kCodepage, "ISO-8859-6"},
    {{"ISO-8859-7", "ISO8859-7", "ISO_8859-7"}, Kind::kCodepage, "ISO-8859-7"},
    {{"ISO-8859-8", "ISO8859-8", "ISO_8859-8"}, Kind::kCodepage, "ISO-8859-8"},
    {{"ISO-8859-9", "ISO8859-9", "ISO_8859-9", "LATIN-5", "LATIN5"}, Kind::kCodepage, "ISO-8859-9"},
    {{"ISO-8859-10", "ISO8859-10", "ISO_8859-10", "LATIN-6", "LATIN6"}, Kind::kCodepage, "ISO-8859-10"},
    {{"ISO-8859-11", "ISO8859-11", "ISO_8859-11"}, Kind::kCodepage, "ISO-8859-11"},
    {{"ISO-8859-13", "ISO8859-13", "ISO_8859-13", "LATIN-7", "LATIN7"}, Kind::kCodepage, "ISO-8859-13"},
    {{"ISO-8859-14", "ISO8859-14", "ISO_8859-14", "LATIN-8", "LATIN8"}, Kind::kCodepage, "ISO-8859-14"},
    {{"ISO-8859-16", "ISO8859-16", "ISO_8859-16", "LATIN-10", "LATIN10"}, Kind::kCodepage, "ISO-8859-16"},
    {{"WINDOWS-1251", "WINDOWS1251", "CP1251"}, Kind::kCodepage, "WINDOWS-1251"},
    {{"WINDOWS-1253", "WINDOWS1253", "CP1253"}, Kind::kCodepage, "WINDOWS-1253"},
    {{"WINDOWS-1254", "WINDOWS1254", "CP1254"}, Kind::kCodepage, "WINDOWS-1254"},
    {{"WINDOWS-1255", "WINDOWS1255", "CP1255"}, Kind::kCodepage, "WINDOWS-1255"},
    {{"WINDOWS-1256", "WINDOWS1256", "CP1256"}, Kind::kCodepage, "WINDOWS-1256"},
    {{"WINDOWS-1257", "WINDOWS1257", "CP1257"}, Kind::kCodepage, "WINDOWS-1257"},
    {{"WINDOWS-1258", "WINDOWS1258", "CP1258"}, Kind::kCodepage, "WINDOWS-1258"},
};

// Returns the first rule with a spelling equal to encoding ignoring case, e.g. "latin1" or
// "cp1252"; null for a null or unknown name.
const DecoderRule *find_rule(const char *encoding) {
  if (encoding == nullptr)
    return nullptr;
  for (const DecoderRule &rule : kDecoderRules)
    for (const char *name : rule.names)
      if (name != nullptr && text_icmp(name, encoding) == 0)
        return &rule;
  return nullptr;
}

// Matches exactly and case-sensitively, since callers pass a rule's canonical name; null when no
// table has that name, which decoder_init and codepage_table treat as unsupported.
const std::uint16_t *table_by_canonical_name(const char *name) {
  for (int i = 0; i < kCodepageTableCount; ++i)
    if (std::strcmp(kCodepageTables[i].name, name) == 0)
      return kCodepageTables[i].table;
  return nullptr;
}

// names must end with a null entry; comparison ignores case.
bool name_is(const char *encoding, const char *const *names) {
  if (encoding == nullptr)
    return false;
  for (; *names != nullptr; ++names)
    if (text_icmp(encoding, *names) == 0)
      return true;
  return false;
}

// The spellings whose text is two bytes per unit, used for string length and line scanning.
const char *const kUtf16Names[] = {"UTF-16LE", "UTF16LE", "UTF-16BE", "UTF16BE", "UTF-16", "UTF16", nullptr};

} // namespace

// Decodes one code point from at most n bytes and sets *length to the bytes used. A bad lead byte
// (0x80..0xC1, 0xF5..0xFF) or a short or broken sequence gives U+FFFD with length 1, so the caller
// resumes at the next byte. Example: E2 82 AC gives (0x2<<12)|(0x02<<6)|0x2C = U+20AC with length
// 3.
std::uint32_t utf8_next_codepoint_n(const char *bytes, std::int64_t n, int *length) {
  unsigned b0 = byte_at(bytes, 0);
  *length = 1;
  if (b0 < 0x80)
    return b0;
  // 0xC0 and 0xC1 are left out as leads because they could only encode values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF && n >= 2 && is_continuation(byte_at(bytes, 1))) {
    *length = 2;
    return ((b0 & 0x1F) << 6) | (byte_at(bytes, 1) & 0x3F);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && n >= 3 && is_continuation(byte_at(bytes, 1)) &&
      is_continuation(byte_at(bytes, 2))) {
    *length = 3;
    std::uint32_t c = ((b0 & 0x0F) << 12) | ((byte_at(bytes, 1) & 0x3F) << 6) | (byte_at(bytes, 2) & 0x3F);
    // Overlong three-byte forms and UTF-16 surrogates are whole sequences but not characters: all
    // three bytes are consumed and U+FFFD returned.
    return (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) ? kReplacement : c;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && n >= 4 && is_continuation(byte_at(bytes, 1)) &&
      is_continuation(byte_at(bytes, 2)) && is_continuation(byte_at(bytes, 3))) {
    *length = 4;
    std::uint32_t c = ((b0 & 0x07) << 18) | ((byte_at(bytes, 1) & 0x3F) << 12) |
                      ((byte_at(bytes, 2) & 0x3F) << 6) | (byte_at(bytes, 3) & 0x3F);
    // An overlong four-byte form likewise becomes U+FFFD, consuming four bytes.
    return c < 0x10000 ? kReplacement : c;
  }
  return kReplacement;
}

// The same decoding for a zero-terminated string: n counts up to four bytes before the terminator,
// so the decoder never looks past it. For C3 A9 00, n stops at 2 and U+00E9 is read with length 2.
std::uint32_t utf8_next_codepoint(const char *bytes, int *length) {
  // A zero byte is no continuation byte, so reading stops at the terminator.
  std::int64_t n = 1;
  while (n < 4 && bytes[n - 1] != 0 && bytes[n] != 0)
    ++n;
  return utf8_next_codepoint_n(bytes, n, length);
}

namespace {

// Adapts the UTF-8 decoder to the TextDecoder step signature; the decoder state is not needed.
std::uint32_t utf8_step(const TextDecoder *, const char *bytes, std::int64_t n, int *length) {
  return utf8_next_codepoint_n(bytes, n, length);
}

// One 16-bit unit in the decoder's byte order; bytes must hold two bytes.
unsigned unit_at(const TextDecoder *d, const char *bytes) {
  return d->big_endian ? (byte_at(bytes, 0) << 8) | byte_at(bytes, 1)
                       : (byte_at(bytes, 1) << 8) | byte_at(bytes, 0);
}

} // namespace

// Decodes one unit or surrogate pair. A high surrogate followed by a low one combines: D83D DE00
// gives 0x10000 + (0x3D<<10) + 0x200 = U+1F600, length 4. A lone surrogate, or a high one at the
// input's end, gives U+FFFD with length 2.
std::uint32_t utf16_next_codepoint(const TextDecoder *decoder, const char *bytes, std::int64_t n,
                                   int *length) {
  if (n < 2) {
    // A final odd byte cannot form a unit.
    *length = 1;
    return kReplacement;
  }
  unsigned u = unit_at(decoder, bytes);
  *length = 2;
  if (u < 0xD800 || u > 0xDFFF)
    return u;
  if (u <= 0xDBFF && n >= 4) {
    unsigned low = unit_at(decoder, bytes + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      *length = 4;
      return 0x10000 + ((u & 0x3FF) << 10) + (low & 0x3FF);
    }
  }
  return kReplacement;
}

// Single-byte code pages: the byte indexes a 256-entry table of code points; n is unused because
// one byte is always present.
std::uint32_t codepage_next_codepoint(const TextDecoder *decoder, const char *bytes, std::int64_t,
                                      int *length) {
  *length = 1;
  return decoder->table[byte_at(bytes, 0)];
}

// Returns 0 for an unknown name or a code page without a table, else 1. bytes may be null when
// only support is being checked, as encoding_supported does.
int decoder_init(TextDecoder *decoder, const char *encoding, const char *bytes, std::int64_t n) {
  const DecoderRule *rule = find_rule(encoding);
  if (rule == nullptr)
    return 0;
  *decoder = {};
  switch (rule->kind) {
  case Kind::kUtf8:
    decoder->step = utf8_step;
    break;
  case Kind::kUtf16Bom:
    decoder->step = utf16_next_codepoint;
    // Generic UTF-16 is read little-endian only after an FF FE mark; any other start, or no bytes,
    // means big-endian. The mark decodes to U+FEFF, which otext_decode drops at offset 0.
    decoder->big_endian =
        !(bytes != nullptr && n >= 2 && byte_at(bytes, 0) == 0xFF && byte_at(bytes, 1) == 0xFE);
    break;
  case Kind::kUtf16Le:
    decoder->step = utf16_next_codepoint;
    break;
  case Kind::kUtf16Be:
    decoder->step = utf16_next_codepoint;
    decoder->big_endian = 1;
    break;
  case Kind::kCodepage:
    decoder->step = codepage_next_codepoint;
    decoder->table = table_by_canonical_name(rule->codepage);
    if (decoder->table == nullptr)
      return 0;
    break;
  }
  return 1;
}

// The single-byte table of a code-page encoding, or null for unknown names and the UTF encodings.
const std::uint16_t *codepage_table(const char *encoding) {
  const DecoderRule *rule = find_rule(encoding);
  if (rule == nullptr || rule->kind != Kind::kCodepage)
    return nullptr;
  return table_by_canonical_name(rule->codepage);
}

// Decodes into UTF-8 through an offset-keeping editor, so each output character still maps to the
// input bytes it came from. Null only for an unsupported encoding; undecodable input becomes
// U+FFFD instead of failing.
OffsetText *otext_decode(const OffsetText *source, const char *encoding) {
  TextDecoder d;
  if (!decoder_init(&d, encoding, source->data, source->length))
    return nullptr;
  OtextEditor e;
  otext_editor_init(&e, source);
  while (e.position < source->length) {
    const std::int64_t p = e.position;
    int n = 0;
    std::uint32_t c = decoder_next(&d, source->data + p, source->length - p, &n);
    // Requiring a single byte equal to the value means a two-byte UTF-16 unit, or a code-page byte
    // mapped to a different value, is still rewritten.
    if (c < 0x80 && n == 1 && byte_at(source->data, p) == c) {
      // An ASCII byte that stands for itself keeps its own range.
      otext_editor_keep(&e, 1);
      continue;
    }
    // Other characters replace their bytes; U+FEFF at offset 0 is a byte-order mark and is dropped
    // without insertion.
    otext_editor_skip(&e, n);
    if (!(c == 0xFEFF && p == 0))
      otext_editor_insert_char(&e, c);
  }
  // When the editor yields null, a copy of the source is returned instead.
  OffsetText *out = otext_editor_result(&e);
  return out != nullptr ? out : otext_copy(source);
}

// Wraps the bytes as text at offset 0 and decodes them; the temporary raw text is freed before
// returning.
OffsetText *text_decode_bytes(const char *bytes, std::int64_t n, const char *encoding) {
  if (!encoding_supported(encoding))
    return nullptr;
  OffsetText *raw = otext_from_bytes(0, bytes, n);
  OffsetText *out = otext_decode(raw, encoding);
  otext_free(raw);
  return out;
}

// Where the string ends depends on the encoding: UTF-16 names stop at a zero 16-bit unit, all
// others at a zero byte.
OffsetText *text_decode_string(const char *text, const char *encoding) {
  return text_decode_bytes(text, text_length_function(encoding)(text), encoding);
}

namespace {

// Steps two bytes at a time until a unit with both bytes zero; the text must end with such an
// aligned unit.
std::int64_t utf16_length(const char *text) {
  std::int64_t n = 0;
  while (text[n] != 0 || text[n + 1] != 0)
    n += 2;
  return n;
}

std::int64_t byte_length(const char *text) { return static_cast<std::int64_t>(std::strlen(text)); }

} // namespace

text_length_fn text_length_function(const char *encoding) {
  return name_is(encoding, kUtf16Names) ? utf16_length : byte_length;
}

// Turns a generic UTF-16 name into the explicit one decoder_init would choose: FF FE gives
// "UTF-16LE", anything else "UTF-16BE". Other names and null come back unchanged.
const char *utf16_resolve_name(const char *encoding, const char *bytes, std::int64_t n) {
  if (encoding == nullptr || (text_icmp(encoding, "UTF-16") != 0 && text_icmp(encoding, "UTF16") != 0))
    return encoding;
  bool little = bytes != nullptr && n >= 2 && byte_at(bytes, 0) == 0xFF && byte_at(bytes, 1) == 0xFE;
  return little ? "UTF-16LE" : "UTF-16BE";
}

int encoding_supported(const char *encoding) {
  TextDecoder d;
  return decoder_init(&d, encoding, nullptr, 0);
}

// Decoding UTF-8 as UTF-8 keeps valid text and replaces each broken sequence with U+FFFD, keeping
// offsets.
OffsetText *otext_utf8_clean(const OffsetText *text) { return otext_decode(text, "UTF-8"); }

// Writes c as UTF-8 and returns the byte count. k counts the limits c exceeds, choosing 1 to 6
// bytes and the lead mask: U+20AC exceeds 0x7F and 0x7FF, so k = 2 and out gets E2 82 AC. out must
// hold k + 1 bytes.
int utf8_encode(std::uint32_t c, char *out) {
  static const std::uint32_t kLimits[] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF};
  static const unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  int k = 0;
  for (std::uint32_t limit : kLimits)
    if (c > limit)
      ++k;
  out[0] = static_cast<char>((c >> (6 * k)) | kLead[k]);
  for (int i = 1; i <= k; ++i)
    out[i] = static_cast<char>(0x80 | ((c >> (6 * (k - i))) & 0x3F));
  return k + 1;
}

// Three nested tables: bits 12..19 of c pick a page, bits 4..11 a row in it, the low four bits the
// string. An empty string means no transliteration.
const char *translit_lookup(std::uint32_t c) {
  // Code points from U+100000 on are private use (or invalid) and have no
  // transliteration; they must not fall onto the entries of U+0xxxx.
  if (c >= 0x100000)
    return "";
  unsigned page = kTranslitLevel1[(c >> 12) & 0xFF];
  unsigned row = kTranslitLevel2[page * 256 + ((c >> 4) & 0xFF)];
  return kTranslitStrings[kTranslitLevel3[row * 16 + (c & 0xF)]];
}

// Output conversion.

namespace {

enum class Target { kUtf8, kLatin1, kLatin2, kLatin14, kLatin15, kLatin16, kAscii };

struct TargetRule {
  const char *names[4];
  Target target;
};

// Output names, compared ignoring case; encodings not listed here cannot be targets.
const TargetRule kTargetRules[] = {
    {{"UTF-8", "UTF8"}, Target::kUtf8},
    {{"ISO-8859-1", "ISO8859-1", "ISO_8859-1"}, Target::kLatin1},
    {{"ISO-8859-2", "ISO8859-2", "ISO_8859-2"}, Target::kLatin2},
    {{"ISO-8859-14", "ISO8859-14", "ISO_8859-14"}, Target::kLatin14},
    {{"ISO-8859-15", "ISO8859-15", "ISO_8859-15"}, Target::kLatin15},
    {{"ISO-8859-16", "ISO8859-16", "ISO_8859-16"}, Target::kLatin16},
    {{"ASCII"}, Target::kAscii},
};

// The byte of a code page that decodes to c (searched from 0xA0), or -1.
int reverse_lookup(const std::uint16_t *table, std::uint32_t c) {
  // The search starts at 0xA0 because convert handles all lower code points before any lookup.
  for (int b = 0xA0; b < 256; ++b)
    if (table[b] == c)
      return b;
  return -1;
}

// One converted code point: text points either into byte, for a single mapped byte, or at a
// transliteration string; n is its length.
struct Conversion {
  char byte[1];
  const char *text; // bytes to write
  std::int64_t n;   // their count
};

// text points at this object's own byte, so the Conversion must outlive the insertion that copies
// it.
void set_byte(Conversion *out, int b) {
  out->byte[0] = static_cast<char>(b);
  out->text = out->byte;
  out->n = 1;
}

void set_text(Conversion *out, const char *text) {
  out->text = text;
  out->n = static_cast<std::int64_t>(std::strlen(text));
}

// A fixed byte for c, or -1.
int fixed_byte(std::uint32_t c, const std::uint32_t (*pairs)[2], int count) {
  // Linear search over (code point, byte) pairs.
  for (int i = 0; i < count; ++i)
    if (pairs[i][0] == c)
      return static_cast<int>(pairs[i][1]);
  return -1;
}

// Code points the ISO-8859-2 table lookup does not give; each maps either to an ASCII character or
// to a byte of the target code page.
const std::uint32_t kLatin2Extra[][2] = {
    {0xA2, 'c'},   {0xA6, '|'},   {0xA9, 'C'},   {0xAE, 'R'},   {0xD0, 'D'},   {0xDE, 'T'},   {0xF0, 'd'},
    {0xFE, 't'},   {0x131, 'i'},  {0x138, 'k'},  {0x149, 'N'},  {0x14A, 'n'},  {0x218, 0xAA}, {0x219, 0xBA},
    {0x21A, 0xDE}, {0x21B, 0xFE}, {0x2C7, 0xB7}, {0x2D8, 0xA2}, {0x2D9, 0xFF}, {0x2DB, 0xB2}, {0x2DD, 0xBD},
};

// The same for ISO-8859-16: extra code points mapped straight to target bytes.
const std::uint32_t kLatin16Extra[][2] = {
    {0x15E, 0xAA}, {0x15F, 0xBA}, {0x162, 0xDE},  {0x163, 0xFE},  {0x218, 0xAA},  {0x219, 0xBA},
    {0x21A, 0xDE}, {0x21B, 0xFE}, {0x201D, 0xB5}, {0x201E, 0xA5}, {0x20AC, 0xA4},
};

// The pair count is taken from the array type.
template <std::size_t N> int extra_byte(std::uint32_t c, const std::uint32_t (&pairs)[N][2]) {
  return fixed_byte(c, pairs, static_cast<int>(N));
}

// Chooses one byte for c in the target, or falls back to its transliteration. Only called for c of
// 0x80 and up, so for Latin targets 0x80..0x9F pass through as the same byte. Latin-15 example:
// U+20AC becomes 0xA4, while U+2019 has no byte and is transliterated.
void convert(Target target, std::uint32_t c, Conversion *out) {
  int b = -1;
  switch (target) {
  case Target::kUtf8:
    break;
  // ISO-8859-1 covers exactly the first 256 code points, so the value is the byte.
  case Target::kLatin1:
    if (c <= 0xFF)
      b = static_cast<int>(c);
    break;
  // ASCII has no byte above 0x7F, so each such character is transliterated.
  case Target::kAscii:
    if (c <= 0x7F)
      b = static_cast<int>(c);
    break;
  case Target::kLatin2:
    if (c < 0xA0) {
      b = static_cast<int>(c);
    } else if (c == 0x2DA || c == 0x2DC) {
      set_text(out, "");
      return;
    } else {
      // Only code points up to 0x17F are looked up in the table; the rest go to the extra pairs.
      if (c <= 0x17F)
        b = reverse_lookup(table_by_canonical_name("ISO-8859-2"), c);
      if (b < 0)
        b = extra_byte(c, kLatin2Extra);
    }
    break;
  case Target::kLatin14:
    if (c < 0xA0)
      b = static_cast<int>(c);
    else if (c <= 0x17F || (c >= 0x1E00 && c <= 0x1EF7))
      b = reverse_lookup(table_by_canonical_name("ISO-8859-14"), c);
    break;
  case Target::kLatin15:
    if (c < 0xA0)
      b = static_cast<int>(c);
    else if (c <= 0x17F)
      b = reverse_lookup(table_by_canonical_name("ISO-8859-15"), c);
    else if (c == 0x20AC)
      b = 0xA4;
    break;
  case Target::kLatin16:
    if (c < 0xA0)
      b = static_cast<int>(c);
    else if (c <= 0x17F)
      b = reverse_lookup(table_by_canonical_name("ISO-8859-16"), c);
    if (b < 0)
      b = extra_byte(c, kLatin16Extra);
    break;
  }
  // An empty transliteration removes the character from the output.
  if (b >= 0)
    set_byte(out, b);
  else
    set_text(out, translit_lookup(c));
}

} // namespace

// Converts UTF-8 text to the named output encoding, keeping offsets; unknown names give null.
// ASCII is kept as it is, and every other code point, U+FFFD from a broken sequence included, is
// replaced by its converted bytes.
OffsetText *otext_encode(const OffsetText *text, const char *encoding) {
  const TargetRule *rule = nullptr;
  for (const TargetRule &r : kTargetRules)
    for (const char *name : r.names)
      if (name != nullptr && encoding != nullptr && text_icmp(name, encoding) == 0)
        rule = &r;
  if (rule == nullptr)
    return nullptr;
  // UTF-8 output is only cleaned: broken sequences become U+FFFD.
  if (rule->target == Target::kUtf8)
    return otext_decode(text, "UTF-8");
  OtextEditor e;
  otext_editor_init(&e, text);
  while (e.position < text->length) {
    int n = 0;
    std::uint32_t c = utf8_next_codepoint_n(text->data + e.position, text->length - e.position, &n);
    if (c < 0x80) {
      otext_editor_keep(&e, n);
      continue;
    }
    Conversion conv{};
    convert(rule->target, c, &conv);
    // The converted bytes replace the whole sequence, so they map back to all n of its input
    // bytes.
    otext_editor_skip(&e, n);
    otext_editor_insert(&e, conv.text, conv.n);
  }
  OffsetText *out = otext_editor_result(&e);
  return out != nullptr ? out : otext_copy(text);
}

// Line reader.

LineReader *linereader_new(InputStream *stream, const char *encoding) {
  auto *r = static_cast<LineReader *>(heap_alloc(sizeof(LineReader)));
  r->stream = stream;
  // unit_size is the bytes per unit and low_index the byte of a unit that carries an ASCII value:
  // 0 for single bytes and UTF-16LE, 1 for UTF-16BE and generic UTF-16, which is read big-endian
  // here without checking for a mark.
  r->unit_size = 1;
  if (encoding != nullptr && (text_icmp(encoding, "UTF-16LE") == 0 || text_icmp(encoding, "UTF16LE") == 0)) {
    r->unit_size = 2;
  } else if (name_is(encoding, kUtf16Names)) {
    r->unit_size = 2;
    r->low_index = 1;
  }
  return r;
}

void linereader_free(LineReader *reader) { heap_free(reader); }

std::int64_t linereader_line_length(const LineReader *reader) { return reader->line_length; }

std::int64_t linereader_line_number(const LineReader *reader) { return reader->line_count; }

namespace {

// The character a unit holds when all bytes but the low-order one are zero,
// else -1.
int unit_char(const LineReader *r, const char *unit) {
  // In UTF-16BE the unit 00 0A gives '\n' but 01 0A gives -1, so a unit that merely contains a
  // 0x0A byte ends no line.
  for (int i = 0; i < r->unit_size; ++i)
    if (i != r->low_index && unit[i] != 0)
      return -1;
  return static_cast<unsigned char>(unit[r->low_index]);
}

} // namespace

// Sets line_length (bytes before the ending) and line_end (bytes of the ending: one unit, or two
// for CR LF) without advancing the stream; returns 1 when there is a line, 0 when the stream is
// empty.
int linereader_find_line_end(LineReader *r) {
  const std::int64_t u = r->unit_size;
  std::int64_t i = 0; // bytes scanned from the stream's position
  for (;;) {
    // Reading until two units lie past i lets a CR and its LF be seen together even when they
    // arrive in separate blocks.
    if (istream_available(r->stream) - i < 2 * u)
      istream_read_block(r->stream, 4096);
    const std::int64_t available = istream_available(r->stream);
    // The data pointer is taken afresh after every possible block read.
    const char *data = istream_current(r->stream);
    if (available - i >= 2 * u) {
      int c = unit_char(r, data + i);
      if (c == '\r') {
        r->line_length = i;
        r->line_end = unit_char(r, data + i + u) == '\n' ? 2 * u : u;
        return 1;
      }
      if (c == '\n') {
        r->line_length = i;
        r->line_end = u;
        return 1;
      }
      i += u;
      continue;
    }
    // No more data: a last single unit may still end the line.
    if (available - i >= u) {
      int c = unit_char(r, data + i);
      if (c == '\r' || c == '\n') {
        r->line_length = i;
        r->line_end = u;
        return 1;
      }
    }
    // Without an ending the rest of the stream is the last line; an empty rest means there is no
    // line.
    r->line_length = available;
    r->line_end = 0;
    return available > 0 ? 1 : 0;
  }
}

// Moves past the line found last and its ending, counts it, then finds the next line.
int linereader_next(LineReader *r) {
  istream_advance(r->stream, r->line_length + r->line_end);
  r->line_length = 0;
  r->line_end = 0;
  ++r->line_count;
  return linereader_find_line_end(r);
}

// XML text.

int xml_is_space(std::uint32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int xml_is_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

int xml_is_hex_digit(std::uint32_t c) {
  return xml_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Code points that may begin an XML name.
int xml_is_name_start_char(std::uint32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Name characters add '-', '.', digits, U+00B7 and the combining ranges.
int xml_is_name_char(std::uint32_t c) {
  return xml_is_name_start_char(c) || c == '-' || c == '.' || xml_is_digit(c) || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Code points XML allows in a document: tab, LF, CR and the ranges from 0x20 on, except
// surrogates, U+FFFE and U+FFFF.
int xml_is_char(std::uint32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Replacement text of the five predefined XML entities, matched ignoring case so "LT" gives "<"
// too; null for other names and for null.
const char *xml_entity_value(const char *name) {
  static const char *const kEntities[][2] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""}};
  if (name == nullptr)
    return nullptr;
  for (const auto &entity : kEntities)
    if (text_icmp(name, entity[0]) == 0)
      return entity[1];
  return nullptr;
}

namespace {

// kEscaped[i] is replaced by kEscapes[i]; both must stay in the same order.
const char kEscaped[] = "<>&'\"";
const char *const kEscapes[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};

// Only five positions are checked, so kEscaped's terminating zero is never matched and a zero byte
// is not escaped.
int escape_index(char b) {
  for (int i = 0; i < 5; ++i)
    if (kEscaped[i] == b)
      return i;
  return -1;
}

} // namespace

// Each escape maps back to the one byte it replaced. Going byte by byte works for UTF-8 because
// these five characters are ASCII and never occur inside a multi-byte sequence.
OffsetText *otext_xml_escape(const OffsetText *text) {
  OtextEditor e;
  otext_editor_init(&e, text);
  while (e.position < text->length) {
    int i = escape_index(text->data[e.position]);
    if (i < 0) {
      otext_editor_keep(&e, 1);
      continue;
    }
    otext_editor_skip(&e, 1);
    otext_editor_insert_text(&e, kEscapes[i]);
  }
  return otext_editor_result(&e);
}

// Returns a new owned string; room for n bytes plus one is reserved first.
char *xml_escape_bytes(const char *bytes, std::int64_t n) {
  StringBuilder b;
  sbuf_init(&b);
  sbuf_reserve(&b, static_cast<std::uint64_t>(n) + 1);
  for (std::int64_t k = 0; k < n; ++k) {
    int i = escape_index(bytes[k]);
    if (i < 0)
      sbuf_append_bytes(&b, bytes + k, 1);
    else
      sbuf_append_str(&b, kEscapes[i]);
  }
  // When the builder holds no buffer, an owned empty string is returned instead.
  if (b.data == nullptr)
    return text_dup("");
  return b.data;
}

char *xml_escape_string(const char *text) {
  return xml_escape_bytes(text, static_cast<std::int64_t>(std::strlen(text)));
}

// Replaces each code point XML does not allow, e.g. U+0001, with a blank, keeping offsets. A
// broken sequence decodes to U+FFFD, which XML allows, so its bytes are kept as they are.
OffsetText *otext_xml_clean(const OffsetText *text) {
  OtextEditor e;
  otext_editor_init(&e, text);
  while (e.position < text->length) {
    int n = 0;
    std::uint32_t c = utf8_next_codepoint_n(text->data + e.position, text->length - e.position, &n);
    if (xml_is_char(c)) {
      otext_editor_keep(&e, n);
      continue;
    }
    otext_editor_skip(&e, n);
    otext_editor_insert(&e, " ", 1);
  }
  return otext_editor_result(&e);
}

// Markup test.

namespace {

// A cursor over UTF-8 text that reads code points and reports the end.
struct Cursor {
  const char *bytes;
  std::int64_t n;
  std::int64_t pos;

  bool at_end() const { return pos >= n; }
  // At the end *len is 0, so next() leaves pos in place and returns 0.
  std::uint32_t peek(int *len) const {
    if (at_end()) {
      *len = 0;
      return 0;
    }
    return utf8_next_codepoint_n(bytes + pos, n - pos, len);
  }
  std::uint32_t peek() const {
    int len;
    return peek(&len);
  }
  // Consumes the next code point; 0 at the end.
  std::uint32_t next() {
    int len;
    std::uint32_t c = peek(&len);
    pos += len;
    return c;
  }
  // Consumes literal only when the bytes at pos match it exactly.
  bool take(const char *literal) {
    std::int64_t len = static_cast<std::int64_t>(std::strlen(literal));
    if (n - pos < len || std::memcmp(bytes + pos, literal, len) != 0)
      return false;
    pos += len;
    return true;
  }
  // Whether literal occurs anywhere from pos on; pos does not move.
  bool find(const char *literal) const {
    std::int64_t len = static_cast<std::int64_t>(std::strlen(literal));
    for (std::int64_t i = pos; i + len <= n; ++i)
      if (std::memcmp(bytes + i, literal, len) == 0)
        return true;
    return false;
  }
  void skip_spaces() {
    while (!at_end() && xml_is_space(peek()))
      next();
  }
  // Consumes one XML name; false, consuming nothing, when no name starts at pos.
  bool name() {
    if (at_end() || !xml_is_name_start_char(peek()))
      return false;
    next();
    while (!at_end() && xml_is_name_char(peek()))
      next();
    return true;
  }
};

// The cursor stands just after "<!--". "<!-- a --->" gives 0; "<!---->" gives 1, since its first
// "-->" starts at pos and the dash before it belongs to the opening.
int comment_is_markup(Cursor c) {
  // The first "-->" closes the comment; a third dash before it is an error.
  for (std::int64_t i = c.pos; i + 3 <= c.n; ++i) {
    if (std::memcmp(c.bytes + i, "-->", 3) != 0)
      continue;
    return (i > c.pos && c.bytes[i - 1] == '-') ? 0 : 1;
  }
  return 0;
}

// The cursor stands just after "<". A name, then attributes of the form name = quoted value, must
// end in ">" or "/>"; e.g. "<b x='1'>" gives 1 and "<b x=1>" gives 0.
int tag_is_markup(Cursor c) {
  c.name();
  for (;;) {
    c.skip_spaces();
    if (c.at_end())
      return 0;
    if (c.take(">") || c.take("/>"))
      return 1;
    if (!c.name())
      return 0;
    c.skip_spaces();
    if (!c.take("="))
      return 0;
    c.skip_spaces();
    // The opening quote also ends the value, so the other kind of quote may appear inside it.
    std::uint32_t quote = c.next();
    if (quote != '\'' && quote != '"')
      return 0;
    for (;;) {
      if (c.at_end())
        return 0;
      if (c.next() == quote)
        break;
    }
  }
}

// Cursors are copies, so each test reads ahead without moving the caller's position.
int markup_after_lt(Cursor c) {
  if (c.take("!--"))
    return comment_is_markup(c);
  if (c.take("![")) {
    if (!c.take("CDATA["))
      return 0;
    return c.find("]]>") ? 1 : 0;
  }
  if (c.take("!D")) {
    if (!c.take("OCTYPE") || c.at_end() || !xml_is_space(c.peek()))
      return 0;
    c.skip_spaces();
    return !c.at_end() && xml_is_name_start_char(c.peek()) ? 1 : 0;
  }
  if (c.take("?"))
    return c.find("?>") ? 1 : 0;
  if (!c.at_end() && xml_is_name_start_char(c.peek()))
    return tag_is_markup(c);
  return 0;
}

// "#x" is tested before "#" so "&#x41;" is read as hex. Each form needs at least one digit or a
// name followed by ";": "AT&T said" gives 0, "&amp;" and "&#65;" give 1.
int reference_after_amp(Cursor c) {
  if (c.take("#x")) {
    std::int64_t start = c.pos;
    while (!c.at_end() && xml_is_hex_digit(c.peek()))
      c.next();
    return c.pos > start && c.take(";") ? 1 : 0;
  }
  if (c.take("#")) {
    std::int64_t start = c.pos;
    while (!c.at_end() && xml_is_digit(c.peek()))
      c.next();
    return c.pos > start && c.take(";") ? 1 : 0;
  }
  return c.name() && c.take(";") ? 1 : 0;
}

} // namespace

// The first "<" or "&" alone decides; text after it is not searched further. "a < b <c>" gives 0
// because the first "<" is followed by a blank. A zero code point before either ends the test with
// 0.
int text_has_markup(const char *bytes, std::int64_t n) {
  Cursor c{bytes, n, 0};
  while (!c.at_end()) {
    std::uint32_t ch = c.next();
    if (ch == 0)
      return 0;
    if (ch == '<')
      return markup_after_lt(c);
    if (ch == '&')
      return reference_after_amp(c);
  }
  return 0;
}

// RIFF WAVE reading.

namespace {

std::uint32_t le32(const char *b) {
  return static_cast<std::uint32_t>(byte_at(b, 0)) | (static_cast<std::uint32_t>(byte_at(b, 1)) << 8) |
         (static_cast<std::uint32_t>(byte_at(b, 2)) << 16) |
         (static_cast<std::uint32_t>(byte_at(b, 3)) << 24);
}

unsigned le16(const char *b) { return byte_at(b, 0) | (byte_at(b, 1) << 8); }

} // namespace

// Returns 0 after reading a mono 16-bit PCM clip, 1 when the bytes do not start with "RIFF", and 2
// for any other wrong or unsupported layout. The header puts "WAVE" at 8, "fmt " at 12, its size
// at 16, format tag at 20, channels at 22, rate at 24 and bits per sample at 34; n of at least 36
// keeps those reads inside.
int wave_from_riff(wave *w, const char *bytes, std::int64_t n) {
  if (n < 4 || std::memcmp(bytes, "RIFF", 4) != 0)
    return 1;
  // The format chunk: PCM, one channel, a rate, 16-bit samples.
  if (n < 36 || std::memcmp(bytes + 8, "WAVE", 4) != 0 || std::memcmp(bytes + 12, "fmt ", 4) != 0)
    return 2;
  const std::int64_t format_size = le32(bytes + 16);
  if (le16(bytes + 20) != 1 || le16(bytes + 22) != 1)
    return 2;
  const std::uint32_t rate = le32(bytes + 24);
  if (rate == 0 || rate > 0x7FFFFFFF || le16(bytes + 34) != 16)
    return 2;

  // Walk the chunks after it to "data"; every step moves forward, so the
  // walk ends.
  std::int64_t at = 20 + format_size;
  // The format chunk's data starts at 20, so the next header lies at 20 + its size: with the usual
  // 16, at 36, and a "data" header there puts the samples at 44.
  for (;;) {
    if (at > n - 4)
      return 2;
    // Each chunk header needs eight bytes: four of id and four of size.
    if (at > n - 8)
      return 2;
    // The size is an unsigned 32-bit value widened to 64 bits, so it is never negative and at
    // grows by at least 8 each pass.
    const std::int64_t size = le32(bytes + at + 4);
    if (std::memcmp(bytes + at, "data", 4) == 0) {
      // A data chunk claiming more bytes than remain is cut to those present; an odd last byte is
      // dropped by the halving.
      const std::int64_t present = std::min<std::int64_t>(size, n - (at + 8));
      const std::int64_t count = present / 2;
      // Counts above 0x3FFFFFFF are refused before the narrowing to int.
      if (count > 0x7FFFFFFF / 2)
        return 2;
      wave_resize(w, static_cast<int>(count), 1);
      w->sample_rate = static_cast<std::int32_t>(rate);
      const char *data = bytes + at + 8;
      // Samples are little-endian and taken as signed 16-bit values.
      for (std::int64_t i = 0; i < count; ++i)
        w->samples[i] = static_cast<std::int16_t>(le16(data + 2 * i));
      return 0;
    }
    at += 8 + size + (size & 1); // chunks are padded to an even size
  }
}

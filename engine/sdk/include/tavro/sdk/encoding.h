// Character encodings: decoders chosen by encoding name, the UTF-8 encoder,
// decoding into offset-mapped UTF-8, output conversion to 8-bit encodings
// with transliteration, a line reader for 8- and 16-bit files, and the XML
// character classes and text helpers of the document input.
#pragma once

#include <cstdint>

#include "tavro/sdk/otext.h"

struct InputStream;
struct wave;

// One decoding step: the code point at bytes (n bytes available, n > 0) and
// the number of bytes it used. Malformed input gives U+FFFD and the
// smallest step; a step never reads past n bytes.
struct TextDecoder;
using text_decode_step = std::uint32_t (*)(const TextDecoder *decoder, const char *bytes, std::int64_t n,
                                           int *length);

struct TextDecoder {
  text_decode_step step;
  const std::uint16_t *table; // 8-bit decoders: 256 code points indexed by the byte
  int big_endian;             // UTF-16 decoders
};

// Sets up the decoder for an encoding name (ASCII case ignored); the first
// n bytes of the text choose the byte order of "UTF-16". 1 when supported.
int decoder_init(TextDecoder *decoder, const char *encoding, const char *bytes, std::int64_t n);
inline std::uint32_t decoder_next(const TextDecoder *d, const char *bytes, std::int64_t n, int *length) {
  return d->step(d, bytes, n, length);
}

// UTF-8 step on a zero-terminated text (a sequence never runs past a zero
// byte), and on n bytes.
std::uint32_t utf8_next_codepoint(const char *bytes, int *length);
std::uint32_t utf8_next_codepoint_n(const char *bytes, std::int64_t n, int *length);
std::uint32_t utf16_next_codepoint(const TextDecoder *decoder, const char *bytes, std::int64_t n,
                                   int *length);
std::uint32_t codepage_next_codepoint(const TextDecoder *decoder, const char *bytes, std::int64_t n,
                                      int *length);

// The 256-entry table of an 8-bit encoding name, or null.
const std::uint16_t *codepage_table(const char *encoding);

// Decodes into UTF-8 with offsets (a leading U+FEFF is left out); a copy
// of the source when nothing changed; null when the encoding is not
// supported. The caller frees the result.
OffsetText *otext_decode(const OffsetText *source, const char *encoding);
OffsetText *text_decode_bytes(const char *bytes, std::int64_t n, const char *encoding);
OffsetText *text_decode_string(const char *text, const char *encoding);

// Length of a zero-terminated text in an encoding: bytes before the first
// zero 16-bit unit for the UTF-16 names, strlen otherwise.
using text_length_fn = std::int64_t (*)(const char *text);
text_length_fn text_length_function(const char *encoding);

// "UTF-16"/"UTF16" resolved by the byte-order mark to "UTF-16LE" or
// "UTF-16BE"; any other name is returned unchanged.
const char *utf16_resolve_name(const char *encoding, const char *bytes, std::int64_t n);

// 1 when a decoder can be set up for the name.
int encoding_supported(const char *encoding);

// The text decoded as UTF-8 and encoded again (invalid sequences become
// U+FFFD). The caller frees the result.
OffsetText *otext_utf8_clean(const OffsetText *text);

// Writes the UTF-8 form of a code point (up to 6 bytes); the byte count.
int utf8_encode(std::uint32_t code_point, char *out);

// The text converted to "UTF-8", "ISO-8859-1", "-2", "-14", "-15", "-16"
// or "ASCII" with offsets, characters the target lacks transliterated; a
// copy when nothing changed; null for any other name.
OffsetText *otext_encode(const OffsetText *text, const char *encoding);

// The ASCII transliteration of a code point (possibly empty; static text).
const char *translit_lookup(std::uint32_t code_point);

// Line reader over an input stream in 8- or 16-bit units.
struct LineReader {
  InputStream *stream;      // not owned
  std::int64_t line_end;    // bytes of the current line's end (0 for a last line without one)
  std::int64_t line_length; // bytes of the current line
  std::int64_t line_count;  // lines passed
  int unit_size;            // 1 or 2
  int low_index;            // index of the low-order byte in a unit
};

LineReader *linereader_new(InputStream *stream, const char *encoding);
void linereader_free(LineReader *reader);
std::int64_t linereader_line_length(const LineReader *reader);
std::int64_t linereader_line_number(const LineReader *reader);
// Finds the end of the line at the stream's position; 1 when a line is
// there (its bytes start at istream_current).
int linereader_find_line_end(LineReader *reader);
// Moves past the current line and finds the next; 1 when there is one.
int linereader_next(LineReader *reader);

// XML character classes on code points.
int xml_is_space(std::uint32_t c);
int xml_is_digit(std::uint32_t c);
int xml_is_hex_digit(std::uint32_t c);
int xml_is_name_start_char(std::uint32_t c);
int xml_is_name_char(std::uint32_t c);
int xml_is_char(std::uint32_t c);

// The replacement of a predefined entity name (ASCII case ignored), or null.
const char *xml_entity_value(const char *name);

// The text with < > & ' " written as entities; null when nothing changed.
OffsetText *otext_xml_escape(const OffsetText *text);
char *xml_escape_bytes(const char *bytes, std::int64_t n);
char *xml_escape_string(const char *text);

// The text with every code point that XML does not allow replaced by a
// blank carrying its offsets; null when nothing changed.
OffsetText *otext_xml_clean(const OffsetText *text);

// 1 when the first '<' or '&' of the UTF-8 text begins markup or a
// character or entity reference.
int text_has_markup(const char *bytes, std::int64_t n);

// Reads a RIFF WAVE file of 16-bit mono PCM into the wave: 0 when read, 1
// when the bytes are no RIFF file, 2 when the file is not a supported WAVE
// file (not PCM, not mono, a zero sample rate, samples other than 16 bits,
// or chunks that do not fit the bytes). Chunks between "fmt " and "data"
// are skipped; a data chunk longer than the bytes present is cut to them.
int wave_from_riff(wave *w, const char *bytes, std::int64_t n);

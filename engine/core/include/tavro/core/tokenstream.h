// Token stream: cuts text from a string or a file into tokens, each with the
// white space before it and the punctuation glued to its front and back.
#pragma once

#include <cstdint>

#include "tavro/core/plat.h"
#include "tavro/core/val.h"

struct TokenStream {
  file_ref file;         // null for a string source
  char *text;               // the stream's copy of the source string
  std::int32_t text_pos;    // next byte of text
  std::int32_t position;    // characters read so far
  std::int32_t line;        // newlines read so far
  std::int32_t current;     // the character read last and not yet consumed (0..255), -1 at the end
  std::int32_t token_start; // position of the token's first character after its white space

  // Buffers of the token read last, each with room for capacity bytes plus a
  // terminator. The caller may empty one (write 0 at its start).
  char *whitespace;
  std::int32_t whitespace_capacity;
  char *prepunctuation;
  std::int32_t prepunctuation_capacity;
  char *token;
  std::int32_t token_capacity;
  char *postpunctuation;
  std::int32_t postpunctuation_capacity;

  // Character classes: a character belongs to a class when it occurs in the
  // text. Borrowed; the caller may replace them after opening.
  const char *whitespace_chars;      // " \t\n\r"
  const char *single_char_symbols;   // "(){}[]"
  const char *prepunctuation_chars;  // "\"'`({["
  const char *postpunctuation_chars; // "\"'`.,:;!?(){}[]"

  // Read-ahead of a file source.
  unsigned char *read_buffer;
  std::int32_t read_length;
  std::int32_t read_next;
  std::int32_t file_ended;
};

// A stream over a copy of text (null reads as empty).
TokenStream *tstream_open_string(const char *text);
// A stream over an open file, which the stream then closes (unless it is the
// standard input); null for a null file.
TokenStream *tstream_open_file(file_ref f);
// "-" reads the standard input; any other path is opened for reading. Null
// when it cannot be opened.
TokenStream *tstream_open_path(const char *path);

// Reads the next token and returns its text, valid until the next call. The
// white space, pre- and post-punctuation buffers, the token start and the
// line describe it. At the end of input the token is empty.
const char *tstream_next_token(TokenStream *ts);
bool tstream_at_end(const TokenStream *ts);
// Closes the file (not the standard input) and frees the stream; null is
// ignored.
void tstream_close(TokenStream *ts);

// Consumes one character and makes it the current one: the next byte of the
// file or string, or -1 at the end (a zero byte ends a string). Counts the
// position and the lines.
int tstream_getc(TokenStream *ts);

// The tokens of text separated by white space only, as a list of fresh
// string values in text order (null for none).
val *text_split_token_values(const char *text);

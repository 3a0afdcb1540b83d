// Token stream.
#include "tavro/core/tokenstream.h"

#include <climits>
#include <cstring>

#include "core_internal.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/platform/file.h"

namespace {

// Each of the four token buffers starts with room for 256 characters plus a terminator.
constexpr std::int32_t kInitialCapacity = 256;
// Bytes asked for per file read.
constexpr std::int32_t kReadAhead = 4096;

const char kWhitespace[] = " \t\n\r";
const char kSingleCharSymbols[] = "(){}[]";
const char kPrepunctuation[] = "\"'`({[";
const char kPostpunctuation[] = "\"'`.,:;!?(){}[]";

// c > 0 keeps end of input (-1) and the terminator out of every class.
bool in_class(int c, const char *chars) {
  return c > 0 && chars != nullptr && std::memchr(chars, c, std::strlen(chars)) != nullptr;
}

char *new_buffer(std::int32_t capacity) { return static_cast<char *>(heap_alloc(capacity + 1)); }

// Makes index i writable: the capacity grows by a fifth at a time.
void reserve(char *&buffer, std::int32_t &capacity, std::int64_t i) {
  // An index already inside the capacity needs no growth.
  if (i < capacity)
    return;
  // Grows by a fifth, or by at least 1 for tiny capacities, until i fits. For example capacity 256
  // with i = 256 gives 307.
  std::int64_t grown = capacity;
  while (i >= grown)
    grown += grown / 5 > 0 ? grown / 5 : 1;
  // A size near the 32-bit limit ends the program rather than wrapping.
  if (grown >= INT32_MAX)
    core_exit();
  // One byte more than the capacity leaves room for a terminator at index capacity.
  buffer = static_cast<char *>(heap_realloc(buffer, static_cast<std::int32_t>(grown + 1)));
  capacity = static_cast<std::int32_t>(grown);
}

void put(char *&buffer, std::int32_t &capacity, std::int64_t i, int c) {
  reserve(buffer, capacity, i);
  buffer[i] = static_cast<char>(c);
}

// Appends the current character while keep(c) holds, then terminates.
template <typename Keep> void read_while(TokenStream *ts, char *&buffer, std::int32_t &capacity, Keep keep) {
  // Stops at end of input or at the first rejected character, which stays current for the next
  // stage. The terminator is always written, so an immediate stop leaves an empty string.
  std::int64_t n = 0;
  while (ts->current != -1 && keep(ts->current)) {
    put(buffer, capacity, n++, ts->current);
    tstream_getc(ts);
  }
  put(buffer, capacity, n, 0);
}

// All four buffers start at kInitialCapacity, and the class pointers point at the default sets,
// which callers may swap afterwards.
TokenStream *open_common() {
  auto *ts = static_cast<TokenStream *>(heap_alloc(sizeof(TokenStream)));
  ts->whitespace = new_buffer(kInitialCapacity);
  ts->prepunctuation = new_buffer(kInitialCapacity);
  ts->token = new_buffer(kInitialCapacity);
  ts->postpunctuation = new_buffer(kInitialCapacity);
  ts->whitespace_capacity = ts->prepunctuation_capacity = kInitialCapacity;
  ts->token_capacity = ts->postpunctuation_capacity = kInitialCapacity;
  ts->whitespace_chars = kWhitespace;
  ts->single_char_symbols = kSingleCharSymbols;
  ts->prepunctuation_chars = kPrepunctuation;
  ts->postpunctuation_chars = kPostpunctuation;
  return ts;
}

// Refills once the buffer is used up. After file_ended is set, it returns -1 without reading
// again. Bytes come from an unsigned buffer, so a 0xFF byte stays 255 and is never mistaken for
// -1.
int next_file_byte(TokenStream *ts) {
  if (ts->read_next == ts->read_length) {
    if (ts->file_ended)
      return -1;
    std::int64_t n = platform::file_read(ts->file, ts->read_buffer, kReadAhead);
    if (n <= 0) {
      ts->file_ended = 1; // a read failure ends the input like the end of the file
      return -1;
    }
    ts->read_length = static_cast<std::int32_t>(n);
    ts->read_next = 0;
  }
  return ts->read_buffer[ts->read_next++];
}

// Moves the trailing post-punctuation of the token, never its first
// character, into the post-punctuation buffer.
void split_postpunctuation(TokenStream *ts) {
  // cut > 1 keeps the token's first character, so a token "!" stays "!" instead of becoming empty.
  // For example "hello!?" splits into "hello" and "!?".
  std::int64_t len = static_cast<std::int64_t>(std::strlen(ts->token));
  std::int64_t cut = len;
  while (cut > 1 && in_class(static_cast<unsigned char>(ts->token[cut - 1]), ts->postpunctuation_chars))
    --cut;
  std::int64_t n = len - cut;
  // Reserving index n leaves room for the terminator written below.
  reserve(ts->postpunctuation, ts->postpunctuation_capacity, n);
  std::memcpy(ts->postpunctuation, ts->token + cut, static_cast<std::size_t>(n));
  ts->postpunctuation[n] = 0;
  ts->token[cut] = 0;
}

} // namespace

// A null text is treated as empty, and the text is copied, so the caller's string need not outlive
// the stream. The first tstream_getc loads current before any token is read.
TokenStream *tstream_open_string(const char *text) {
  TokenStream *ts = open_common();
  ts->text = text_dup(text != nullptr ? text : "");
  tstream_getc(ts);
  return ts;
}

// A null file gives a null stream.
TokenStream *tstream_open_file(file_ref f) {
  if (f == nullptr)
    return nullptr;
  TokenStream *ts = open_common();
  ts->file = f;
  ts->read_buffer = static_cast<unsigned char *>(heap_alloc(kReadAhead));
  tstream_getc(ts);
  return ts;
}

// "-" means standard input. If file_open returns null, the call below returns null too.
TokenStream *tstream_open_path(const char *path) {
  if (std::strcmp(path, "-") == 0)
    return tstream_open_file(platform::file_stdin());
  return tstream_open_file(file_open(path, FILE_MODE_READ));
}

// For a string source, text_pos does not advance past the terminator, so every later read also
// gives -1. position counts the characters consumed, including the current one, and line goes up
// at each newline.
int tstream_getc(TokenStream *ts) {
  int c;
  if (ts->file != nullptr) {
    c = next_file_byte(ts);
  } else {
    c = static_cast<unsigned char>(ts->text[ts->text_pos]);
    if (c == 0)
      c = -1;
    else
      ++ts->text_pos;
  }
  if (c != -1)
    ++ts->position;
  if (c == '\n')
    ++ts->line;
  ts->current = c;
  return c;
}

// Stages in order: whitespace, then prepunctuation, then either one single-character symbol or a
// run of other non-whitespace characters, then the split of trailing postpunctuation. For example
// `  "hello,` gives whitespace "  ", prepunctuation "\"", token "hello" and postpunctuation ",".
const char *tstream_next_token(TokenStream *ts) {
  read_while(ts, ts->whitespace, ts->whitespace_capacity, [ts](int c) {
    return in_class(c, ts->whitespace_chars) && !in_class(c, ts->single_char_symbols);
  });
  // position already counts the current character, so position - 1 is the offset where the
  // prepunctuation begins.
  ts->token_start = ts->position - 1;
  read_while(ts, ts->prepunctuation, ts->prepunctuation_capacity, [ts](int c) {
    return in_class(c, ts->prepunctuation_chars) && !in_class(c, ts->single_char_symbols);
  });
  if (in_class(ts->current, ts->single_char_symbols)) {
    put(ts->token, ts->token_capacity, 0, ts->current);
    put(ts->token, ts->token_capacity, 1, 0);
    tstream_getc(ts);
  } else {
    read_while(ts, ts->token, ts->token_capacity, [ts](int c) {
      return !in_class(c, ts->whitespace_chars) && !in_class(c, ts->single_char_symbols);
    });
  }
  // If the prepunctuation is all there is, e.g. a lone quote before a space, it becomes the token
  // so that no non-space text is lost.
  if (ts->token[0] == 0 && ts->prepunctuation[0] != 0) {
    std::int64_t n = static_cast<std::int64_t>(std::strlen(ts->prepunctuation));
    reserve(ts->token, ts->token_capacity, n);
    std::memcpy(ts->token, ts->prepunctuation, static_cast<std::size_t>(n + 1));
    ts->prepunctuation[0] = 0;
  }
  // Runs for single-character symbols too, but the cut > 1 rule leaves them whole.
  split_postpunctuation(ts);
  return ts->token;
}

// True once current is -1. The call that reached the end may still have returned a non-empty
// token.
bool tstream_at_end(const TokenStream *ts) { return ts->current == -1; }

void tstream_close(TokenStream *ts) {
  if (ts == nullptr)
    return;
  // Standard input is left open.
  if (ts->file != nullptr && ts->file != platform::file_stdin())
    ::file_close(ts->file);
  heap_free(ts->text);
  heap_free(ts->read_buffer);
  heap_free(ts->whitespace);
  heap_free(ts->prepunctuation);
  heap_free(ts->token);
  heap_free(ts->postpunctuation);
  heap_free(ts);
}

// With the symbol and punctuation sets emptied, only whitespace separates tokens. Each token
// becomes a string value, linked in order through tval_set_tail. Text that is empty or all
// whitespace gives null.
val *text_split_token_values(const char *text) {
  TokenStream *ts = tstream_open_string(text);
  ts->single_char_symbols = "";
  ts->prepunctuation_chars = "";
  ts->postpunctuation_chars = "";
  val *first = nullptr, *last = nullptr;
  for (;;) {
    const char *token = tstream_next_token(ts);
    // An empty token means only whitespace was left.
    if (token[0] == 0)
      break;
    val *pair = tval_pair(tval_from_string(token), nullptr);
    if (last == nullptr)
      first = pair;
    else
      tval_set_tail(last, pair);
    last = pair;
    // This check comes after the append, so the token that ran into the end of input is kept.
    if (tstream_at_end(ts))
      break;
  }
  tstream_close(ts);
  return first;
}

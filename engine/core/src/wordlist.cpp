// Word-list lexicon text files.
#include "tavro/core/wordlist.h"

#include <cstring>
#include <string>

#include "tavro/core/phoneset.h"

namespace {

constexpr const char *kHeader = "TAVRO_Lexicon";

bool has_line_break(const char *whitespace) { return std::strchr(whitespace, '\n') != nullptr; }

} // namespace

val *wordlist_read(TokenStream *ts) {
  if (ts == nullptr)
    return nullptr;
  // The stream's character classes are overwritten for this format: '#' always comes back as a
  // token of its own, no punctuation is split off words, and line breaks count as whitespace,
  // which is what lets has_line_break see where a comment line ends.
  ts->whitespace_chars = " \t\n\r";
  ts->single_char_symbols = "#";
  ts->prepunctuation_chars = "";
  ts->postpunctuation_chars = "";

  // Without the header as the very first token nothing else is read and the result is null.
  if (std::strcmp(tstream_next_token(ts), kHeader) != 0) {
    sdk_log("TAVRO_Lexicon: Missing file header\n");
    return nullptr;
  }

  // Entries are pushed onto the front as they are read and the list is reversed once at the end,
  // so the result keeps file order.
  val *reversed = nullptr;
  bool comment = false;
  while (!tstream_at_end(ts)) {
    const char *token = tstream_next_token(ts);
    if (token[0] == '\0')
      break;
    if (std::strcmp(token, "#") == 0) {
      comment = true;
      continue;
    }
    if (comment && !has_line_break(ts->whitespace))
      continue; // the rest of a comment line
    comment = false;
    val *key = tval_from_string(token);
    const char *phone_text = tstream_next_token(ts);
    // A word with nothing after it, or phone text that phones_split_list gives no list for, fails
    // the whole read: the list built so far is released and null returned.
    val *phones = phone_text[0] == '\0' ? nullptr : phones_split_list(phone_text);
    if (phones == nullptr) {
      sdk_log("TAVRO_Lexicon: Incorrect token at line %d\n", ts->line);
      tval_release(key);
      tval_release(reversed);
      return nullptr;
    }
    // Each entry is the pair (word . phones).
    reversed = tval_pair(tval_pair(key, phones), reversed);
  }
  return tval_list_reverse(reversed);
}

val *wordlist_load(const char *path) {
  TokenStream *ts = tstream_open_path(path);
  if (ts == nullptr)
    return nullptr;
  val *list = wordlist_read(ts);
  tstream_close(ts);
  return list;
}

val *wordlist_lookup(const val *list, const char *word, const char *pos) {
  if (word == nullptr)
    return nullptr;
  // The key is the first character of pos, or '0' when pos is null or empty, followed by the word;
  // for word "read" and pos "verb" it is "vread", so only entries whose text carries that leading
  // character can match.
  std::string key = std::string(1, pos != nullptr && pos[0] != '\0' ? pos[0] : '0') + word;
  // A linear scan where the first match wins, so an earlier duplicate in the file hides any later
  // one.
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    val *entry = tval_head(p);
    if (std::strcmp(tval_to_string(tval_head(entry)), key.c_str()) == 0)
      return entry;
  }
  return nullptr;
}

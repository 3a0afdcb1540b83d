// The token pattern of PLS lexicons, shared by the lexicon reader (which
// splits graphemes with it) and the lexicon matcher (which splits text):
// a run of letters, marks and digits, one symbol, one punctuation
// character, or a run of separators and other characters.
#pragma once

#include <cstdint>

#include "tavro/sdk/rewrite_rules.h"

struct StringList;

// The compiled token pattern, or null with PCRE2's message in message.
pcre2_code *pls_token_pattern_new(char *message, std::size_t message_size);

// Walks the tokens of a UTF-8 text. The first match checks the whole text
// for valid UTF-8; a text that is not valid has no tokens.
struct PlsTokenSplitter {
  const pcre2_code *pattern;
  pcre2_match_context *limits;
  pcre2_match_data *match;
  const char *text;
  std::int64_t length;
  std::int64_t position;
  std::uint32_t options;
};

void pls_splitter_init(PlsTokenSplitter *s, const pcre2_code *pattern, const char *text, std::int64_t length);
void pls_splitter_done(PlsTokenSplitter *s);
// The next token's start and length; false at the end of the text.
bool pls_splitter_next(PlsTokenSplitter *s, std::int64_t *start, std::int64_t *length);
// Every token of the text as a list.
StringList *pls_split_tokens(const pcre2_code *pattern, const char *text, std::int64_t length);

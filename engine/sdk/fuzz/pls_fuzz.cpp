// Fuzz target: a PLS document and a text, split at the first NUL byte. The
// document goes through the PLS reader; the text is matched against the
// lexicon it gave, with and without aliases.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/sdk/otext.h"
#include "tavro/sdk/pls.h"
#include "tavro/sdk/pls_match.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);
  const void *nul = std::memchr(data, 0, size);
  std::size_t document_length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - data) : size;
  Diagnostic *diagnostics = nullptr;
  PronunciationLexicon *lexicon =
      pls_parse(bytes, static_cast<std::int64_t>(document_length), "en-US", &diagnostics);
  diag_free_chain(diagnostics);
  if (lexicon == nullptr)
    return 0;

  LexiconTokenizer *matcher = tokzr_new();
  tokzr_push(matcher, lexicon);
  tokzr_push_roles(matcher, "http://www.w3.org/2005/01/pronunciation-lexicon^noun");
  std::size_t text_start = nul != nullptr ? document_length + 1 : size;
  OffsetText *text = otext_from_bytes(0, bytes + text_start, static_cast<std::int64_t>(size - text_start));
  for (int aliases = 0; aliases < 2; ++aliases) {
    darray *pieces = tokzr_apply(matcher, text, aliases, aliases ? "en-US" : nullptr);
    darray_free(pieces);
  }
  otext_free(text);
  tokzr_free(matcher);
  plslex_free(lexicon);
  return 0;
}

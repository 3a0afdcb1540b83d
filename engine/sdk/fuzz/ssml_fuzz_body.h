// What the SSML fuzz target does with one input, shared with the unit test
// that replays its seed corpus: the bytes are read as a document (plain text
// rewritten), strictly (nothing rewritten) and as a subdocument, and the
// references of every text node of each tree are replaced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docin.h"
#include "tavro/core/error.h"
#include "tavro/sdk/otext.h"

namespace ssmlfuzz {

// Replaces the references of every text node in document order, as the
// interpreter's second text stage does.
inline void replace_all_references(DocumentInput *d) {
  if (d->document == nullptr || d->document->root == nullptr)
    return;
  for (DocNode *n = doc_next_text_node(d->document->root); n != nullptr; n = doc_next_text_node(n)) {
    if (OffsetText *replaced = docin_replace_references(d, n->text, n->line)) {
      otext_free(n->text);
      n->text = replaced;
    }
    n->stage = TEXT_REFERENCES;
  }
}

inline void read_all_ways(const std::uint8_t *data, std::size_t size) {
  OffsetText *text =
      otext_from_bytes(0, reinterpret_cast<const char *>(data), static_cast<std::int64_t>(size));
  for (int way = 0; way < 3; ++way) {
    DocumentInput *d = docin_new();
    int result = way == 2 ? ssml_read_subdocument(d, text, 1) : ssml_read(d, text, 0, way == 0 ? 1 : 0);
    if (result == 0)
      replace_all_references(d);
    docin_free(d);
  }
  otext_free(text);
  err_set_code(ERR_SUCCESS);
}

} // namespace ssmlfuzz

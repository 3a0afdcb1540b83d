// Placeholders for the text rules (sentence boundaries, token to words) until
// they are in; the change that brings them deletes this file (see enus.h).
#include "enus.h"

// No sentence ends inside a document.
__attribute__((weak)) val *enus_sentence_boundary(item *) { return tval_from_int(0); }

// A token is spoken as its own name.
__attribute__((weak)) val *enus_token_to_words(item *token) {
  return tval_pair(tval_from_string(itm_feat_string(token, "name")), nullptr);
}

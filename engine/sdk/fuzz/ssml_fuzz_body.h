// What the SSML fuzz target does with one input, shared with the unit test
// that replays its seed corpus: the bytes are read as a document (plain text
// rewritten), strictly (nothing rewritten) and as a subdocument, the
// references of every text node of each tree are replaced, and the
// attribute values of every element are read as the interpreter reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "docin.h"
#include "ssml_values.h"
#include "tavro/core/error.h"
#include "tavro/core/wave.h"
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

// A short clip at a rate far below any real one, so that even the longest
// repetition an audio element asks for stays small.
inline wave *small_clip() {
  wave *w = wave_create();
  w->sample_rate = 100;
  wave_resize(w, 50, 1);
  for (int i = 0; i < 50; ++i)
    w->samples[i] = static_cast<std::int16_t>(i * 600 - 15000);
  return w;
}

// Reads the attribute values of every element: times, prosody and emphasis
// values in every SSML version, say-as names and the audio attributes.
inline void read_attribute_values(DocumentInput *d) {
  if (d->document == nullptr || d->document->root == nullptr)
    return;
  DocNode *n = d->document->root;
  while (n != nullptr) {
    if (n->kind != DOC_TEXT) {
      for (const char *name : {"time", "fetchtimeout"}) {
        if (doc_attr(n, name) != nullptr)
          ssml_time_value(d, n, name);
      }
      for (int version : {0, 10, 11})
        prosody_apply_element(d, n, {1.0f, 1.0f, 1.0f}, version);
      emphasis_apply_element(d, n, {1.0f, 1.0f, 1.0f});
      sayas_lookup(n);
      wave *clip = small_clip();
      audio_apply_attributes(d, n, clip);
      wave_free(clip);
    }
    if (n->kind != DOC_TEXT && n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    while (n != nullptr && n->next == nullptr)
      n = n->parent;
    n = n != nullptr ? n->next : nullptr;
  }
}

inline void read_all_ways(const std::uint8_t *data, std::size_t size) {
  OffsetText *text =
      otext_from_bytes(0, reinterpret_cast<const char *>(data), static_cast<std::int64_t>(size));
  for (int way = 0; way < 3; ++way) {
    DocumentInput *d = docin_new();
    int result = way == 2 ? ssml_read_subdocument(d, text, 1) : ssml_read(d, text, 0, way == 0 ? 1 : 0);
    if (result == 0) {
      replace_all_references(d);
      read_attribute_values(d);
    }
    docin_free(d);
  }
  otext_free(text);
  err_set_code(ERR_SUCCESS);
}

} // namespace ssmlfuzz

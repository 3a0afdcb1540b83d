// Feature sets: ordered name-to-value lists of the utterance model. Names are
// borrowed, not copied; each stored value holds one reference.
#pragma once

#include <cstdint>

#include "tavro/core/heap.h"
#include "tavro/core/plat.h"
#include "tavro/core/val.h"

// One entry, allocated in the set's heap.
struct feat_pair {
  const char *name; // the caller's pointer; must outlive the entry
  val *value;       // holds one reference
  feat_pair *next;  // the next older entry
};

struct features {
  feat_pair *head;  // the newest entry, or null
  heap_handle heap; // the private heap of the set and its entries; null: process heap
  // Counts the entries added and removed (a put that replaces a value keeps
  // the entry), so that a lookup remembered by its entry knows whether the
  // set's entries have changed since.
  std::uint32_t changes;
};

// An empty set on the process heap, or in a private heap.
features *feats_create();
features *feats_create_in(heap_handle heap);

// Releases every value, then frees the entries and the set. Null is ignored.
void feats_free(features *f);
// The value type's delete function (type 45): feats_free of the payload.
void feats_free_as_value(void *payload);

// The first entry from chain on whose name equals name byte for byte.
feat_pair *feats_find_pair(feat_pair *chain, const char *name);

int feats_has(const features *f, const char *name);
int feats_count(const features *f);
// The stored value, without taking a reference; null when absent.
val *feats_get(const features *f, const char *name);

// The value converted like tval_to_int/float/string when present, else the
// default. A null set gives the default.
int feats_param_int(const features *f, const char *name, int def);
float feats_param_float(const features *f, const char *name, float def);
const char *feats_param_string(const features *f, const char *name, const char *def);
val *feats_param_value(const features *f, const char *name, val *def);

// Like the param forms, but an absent name or a null set ends the process
// with status -1 and no message.
int feats_get_int(const features *f, const char *name);
float feats_get_float(const features *f, const char *name);
const char *feats_get_string(const features *f, const char *name);

// Stores value under name: an existing entry of that name gets the value
// (the new reference is taken before the old value is released, so storing
// a value again under its own name keeps it), a new name goes to the front.
// A null value stores nothing. A null set, or an entry the set's heap cannot
// supply, ends the process with status -1.
void feats_put(features *f, const char *name, val *value);
// Store a fresh value (the text is copied) and return it.
val *feats_put_int(features *f, const char *name, int i);
val *feats_put_float(features *f, const char *name, float x);
val *feats_put_string(features *f, const char *name, const char *text);

// Unlinks the entry and releases its value: 1, or 0 when absent.
int feats_remove(features *f, const char *name);

// Puts every source entry into dest by the feats_put rule (the values are
// shared: each gains a reference, and dest borrows the source's names).
// Returns the number of source entries.
int feats_copy_into(const features *source, features *dest);

// Writes "name text\n" per entry, newest first; a value that is not a string
// ends the process. Returns 0.
int feats_print(file_ref out, const features *f);

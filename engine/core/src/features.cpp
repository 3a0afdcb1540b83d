// Feature sets.
#include "tavro/core/features.h"

#include <cstring>

#include "core_internal.h"

namespace {

features *need_set(features *f) {
  if (f == nullptr)
    core_exit();
  return f;
}

val *need_value(const features *f, const char *name) {
  val *v = feats_get(f, name);
  if (v == nullptr)
    core_exit();
  return v;
}

// The entry of name in f; when absent, a new entry at the front with no
// value yet.
feat_pair *entry_for(features *f, const char *name) {
  feat_pair *p = feats_find_pair(f->head, name);
  if (p != nullptr)
    return p;
  p = static_cast<feat_pair *>(heap_alloc_in(f->heap, sizeof(feat_pair)));
  if (p == nullptr)
    core_exit(); // out of memory ends the process, as for any block
  p->name = name;
  p->next = f->head;
  f->head = p;
  ++f->changes;
  return p;
}

} // namespace

features *feats_create() { return feats_create_in(nullptr); }

features *feats_create_in(heap_handle heap) {
  auto *f = static_cast<features *>(heap_alloc_in(heap, sizeof(features)));
  if (f == nullptr)
    core_exit();
  f->heap = heap;
  return f;
}

void feats_clear(features *f) {
  if (f == nullptr)
    return;
  heap_handle heap = f->heap;
  feat_pair *p = f->head;
  f->head = nullptr;
  ++f->changes;
  while (p != nullptr) {
    feat_pair *next = p->next;
    tval_release(p->value);
    heap_free_in(heap, p);
    p = next;
  }
}

void feats_free(features *f) {
  if (f == nullptr)
    return;
  feats_clear(f);
  heap_free_in(f->heap, f);
}

void feats_release_values(features *f) {
  if (f == nullptr)
    return;
  for (feat_pair *p = f->head; p != nullptr; p = p->next)
    tval_release(p->value);
}

void feats_free_as_value(void *payload) { feats_free(static_cast<features *>(payload)); }

namespace {

// Most names are asked for with the very text they were stored under, and
// most entries differ from the name in their first byte.
bool same_name(const char *stored, const char *name) {
  if (stored == name)
    return true;
  // Names are short: compared here rather than through a library call.
  while (*stored == *name) {
    if (*stored == 0)
      return true;
    ++stored;
    ++name;
  }
  return false;
}

} // namespace

feat_pair *feats_find_pair(feat_pair *chain, const char *name) {
  for (; chain != nullptr; chain = chain->next)
    if (same_name(chain->name, name))
      return chain;
  return nullptr;
}

int feats_has(const features *f, const char *name) { return feats_get(f, name) != nullptr ? 1 : 0; }

int feats_count(const features *f) {
  if (f == nullptr)
    return 0;
  int n = 0;
  for (const feat_pair *p = f->head; p != nullptr; p = p->next)
    ++n;
  return n;
}

val *feats_get(const features *f, const char *name) {
  if (f == nullptr)
    return nullptr;
  feat_pair *p = feats_find_pair(f->head, name);
  return p != nullptr ? p->value : nullptr;
}

int feats_param_int(const features *f, const char *name, int def) {
  val *v = feats_get(f, name);
  return v != nullptr ? tval_to_int(v) : def;
}

float feats_param_float(const features *f, const char *name, float def) {
  val *v = feats_get(f, name);
  return v != nullptr ? tval_to_float(v) : def;
}

const char *feats_param_string(const features *f, const char *name, const char *def) {
  val *v = feats_get(f, name);
  return v != nullptr ? tval_to_string(v) : def;
}

val *feats_param_value(const features *f, const char *name, val *def) {
  val *v = feats_get(f, name);
  return v != nullptr ? v : def;
}

int feats_get_int(const features *f, const char *name) { return tval_to_int(need_value(f, name)); }
float feats_get_float(const features *f, const char *name) { return tval_to_float(need_value(f, name)); }
const char *feats_get_string(const features *f, const char *name) {
  return tval_to_string(need_value(f, name));
}

void feats_put(features *f, const char *name, val *value) {
  need_set(f);
  if (value == nullptr)
    return;
  // A new value in an existing entry leaves the entries as they were: a
  // lookup remembered by its entry still finds the value there.
  feat_pair *p = entry_for(f, name);
  val *old = p->value;
  if (old == value)
    return; // already stored: releasing it would free a list or a sole-owner atom
  p->value = tval_ref(value);
  tval_release(old);
}

val *feats_put_int(features *f, const char *name, int i) {
  val *v = tval_from_int(i);
  feats_put(f, name, v);
  return v;
}

val *feats_put_float(features *f, const char *name, float x) {
  val *v = tval_from_float(x);
  feats_put(f, name, v);
  return v;
}

val *feats_put_string(features *f, const char *name, const char *text) {
  val *v = tval_from_string(text);
  feats_put(f, name, v);
  return v;
}

int feats_remove(features *f, const char *name) {
  if (f == nullptr)
    return 0;
  for (feat_pair **link = &f->head; *link != nullptr; link = &(*link)->next) {
    feat_pair *p = *link;
    if (!same_name(p->name, name))
      continue;
    *link = p->next;
    ++f->changes;
    tval_release(p->value);
    heap_free_in(f->heap, p);
    return 1;
  }
  return 0;
}

int feats_copy_into(const features *source, features *dest) {
  need_set(dest);
  int n = 0;
  for (const feat_pair *p = need_set(const_cast<features *>(source))->head; p != nullptr; p = p->next) {
    ++n;
    feats_put(dest, p->name, p->value);
  }
  return n;
}

int feats_print(file_ref out, const features *f) {
  for (const feat_pair *p = need_set(const_cast<features *>(f))->head; p != nullptr; p = p->next)
    file_printf(out, "%s %s\n", p->name, tval_to_string(p->value));
  return 0;
}

// Utterances, relations and items.
#include "tavro/core/utterance.h"

#include <cstring>

#include "core_internal.h"
#include "tavro/core/text.h"
#include "tavro/platform/numbers.h"

namespace {

// A zero-filled record in the heap; running out ends the process.
void *alloc_in(heap_handle heap, std::size_t size) {
  void *p = heap_alloc_in(heap, static_cast<std::int32_t>(size));
  if (p == nullptr)
    core_exit();
  return p;
}

heap_handle item_heap(const item *i) { return i->rel->utt->heap; }

void contents_free(heap_handle heap, item_contents *c) {
  if (c->sets_inline) {
    feats_clear(c->feats);
    feats_clear(c->relations);
  } else {
    feats_free(c->feats);
    feats_free(c->relations);
  }
  heap_free_in(heap, c);
}

// Contents and their two sets in one block: an item's features are then
// found next to its contents, and a new item costs one allocation fewer
// than two.
struct ContentsBlock {
  item_contents contents;
  features sets[2];
};

item_contents *contents_block_create(heap_handle heap) {
  auto *b = static_cast<ContentsBlock *>(alloc_in(heap, sizeof(ContentsBlock)));
  for (features &f : b->sets)
    f.heap = heap;
  b->contents.feats = &b->sets[0];
  b->contents.relations = &b->sets[1];
  b->contents.sets_inline = true;
  return &b->contents;
}

// Links a new item of i's relation after i.
item *link_after(item *i, item *share) {
  item *n = rel_new_item(i->rel, share);
  n->next = i->next;
  if (n->next != nullptr)
    n->next->prev = n;
  n->prev = i;
  i->next = n;
  n->owner = i->owner;
  if (i->owner != nullptr && i->owner->last_down == i)
    i->owner->last_down = n;
  if (i->rel->tail == i)
    i->rel->tail = n;
  return n;
}

bool shares_own_relation(const item *i, const item *share) {
  return share != nullptr && share->rel == i->rel;
}

} // namespace

// A small table of remembered lookups: the set, the name asked for (a copy:
// callers may ask with texts that do not last), the entry found (or null)
// and the set's change count then. The name's length and its first and last
// eight bytes are kept as numbers: they are the whole name up to 16 bytes.
struct utt_lookup_memo {
  static constexpr int kSlots = 128;
  static constexpr std::size_t kName = 31; // longer names are not remembered
  struct Slot {
    const features *set;
    feat_pair *found;
    std::uint32_t changes;
    std::uint32_t length;
    std::uint64_t head, tail;
    char name[kName + 1];
  } slot[kSlots];
};

namespace {

val *remembered(const utterance *u, const features *set, const char *name) {
  std::size_t n = std::strlen(name);
  if (n > utt_lookup_memo::kName)
    return feats_get(set, name);
  // The slot comes from the name's length and its first and last eight
  // bytes: names that share them only share a slot, as the bytes between
  // are compared too.
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  if (n >= 8) {
    std::memcpy(&head, name, 8);
    std::memcpy(&tail, name + n - 8, 8);
  } else {
    for (std::size_t k = 0; k < n; ++k)
      head |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[k])) << (8 * k);
  }
  std::uint64_t h =
      (head * 0x9E3779B97F4A7C15ULL) ^ (tail + n) ^ (reinterpret_cast<std::uintptr_t>(set) >> 4);
  if (u->memo == nullptr)
    const_cast<utterance *>(u)->memo =
        static_cast<utt_lookup_memo *>(alloc_in(u->heap, sizeof(utt_lookup_memo)));
  utt_lookup_memo::Slot &s = u->memo->slot[(h * 0x9E3779B97F4A7C15ULL) >> 57];
  if (s.set != set || s.changes != set->changes || s.length != n || s.head != head || s.tail != tail ||
      (n > 16 && std::memcmp(s.name + 8, name + 8, n - 16) != 0)) {
    s.set = set;
    s.changes = set->changes;
    s.length = static_cast<std::uint32_t>(n);
    s.head = head;
    s.tail = tail;
    std::memcpy(s.name, name, n + 1);
    s.found = feats_find_pair(set->head, name);
  }
  return s.found != nullptr ? s.found->value : nullptr;
}

} // namespace

val *utt_feat(const utterance *u, const char *name) { return remembered(u, u->feats, name); }
val *utt_ffunc(const utterance *u, const char *name) { return remembered(u, u->ffuncs, name); }

// -- Utterances -----------------------------------------------------------------------

utterance *utt_create() {
  auto *u = static_cast<utterance *>(heap_alloc(sizeof(utterance)));
  u->heap = heap_private_create(kUttHeapInitialSize);
  if (u->heap == nullptr)
    core_exit();
  u->feats = feats_create_in(u->heap);
  u->ffuncs = feats_create_in(u->heap);
  u->relations = feats_create_in(u->heap);
  return u;
}

namespace {

// Releases the values held by the contents of the items of a chain and their
// daughters, in the order unlinking them one by one would: a contents' values
// go when its last item is passed. Nothing in the heap is freed or relinked,
// as the heap goes next. The relation maps hold only the items' own values
// (never counted), so they need no release.
void release_items(const item *i) {
  for (; i != nullptr; i = i->next) {
    release_items(i->down);
    item_contents *c = i->contents;
    if (c != nullptr && --c->item_count <= 0)
      feats_release_values(c->feats);
  }
}

} // namespace

void utt_destroy(utterance *u) {
  if (u == nullptr)
    return;
  // Every record below lives in the private heap, destroyed in one call at
  // the end: only the values (process-heap blocks with their own counts) and
  // the relation names are let go one by one.
  feats_release_values(u->feats);
  feats_release_values(u->ffuncs);
  for (feat_pair *p = u->relations->head; p != nullptr; p = p->next) {
    relation *r = tval_as_relation(p->value);
    release_items(r->head);
    feats_release_values(r->feats);
    heap_free(r->name);
  }
  feats_release_values(u->relations);
  heap_private_destroy(u->heap);
  heap_free(u);
}

void utt_free_as_value(void *payload) { utt_destroy(static_cast<utterance *>(payload)); }

relation *utt_relation_add(utterance *u, const char *name) {
  utt_relation_drop(u, name);
  relation *r = rel_create(name, u);
  // The key is the relation's own copy, so it lives exactly as long as the
  // relation whatever the caller's text does.
  feats_put(u->relations, r->name, tval_from_relation(r));
  return r;
}

relation *utt_relation_get(const utterance *u, const char *name) {
  val *v = feats_get(u->relations, name);
  if (v == nullptr)
    core_exit();
  return tval_as_relation(v);
}

int utt_relation_has(const utterance *u, const char *name) { return feats_has(u->relations, name); }

int utt_relation_drop(utterance *u, const char *name) {
  val *v = feats_get(u->relations, name);
  if (v == nullptr)
    return 0;
  relation *r = tval_as_relation(v);
  feats_remove(u->relations, name); // before the key (r's name) goes
  rel_delete(r);
  return 1;
}

const char *utt_input_text(const utterance *u) { return feats_get_string(u->feats, "input_text"); }

int utt_set_input_text(utterance *u, const char *text) {
  feats_put_string(u->feats, "input_text", text != nullptr ? text : "");
  return 0;
}

void utt_dump_relations(file_ref out, const utterance *u) {
  for (const feat_pair *p = u->relations->head; p != nullptr; p = p->next) {
    const relation *r = tval_as_relation(p->value);
    file_printf(out, "*** RELATION: %s\n\n", p->name);
    itm_dump(out, r->head, "");
    if (p->next != nullptr)
      file_printf(out, "\n");
  }
}

// -- Relations ------------------------------------------------------------------------

relation *rel_create(const char *name, utterance *u) {
  auto *r = static_cast<relation *>(alloc_in(u->heap, sizeof(relation)));
  r->name = text_dup(name);
  r->feats = feats_create_in(u->heap);
  r->utt = u;
  return r;
}

void rel_delete(relation *r) {
  if (r == nullptr)
    return;
  while (r->head != nullptr)
    itm_unlink_free(r->head);
  feats_free(r->feats);
  heap_free(r->name);
  heap_free_in(r->utt->heap, r);
}

item *rel_head(const relation *r) { return r != nullptr ? r->head : nullptr; }
item *rel_tail(const relation *r) { return r != nullptr ? r->tail : nullptr; }
const char *rel_name(const relation *r) { return r != nullptr ? r->name : "NoName"; }

item *rel_new_item(relation *r, item *share) {
  auto *i = static_cast<item *>(alloc_in(r->utt->heap, sizeof(item)));
  i->rel = r;
  itm_attach_contents(i, share);
  return i;
}

item *rel_append(relation *r, item *share) {
  item *i = rel_new_item(r, share);
  if (r->tail == nullptr) {
    r->head = r->tail = i;
    return i;
  }
  r->tail->next = i;
  i->prev = r->tail;
  r->tail = i;
  return i;
}

item *rel_prepend(relation *r, item *share) {
  item *i = rel_new_item(r, share);
  if (r->head == nullptr) {
    r->head = r->tail = i;
    return i;
  }
  r->head->prev = i;
  i->next = r->head;
  r->head = i;
  return i;
}

// -- Items ----------------------------------------------------------------------------

item *itm_next(const item *i) { return i != nullptr ? i->next : nullptr; }
item *itm_prev(const item *i) { return i != nullptr ? i->prev : nullptr; }

item *itm_parent(const item *i) { return i != nullptr ? i->owner : nullptr; }

item *itm_first_child(const item *i) { return i != nullptr ? i->down : nullptr; }

item *itm_last_child(const item *i) { return i != nullptr && i->down != nullptr ? i->last_down : nullptr; }

item *itm_nth_child(const item *i, int n) {
  if (n < 0)
    return nullptr;
  item *c = itm_first_child(i);
  for (; c != nullptr && n > 0; --n)
    c = c->next;
  return c;
}

item *itm_in_relation(const item *i, const char *relation_name) {
  if (i == nullptr || i->contents == nullptr)
    return nullptr;
  val *v = feats_get(i->contents->relations, relation_name);
  return v != nullptr ? tval_as_item(v) : nullptr;
}

int itm_same_contents(const item *a, const item *b) {
  if (a == b)
    return 1;
  return a != nullptr && b != nullptr && a->contents == b->contents ? 1 : 0;
}

utterance *itm_utterance(const item *i) { return i != nullptr ? i->rel->utt : nullptr; }
features *itm_features(const item *i) {
  return i != nullptr && i->contents != nullptr ? i->contents->feats : nullptr;
}

val *itm_feat(const item *i, const char *name) { return feats_get(itm_features(i), name); }
int itm_feat_int(const item *i, const char *name) { return feats_get_int(itm_features(i), name); }
float itm_feat_float(const item *i, const char *name) { return feats_get_float(itm_features(i), name); }
const char *itm_feat_string(const item *i, const char *name) {
  return feats_get_string(itm_features(i), name);
}
int itm_has_feature(const item *i, const char *name) { return feats_has(itm_features(i), name); }

void itm_put_feat(item *i, const char *name, val *value) { feats_put(itm_features(i), name, value); }
val *itm_put_int(item *i, const char *name, int value) { return feats_put_int(itm_features(i), name, value); }
val *itm_put_float(item *i, const char *name, float value) {
  return feats_put_float(itm_features(i), name, value);
}
val *itm_put_string(item *i, const char *name, const char *value) {
  return feats_put_string(itm_features(i), name, value);
}
int itm_remove_feat(item *i, const char *name) { return feats_remove(itm_features(i), name); }

item *itm_insert_after(item *i, item *share) {
  if (i == nullptr || shares_own_relation(i, share))
    return nullptr;
  return link_after(i, share);
}

item *itm_insert_before(item *i, item *share) {
  if (i == nullptr || shares_own_relation(i, share))
    return nullptr;
  item *n = rel_new_item(i->rel, share);
  n->prev = i->prev;
  if (n->prev != nullptr)
    n->prev->next = n;
  n->next = i;
  i->prev = n;
  n->owner = i->owner;
  if (i->up != nullptr) {
    i->up->down = n;
    n->up = i->up;
    i->up = nullptr;
  }
  if (i->rel->head == i)
    i->rel->head = n;
  return n;
}

item *itm_append_daughter(item *i, item *share) {
  if (i == nullptr)
    return nullptr;
  if (i->down != nullptr)
    return itm_insert_after(i->last_down, share);
  if (shares_own_relation(i, share))
    return nullptr;
  item *d = rel_new_item(i->rel, share);
  d->up = i;
  d->owner = i;
  i->down = d;
  i->last_down = d;
  return d;
}

item_contents *itm_contents_create(const item *i) {
  heap_handle heap = item_heap(i);
  auto *c = static_cast<item_contents *>(alloc_in(heap, sizeof(item_contents)));
  c->feats = feats_create_in(heap);
  c->relations = feats_create_in(heap);
  return c;
}

void itm_attach_contents(item *i, item *share) {
  item_contents *c = share != nullptr ? share->contents : nullptr;
  if (c == nullptr)
    c = contents_block_create(item_heap(i));
  if (c == i->contents)
    return;
  if (i->contents != nullptr)
    itm_detach_contents(i);
  i->contents = c;
  ++c->item_count;
  i->self.atom.type = VAL_ITEM;
  i->self.atom.ref_count = -1;
  i->self.atom.v.ptr = i;
  feats_put(c->relations, i->rel->name, &i->self);
  // The entry may have been made for another relation of the same name; the
  // key must be the name of the relation whose item it now maps to.
  feats_find_pair(c->relations->head, i->rel->name)->name = i->rel->name;
}

void itm_detach_contents(item *i) {
  item_contents *c = i->contents;
  if (c == nullptr)
    return;
  // Only this item's own entry goes: another item of a relation of the same
  // name may have taken the entry over.
  val *entry = feats_get(c->relations, i->rel->name);
  if (entry != nullptr && tval_as_item(entry) == i)
    feats_remove(c->relations, i->rel->name);
  i->contents = nullptr;
  if (--c->item_count <= 0)
    contents_free(item_heap(i), c);
}

void itm_unlink_free(item *i) {
  if (i == nullptr)
    return;
  if (i->next != nullptr) {
    i->next->prev = i->prev;
    i->next->up = i->up;
  }
  if (i->prev != nullptr)
    i->prev->next = i->next;
  if (i->up != nullptr)
    i->up->down = i->next;
  if (i->owner != nullptr && i->owner->last_down == i)
    i->owner->last_down = i->prev;
  relation *r = i->rel;
  if (r->head == i)
    r->head = i->next;
  if (r->tail == i)
    r->tail = i->prev;
  while (i->down != nullptr)
    itm_unlink_free(i->down);
  itm_detach_contents(i);
  heap_free_in(r->utt->heap, i);
}

void itm_dump(file_ref out, const item *i, const char *prefix) {
  for (; i != nullptr; i = i->next) {
    file_printf(out, "%sITEM %s {\n", prefix, pointer_text(i).text);
    const features *f = itm_features(i);
    for (const feat_pair *p = f != nullptr ? f->head : nullptr; p != nullptr; p = p->next) {
      file_printf(out, "%s\t%s => ", prefix, p->name);
      tval_print(out, p->value);
      file_printf(out, "\n");
    }
    file_printf(out, "%s\t---\n", prefix);
    const features *map = i->contents != nullptr ? i->contents->relations : nullptr;
    for (const feat_pair *p = map != nullptr ? map->head : nullptr; p != nullptr; p = p->next) {
      file_printf(out, "%s\tR:%s => ", prefix, p->name);
      tval_print(out, p->value);
      file_printf(out, "\n");
    }
    if (i->down != nullptr) {
      char inner[256];
      platform::c_snprintf(inner, sizeof inner, "%s\t\t", prefix);
      file_printf(out, "%s\tdaughters {\n", prefix);
      itm_dump(out, i->down, inner);
      file_printf(out, "%s\t}\n", prefix);
    }
    file_printf(out, "%s}\n", prefix);
  }
}

void itm_dump_all(file_ref out, const item *i) { itm_dump(out, i, ""); }

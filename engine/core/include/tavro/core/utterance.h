// Utterances, relations and items: the structure the synthesis modules build
// for one sentence. An utterance owns a private heap that holds its
// relations, items, item contents and all their feature entries; values and
// texts stay on the process heap.
#pragma once

#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/plat.h"
#include "tavro/core/val.h"

struct utt_lookup_memo;
struct utt_path_memo;

struct utterance {
  features *feats;     // parameters and results ("input_text", ...)
  features *ffuncs;    // feature functions: name -> ffunc value
  features *relations; // relation name -> relation value (type 19)
  heap_handle heap;    // private heap, initially 0x20000 bytes
  // Lookups in feats and ffuncs remembered by the name's pointer (made on
  // first use, in the heap): feature paths ask the same few names again and
  // again, mostly with the same pointers.
  utt_lookup_memo *memo;
  // Feature paths asked in the utterance, remembered cut into their steps
  // (made on first use, in the heap).
  utt_path_memo *paths;
};

struct relation {
  char *name; // own process-heap copy; also the key of its items in contents maps
  features *feats;
  utterance *utt; // owner
  item *head;     // first top-level item, or null
  item *tail;     // last top-level item, or null
};

// Properties shared by the items of several relations that stand for one
// thing (a word in "Word" and in "SylStructure").
struct item_contents {
  features *feats;     // the item's properties
  features *relations; // relation name -> item value (type 21) sharing these contents
  int item_count;      // items attached; the contents go with the last of them
  // Set on contents made for a new item: the record and its two sets lie in
  // one block of the heap, freed as one.
  bool sets_inline;
};

struct item {
  item_contents *contents;
  relation *rel;
  item *next;
  item *prev;
  item *up;   // the parent, set on a first daughter only
  item *down; // the first daughter
  // Kept beside the links so that a parent and a last daughter are found
  // without walking the siblings: the parent on every daughter (null on a
  // top-level item), and on an item with daughters its last one.
  item *owner;
  item *last_down;
  // The item's entry in its contents' relation map: a value of type "item"
  // kept in the item itself, never counted (count -1), so attaching makes
  // no allocation and the value goes with the item.
  val self;
};

constexpr int kUttHeapInitialSize = 0x20000;

// -- Utterances -------------------------------------------------------------------

// A new utterance with three empty sets in a new private heap. Failure to
// make the heap ends the process with status -1.
utterance *utt_create();
// Frees the features and feature functions, deletes every relation of the
// relation map, destroys the private heap and frees the record. Null is
// ignored. Relations made with rel_create and never added belong to their
// maker, who deletes them before the utterance.
void utt_destroy(utterance *u);
// The value type's delete function (type 7).
void utt_free_as_value(void *payload);

// Replaces any relation of that name by a new empty one, entered in the
// relation map under the relation's own copy of the name.
relation *utt_relation_add(utterance *u, const char *name);
// The named relation; absent ends the process with status -1.
relation *utt_relation_get(const utterance *u, const char *name);
int utt_relation_has(const utterance *u, const char *name);
// Deletes the relation (its items freed) and its entry: 1, or 0 when absent.
int utt_relation_drop(utterance *u, const char *name);

// feats_get of the utterance's features (feature functions), through the
// utterance's memo: asking with a name pointer asked before costs no walk
// while the set is unchanged.
val *utt_feat(const utterance *u, const char *name);
val *utt_ffunc(const utterance *u, const char *name);

// The string feature "input_text" (absent ends the process).
const char *utt_input_text(const utterance *u);
// Stores a copy of text (null: an empty text) as "input_text". Returns 0.
int utt_set_input_text(utterance *u, const char *text);

// Writes every relation of the map, newest first: "*** RELATION: name\n\n"
// and the dump of its items, with "\n" between relations.
void utt_dump_relations(file_ref out, const utterance *u);

// -- Relations -------------------------------------------------------------------

// A relation in u's heap with its own copy of name and an empty feature set,
// not entered in the relation map.
relation *rel_create(const char *name, utterance *u);
// Frees every item (with daughters), the feature set, the name and the
// record. Null is ignored.
void rel_delete(relation *r);
item *rel_head(const relation *r);
item *rel_tail(const relation *r);
// The name; "NoName" for null.
const char *rel_name(const relation *r);
// A new unlinked item of r sharing share's contents (fresh when null).
item *rel_new_item(relation *r, item *share);
// A new item at the end (front) of the top-level list.
item *rel_append(relation *r, item *share);
item *rel_prepend(relation *r, item *share);

// -- Items -----------------------------------------------------------------------
// Navigation accepts null and returns null.

item *itm_next(const item *i);
item *itm_prev(const item *i);
// The up link of the first sibling (kept on every daughter, so no walk).
item *itm_parent(const item *i);
item *itm_first_child(const item *i);
item *itm_last_child(const item *i);
// The daughter at 0-based position n, null when there are fewer.
item *itm_nth_child(const item *i, int n);
// The item sharing i's contents in the named relation, or null. An entry that
// is not an item value ends the process with the access message.
item *itm_in_relation(const item *i, const char *relation_name);
// 1 for the same item, or two non-null items with the same contents.
int itm_same_contents(const item *a, const item *b);
utterance *itm_utterance(const item *i);
features *itm_features(const item *i);

val *itm_feat(const item *i, const char *name);
// Absent features end the process with status -1.
int itm_feat_int(const item *i, const char *name);
float itm_feat_float(const item *i, const char *name);
const char *itm_feat_string(const item *i, const char *name);
int itm_has_feature(const item *i, const char *name);
// The feats_put family on the item's features (item not null).
void itm_put_feat(item *i, const char *name, val *value);
val *itm_put_int(item *i, const char *name, int value);
val *itm_put_float(item *i, const char *name, float value);
val *itm_put_string(item *i, const char *name, const char *value);
int itm_remove_feat(item *i, const char *name);

// A new item of i's relation after (before) i, sharing share's contents
// (fresh when null). Null, inserting nothing, when share belongs to i's
// relation.
item *itm_insert_after(item *i, item *share);
item *itm_insert_before(item *i, item *share);
// A new last daughter of i; null under the same rule.
item *itm_append_daughter(item *i, item *share);

// New contents (two empty sets) in i's utterance heap, not attached.
item_contents *itm_contents_create(const item *i);
// Gives i the contents of share (fresh when null) and enters i in their
// relation map under its relation's name.
void itm_attach_contents(item *i, item *share);
// Takes i out of its contents' relation map; the contents are freed when no
// item is left on them. i's contents become null.
void itm_detach_contents(item *i);
// Unlinks i from its siblings and parent, frees its daughters the same way,
// detaches its contents and frees the record.
void itm_unlink_free(item *i);

// Dumps the chain from i along next links: "%sITEM %p {", the features
// newest first, "---", the relation map, the daughters, "}".
void itm_dump(file_ref out, const item *i, const char *prefix);
void itm_dump_all(file_ref out, const item *i);

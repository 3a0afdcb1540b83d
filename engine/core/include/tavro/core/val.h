// Typed values of the utterance model (val): reference-counted atoms and
// the pairs that chain them into lists, plus the value-type table val_types.
//
// The engine and every voice library link their own copy of this code and
// build and free each other's values, so the record layout, the type numbers
// and the ownership rules below are shared by both sides and never change.
#pragma once

#include <cstdint>

#include "tavro/core/plat.h"

// Object records reached through values. Each is defined by its own module;
// a value only carries a pointer to it.
struct utterance;
struct relation;
struct item;
struct features;
struct wave;
struct track;
struct audiotag;
struct cart;
struct phoneset;
struct lexicon;
struct dur_stats;
struct diphonedb;
struct voxdb;
struct wavesynth;
struct val;

// Function types stored in values.
using uttfunc = utterance *(*)(utterance *u);  // a pipeline module
using ffunc = val *(*)(item *i);               // a feature function
using itemfunc = val *(*)(item *i);            // an item function of the voice
using phonefunc = val *(*)(val *phones);       // phone list -> phone list
using xsampafunc = val *(*)(const char *text); // phone text -> phone list
// The parts of speech of a word: their characters written to out (at most
// out_size, no terminator); returns the number of entries of the word.
using allwordposfunc = int (*)(lexicon *lex, const char *word, char *out, int out_size);

// Value types: odd numbers, row = type / 2 of val_types.
enum : std::int16_t {
  VAL_INT = 1,
  VAL_FLOAT = 3,
  VAL_STRING = 5,
  VAL_UTTERANCE = 7,
  VAL_WAVE = 9,
  VAL_TRACK = 11,
  VAL_UTTFUNC = 15,
  VAL_FFUNC = 17,
  VAL_RELATION = 19,
  VAL_ITEM = 21,
  VAL_CART = 23,
  VAL_PHONESET = 25,
  VAL_LEXICON = 27,
  VAL_DUR_STATS = 29,
  VAL_DIPHONEDB = 31,
  VAL_VOXDB = 33,
  VAL_WAVESYNTH = 35,
  VAL_AUDIOTAG = 37,
  VAL_USERDATA = 41,
  VAL_ITEMFUNC = 43,
  VAL_FEATURES = 45,
  VAL_PHONEFUNC = 47,
  VAL_XSAMPAFUNC = 49,
  VAL_ALLWORDPOSFUNC = 51,
};

// An atom: odd type, reference count (-1 static, 0 fresh with one owner,
// n > 0 holders), payload.
struct val_atom {
  std::int16_t type;
  std::int16_t ref_count;
  union {
    std::int32_t int_value;
    float float_value;
    void *ptr; // text of a string, or the object of an object type
  } v;
};

// A pair: the head is a list element, the tail the rest of the list.
struct val_pair {
  val *head;
  val *tail;
};

// One process-heap block of two machine words. A value is an atom when its
// first 16-bit word is odd; otherwise it is a pair (heap blocks are aligned,
// so a head pointer's low word is even, and a null head reads as 0).
struct val {
  union {
    val_atom atom;
    val_pair pair;
  };
};

static_assert(sizeof(val) == 16, "val is two machine words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the atom/pair test reads the head's low word");

// One row of the value-type table: the type's name and the function that
// frees a payload the value owns (called with the payload).
struct val_type_row {
  const char *name;
  void (*free_payload)(void *payload);
};

constexpr int kValTypeRows = 26;

// Rows indexed by type / 2. Types 13 ("") and 39 (null name) have no values
// and no delete function; every other object type has a callable one, empty
// for the types whose payload the value does not own.
extern const val_type_row val_types[kValTypeRows];

// Delete functions of owned types kept by other modules, called through the
// table with the payload:
//   utterance  void utt_free_as_value(void *)     (utterance.h)
//   wave       void wave_free_as_value(void *)    (wave.h)
//   audiotag   void audiotag_free(audiotag *)     (wave.h)
//   features   void feats_free_as_value(void *)   (features.h)
//   track      void track_free(track *)           (pitchmarks)
//   voxdb      void voxdb_close(voxdb *)          (voxdb)
//   wavesynth  void wavesynth_free(wavesynth *)   (wavesynth.h)
// The table refers to each of them by exactly these signatures, so every
// library that links the core links the delete functions of all its types.
// The "cart" row's delete function is silent and frees nothing: trees are
// static data.
void track_free(track *t);
void voxdb_close(voxdb *db);
void wavesynth_free(wavesynth *ws);

// -- Type, construction, access ---------------------------------------------

// -1 for null, 0 for a pair, else the atom's type.
inline int tval_type(const val *v) {
  if (v == nullptr)
    return -1;
  if ((v->atom.type & 1) == 0)
    return 0;
  return v->atom.type;
}

// A zero-filled raw value record (reads as a pair of two nulls).
val *tval_alloc();

// Fresh atoms (count 0). tval_from_string copies the text (null: empty text).
val *tval_from_int(std::int32_t i);
val *tval_from_float(float f);
val *tval_from_string(const char *text);

// Fresh atom of an odd type 1..51 with a pointer payload; any other type
// ends the process with status -1.
val *tval_new(std::int16_t type, void *payload);

// Strict typed access: the payload of an atom of exactly that type. Anything
// else (null counts as type -1) writes "VAL: tried to access %s in %d type
// val\n" to the standard error stream and ends the process with status -1.
std::int32_t tval_as_int(const val *v);
float tval_as_float(const val *v);
const char *tval_as_string(const val *v);
utterance *tval_as_utterance(const val *v);
wave *tval_as_wave(const val *v);
track *tval_as_track(const val *v);
uttfunc tval_as_uttfunc(const val *v);
ffunc tval_as_ffunc(const val *v);
relation *tval_as_relation(const val *v);
item *tval_as_item(const val *v);
cart *tval_as_cart(const val *v);
phoneset *tval_as_phoneset(const val *v);
lexicon *tval_as_lexicon(const val *v);
dur_stats *tval_as_dur_stats(const val *v);
diphonedb *tval_as_diphonedb(const val *v);
voxdb *tval_as_voxdb(const val *v);
wavesynth *tval_as_wavesynth(const val *v);
audiotag *tval_as_audiotag(const val *v);
void *tval_as_userdata(const val *v);
itemfunc tval_as_itemfunc(const val *v);
features *tval_as_features(const val *v);
phonefunc tval_as_phonefunc(const val *v);
xsampafunc tval_as_xsampafunc(const val *v);
allwordposfunc tval_as_allwordposfunc(const val *v);

// Fresh atoms (count 0) wrapping an object. Owned payloads (utterance, wave,
// track, voxdb, wavesynth, audiotag, features) are freed with the value's
// last release; the others belong to someone else.
val *tval_from_utterance(utterance *u);
val *tval_from_wave(wave *w);
val *tval_from_track(track *t);
val *tval_from_uttfunc(uttfunc f);
val *tval_from_ffunc(ffunc f);
val *tval_from_relation(relation *r);
val *tval_from_item(item *i);
val *tval_from_cart(cart *c);
val *tval_from_phoneset(phoneset *p);
val *tval_from_lexicon(lexicon *l);
val *tval_from_dur_stats(dur_stats *d);
val *tval_from_diphonedb(diphonedb *d);
val *tval_from_voxdb(voxdb *db);
val *tval_from_wavesynth(wavesynth *ws);
val *tval_from_audiotag(audiotag *t);
val *tval_from_userdata(void *p);
val *tval_from_itemfunc(itemfunc f);
val *tval_from_features(features *f);
val *tval_from_phonefunc(phonefunc f);
val *tval_from_xsampafunc(xsampafunc f);
val *tval_from_allwordposfunc(allwordposfunc f);

// Conversions. Int from int, float (truncated toward zero) or string (atoi);
// float from int, float or string (decimal text, no locale); the text of a
// string atom. Any other type, or null, ends the process with status -1 and
// no message.
std::int32_t tval_to_int(const val *v);
float tval_to_float(const val *v);
const char *tval_to_string(const val *v);

// The payload of a string or object atom; anything else ends the process.
void *tval_payload(const val *v);

// Static atoms (count -1, never freed): the int n and the text of n for
// n < 20; 19 for any larger n.
val *tval_small_int(unsigned n);
val *tval_small_string(unsigned n);

// -- Reference counting ------------------------------------------------------
//
// A fresh value (count 0) belongs to whoever made it. Handing it to a holder
// (a feature set, tval_pair, tval_set_head/tail) takes a reference, and the
// holder's release frees it: counts 0 and 1 both mean one owner. Code that
// keeps a value taken from a container beyond the container's life takes a
// reference with tval_ref first. Static values are never counted.

// Adds a reference to a counted atom; returns v.
val *tval_ref(val *v);

// Null: nothing. Pair: releases head and tail, frees the pair. Static atom:
// nothing. Count above 1: count - 1. Otherwise frees the text of a string or
// calls the row's delete function with the payload, then frees the record.
void tval_release(val *v);

// Like tval_release, but a list loses only its pairs; the elements stay.
void tval_release_spine(val *v);

// Drops one reference without freeing: -1 for a static atom, 0 for a pair or
// an atom whose count is already 0, else the lowered count.
int tval_unref(val *v);

// -- Pairs and lists -----------------------------------------------------------
//
// A list is a chain of pairs linked by their tails and ended by a null tail;
// its elements are the heads. The functions below end the process with
// status -1 and no message when handed an atom where a pair belongs.

// New pair; each counted atom argument gains a reference.
val *tval_pair(val *head, val *tail);
// 1 for a pair, 0 for an atom (null ends the process).
int tval_is_pair(const val *v);
val *tval_head(const val *pair);
val *tval_tail(const val *pair);
// Replace the head (tail). The old value, when a counted atom with a count
// above 0, loses a reference but is never freed here: the caller keeps it or
// releases it. The new value gains a reference when it is a counted atom.
val *tval_set_head(val *pair, val *v);
val *tval_set_tail(val *pair, val *v);

// The last pair (an empty list ends the process).
val *tval_list_last(val *list);
// Number of pairs (null: 0).
int tval_list_length(const val *list);
// Reverses the chain in place; returns the new first pair.
val *tval_list_reverse(val *list);
// Links b after the last pair of a and returns a (b when a is null); no
// counts change: b now belongs to a.
val *tval_list_concat(val *a, val *b);

// Structural equality: same pointer; else two pairs with equal heads and
// tails, or two atoms of one type: int and float by number, string by bytes,
// objects by payload pointer.
int tval_equal(const val *a, const val *b);
// a < b (a > b), both read like tval_to_float.
int tval_less(const val *a, const val *b);
int tval_greater(const val *a, const val *b);

// 1 when some element tval_equals v.
int tval_member(const val *v, const val *list);
// 1 when some element is a string atom with exactly this text (an element
// that is not a string ends the process).
int tval_member_string(const char *text, const val *list);
// 1 when some element converts (tval_to_int) to n.
int tval_member_int(std::int32_t n, const val *list);
// The first element (a pair) whose head is a string atom equal to key, so
// its tail is the associated value; null when none. An element that is not
// a pair, or whose head is not a string, ends the process.
val *tval_assoc_string(const char *key, const val *list);

// Writes v: "[null]", "%d", "%f", the text, "[Val <type name> 0x<pointer>]"
// for objects, and "(a b ...)" for lists. A pair whose tail is an atom ends
// the process. Pointers are written as 16 upper-case hex digits.
void tval_print(file_ref out, const val *v);

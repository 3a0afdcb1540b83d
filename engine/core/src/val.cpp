// Typed values, lists and the value-type table.
#include "tavro/core/val.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core_internal.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/utterance.h"
#include "tavro/core/wave.h"
#include "tavro/platform/numbers.h"

// Writes the pointer's address as 16 upper-case hex digits, zero-padded, into the fixed buffer
// that the returned PointerText holds, so callers need no allocation.
PointerText pointer_text(const void *p) {
  PointerText t{};
  platform::c_snprintf(t.text, sizeof t.text, "%016llX",
                       static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return t;
}

// -- Delete functions of the table --------------------------------------------

namespace {

void free_utterance(void *p) { utt_free_as_value(p); }
void free_wave(void *p) { wave_free_as_value(p); }
void free_track(void *p) { track_free(static_cast<track *>(p)); }
void free_voxdb(void *p) { voxdb_close(static_cast<voxdb *>(p)); }
void free_wavesynth(void *p) { wavesynth_free(static_cast<wavesynth *>(p)); }
void free_audiotag(void *p) { audiotag_free(static_cast<audiotag *>(p)); }
void free_features(void *p) { feats_free_as_value(p); }

// Payloads the value does not own: one empty function per type.
void keep_uttfunc(void *) {}
void keep_ffunc(void *) {}
void keep_relation(void *) {}
void keep_item(void *) {}
void keep_cart(void *) {}
void keep_phoneset(void *) {}
void keep_lexicon(void *) {}
void keep_dur_stats(void *) {}
void keep_diphonedb(void *) {}
void keep_userdata(void *) {}
void keep_itemfunc(void *) {}
void keep_phonefunc(void *) {}
void keep_xsampafunc(void *) {}
void keep_allwordposfunc(void *) {}

} // namespace

// Rows are indexed by type code / 2, so odd code 2k+1 uses row k; for example VAL_WAVE (9) uses
// row 4. A null free_payload means release_atom frees no payload; a keep_ function is called but
// does nothing, so the value never frees an object it only points at.
const val_type_row val_types[kValTypeRows] = {
    {"int", nullptr},                        // 1
    {"float", nullptr},                      // 3
    {"string", nullptr},                     // 5: the release frees the text
    {"utterance", free_utterance},           // 7
    {"wave", free_wave},                     // 9
    {"track", free_track},                   // 11
    {"", nullptr},                           // 13: no values
    {"uttfunc", keep_uttfunc},               // 15
    {"ffunc", keep_ffunc},                   // 17
    {"relation", keep_relation},             // 19
    {"item", keep_item},                     // 21
    {"cart", keep_cart},                     // 23
    {"phoneset", keep_phoneset},             // 25
    {"lexicon", keep_lexicon},               // 27
    {"dur_stats", keep_dur_stats},           // 29
    {"diphonedb", keep_diphonedb},           // 31
    {"voxdb", free_voxdb},                   // 33
    {"wavesynth", free_wavesynth},           // 35
    {"audiotag", free_audiotag},             // 37
    {nullptr, nullptr},                      // 39: no values
    {"userdata", keep_userdata},             // 41
    {"itemfunc", keep_itemfunc},             // 43
    {"features", free_features},             // 45
    {"phonefunc", keep_phonefunc},           // 47
    {"xsampafunc", keep_xsampafunc},         // 49
    {"allwordposfunc", keep_allwordposfunc}, // 51
};

// -- Static atoms -------------------------------------------------------------

namespace {

constexpr const char *kSmallTexts[20] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                         "10", "11", "12", "13", "14", "15", "16", "17", "18", "19"};

// Static atoms for 0..19 as ints and as strings. Each is 16-byte aligned within the block.
struct SmallAtoms {
  alignas(16) val ints[20];
  alignas(16) val texts[20];
};

// Runs at compile time. Each atom gets ref_count -1, which tval_ref, tval_unref and release_atom
// treat as "never counted, never freed". The string atoms point at the literals in kSmallTexts
// rather than at inline text, so release_atom would not free them either.
constexpr SmallAtoms make_small_atoms() {
  SmallAtoms s{};
  for (int n = 0; n < 20; ++n) {
    s.ints[n].atom = val_atom{VAL_INT, -1, {n}};
    s.texts[n].atom = val_atom{VAL_STRING, -1, {0}};
    s.texts[n].atom.v.ptr = const_cast<char *>(kSmallTexts[n]);
  }
  return s;
}

// Constant-initialised, so they are usable from any static initialiser.
constinit SmallAtoms g_small = make_small_atoms();

// An atom is any record whose type field has its low bit set, which is why every type code in the
// table is odd.
bool is_atom(const val *v) { return (v->atom.type & 1) != 0; }

// Reference counts change atomically: the values of a voice are shared by
// the utterances of every thread that speaks with it, and each utterance
// takes and drops its references to them.
std::atomic_ref<std::int16_t> count_of(const val *v) {
  return std::atomic_ref<std::int16_t>(const_cast<val *>(v)->atom.ref_count);
}

// Null, pairs and static atoms (count -1) are excluded. Only heap atoms take references.
bool is_counted_atom(const val *v) {
  return v != nullptr && is_atom(v) && count_of(v).load(std::memory_order_relaxed) != -1;
}

// Lowers a count above `floor` by one and returns the old count; leaves -1
// and counts at or below floor as they are.
std::int16_t lower_count(val *v, std::int16_t floor) {
  std::atomic_ref<std::int16_t> count = count_of(v);
  std::int16_t c = count.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads c on failure, so the loop retries with the fresh count. It stops
  // once the count is -1 or at or below floor, or once the decrement succeeds.
  while (c != -1 && c > floor &&
         !count.compare_exchange_weak(c, static_cast<std::int16_t>(c - 1), std::memory_order_acq_rel,
                                      std::memory_order_relaxed))
    ;
  return c;
}

// Logs the wanted type's name and the actual type code, then ends the process. Callers rely on it
// never returning.
[[noreturn]] void access_fail(const char *name, const val *v) {
  sdk_log("VAL: tried to access %s in %d type val\n", name, tval_type(v));
  core_exit();
}

// Checks the exact type code before returning the pointer payload. The message names the wanted
// type through its table row.
void *typed_payload(const val *v, int type) {
  if (tval_type(v) != type)
    access_fail(val_types[type / 2].name, v);
  return v->atom.v.ptr;
}

// The pair v, or the end of the process when v is null or an atom.
const val *need_pair(const val *v) {
  if (v == nullptr || is_atom(v))
    core_exit();
  return v;
}

// Where the text of a string value made by tval_from_string lies: in the
// same block, after the record. A text given to tval_new is a block of its
// own and never lies there.
char *inline_text(val *v) { return reinterpret_cast<char *>(v + 1); }

// New atoms start at count 0. Holders such as tval_pair raise it to 1, and a release at 0 or 1
// frees the atom.
val *new_atom(std::int16_t type) {
  val *v = tval_alloc();
  v->atom.type = type;
  v->atom.ref_count = 0;
  return v;
}

// The C library's atoi, without the locale and without overflow.
std::int32_t text_atoi(const char *text) { return platform::lenient_int32(std::string_view(text)); }

// Truncates toward zero, so -2.7 gives -2. NaN gives 0, and values beyond the int32 range
// saturate, so 3e9 gives INT_MAX, instead of a conversion with undefined behaviour.
std::int32_t float_to_int(float f) {
  if (std::isnan(f))
    return 0;
  // 2147483647.0f rounds up to 2^31 as a float, so this test catches every float too large for
  // int32.
  if (f >= 2147483647.0f)
    return INT_MAX;
  if (f <= -2147483648.0f)
    return INT_MIN;
  return static_cast<std::int32_t>(f);
}

void release_atom(val *v) {
  // With floor 1 the count is lowered only from 2 or more. A count of 2 becomes 1 and returns. An
  // old count of 1 or 0 means this caller is the last owner, and the atom is freed.
  std::int16_t c = lower_count(v, 1);
  if (c == -1 || c > 1)
    return;
  // The last owner: what other holders wrote before letting go is seen.
  std::atomic_thread_fence(std::memory_order_acquire);
  int type = v->atom.type;
  if (type == VAL_STRING) {
    // Text from tval_from_string lives in the record's own block and goes with it. Text given
    // through tval_new is a separate block and is freed here.
    if (v->atom.v.ptr != inline_text(v))
      heap_free(v->atom.v.ptr);
  } else if (type >= VAL_UTTERANCE && type / 2 < kValTypeRows) {
    // Only codes from VAL_UTTERANCE up whose row exists reach the table. Ints and floats have
    // nothing to free.
    void (*free_payload)(void *) = val_types[type / 2].free_payload;
    if (free_payload != nullptr)
      free_payload(v->atom.v.ptr);
  }
  heap_free(v);
}

} // namespace

// -- Construction and access ----------------------------------------------------

val *tval_alloc() { return static_cast<val *>(heap_alloc(sizeof(val))); }

val *tval_from_int(std::int32_t i) {
  val *v = new_atom(VAL_INT);
  v->atom.v.int_value = i;
  return v;
}

val *tval_from_float(float f) {
  val *v = new_atom(VAL_FLOAT);
  v->atom.v.float_value = f;
  return v;
}

val *tval_from_string(const char *text) {
  // The copy of the text lies in the value's own block, right after the
  // record: one allocation instead of two, and the release frees both at
  // once.
  if (text == nullptr)
    text = "";
  std::size_t n = std::strlen(text);
  // The total block size, record plus text plus terminator, must fit the int32 size that
  // heap_alloc_uninit takes. Otherwise heap_fatal is called.
  if (n > static_cast<std::size_t>(INT32_MAX) - sizeof(val) - 1)
    heap_fatal();
  // Uninitialised is fine because every field that is read is written below, and the memcpy
  // includes the terminator.
  auto *v = static_cast<val *>(heap_alloc_uninit(static_cast<std::int32_t>(sizeof(val) + n + 1)));
  char *copy = inline_text(v);
  std::memcpy(copy, text, n + 1);
  v->atom.type = VAL_STRING;
  v->atom.ref_count = 0;
  v->atom.v.ptr = copy;
  return v;
}

val *tval_new(std::int16_t type, void *payload) {
  // Only odd codes from 1 to VAL_ALLWORDPOSFUNC are accepted. Any other code ends the process. The
  // payload pointer is stored as given.
  if (type < 1 || type > VAL_ALLWORDPOSFUNC || (type & 1) == 0)
    core_exit();
  val *v = new_atom(type);
  v->atom.v.ptr = payload;
  return v;
}

std::int32_t tval_as_int(const val *v) {
  if (tval_type(v) != VAL_INT)
    access_fail("int", v);
  return v->atom.v.int_value;
}

float tval_as_float(const val *v) {
  if (tval_type(v) != VAL_FLOAT)
    access_fail("float", v);
  return v->atom.v.float_value;
}

const char *tval_as_string(const val *v) { return static_cast<const char *>(typed_payload(v, VAL_STRING)); }

// Each use defines a checked tval_as_NAME accessor and a tval_from_NAME constructor over
// typed_payload and tval_new. The function variant casts through reinterpret_cast because function
// pointers do not convert implicitly to void *.
#define TAVRO_VAL_OBJECT(NAME, TYPE, CODE)                                                                   \
  TYPE tval_as_##NAME(const val *v) { return static_cast<TYPE>(typed_payload(v, CODE)); }                    \
  val *tval_from_##NAME(TYPE p) { return tval_new(CODE, p); }

#define TAVRO_VAL_FUNCTION(NAME, CODE)                                                                       \
  NAME tval_as_##NAME(const val *v) { return reinterpret_cast<NAME>(typed_payload(v, CODE)); }               \
  val *tval_from_##NAME(NAME f) { return tval_new(CODE, reinterpret_cast<void *>(f)); }

TAVRO_VAL_OBJECT(utterance, utterance *, VAL_UTTERANCE)
TAVRO_VAL_OBJECT(wave, wave *, VAL_WAVE)
TAVRO_VAL_OBJECT(track, track *, VAL_TRACK)
TAVRO_VAL_OBJECT(relation, relation *, VAL_RELATION)
TAVRO_VAL_OBJECT(item, item *, VAL_ITEM)
TAVRO_VAL_OBJECT(cart, cart *, VAL_CART)
TAVRO_VAL_OBJECT(phoneset, phoneset *, VAL_PHONESET)
TAVRO_VAL_OBJECT(lexicon, lexicon *, VAL_LEXICON)
TAVRO_VAL_OBJECT(dur_stats, dur_stats *, VAL_DUR_STATS)
TAVRO_VAL_OBJECT(diphonedb, diphonedb *, VAL_DIPHONEDB)
TAVRO_VAL_OBJECT(voxdb, voxdb *, VAL_VOXDB)
TAVRO_VAL_OBJECT(wavesynth, wavesynth *, VAL_WAVESYNTH)
TAVRO_VAL_OBJECT(audiotag, audiotag *, VAL_AUDIOTAG)
TAVRO_VAL_OBJECT(userdata, void *, VAL_USERDATA)
TAVRO_VAL_OBJECT(features, features *, VAL_FEATURES)
TAVRO_VAL_FUNCTION(uttfunc, VAL_UTTFUNC)
TAVRO_VAL_FUNCTION(ffunc, VAL_FFUNC)
TAVRO_VAL_FUNCTION(itemfunc, VAL_ITEMFUNC)
TAVRO_VAL_FUNCTION(phonefunc, VAL_PHONEFUNC)
TAVRO_VAL_FUNCTION(xsampafunc, VAL_XSAMPAFUNC)
TAVRO_VAL_FUNCTION(allwordposfunc, VAL_ALLWORDPOSFUNC)

#undef TAVRO_VAL_OBJECT
#undef TAVRO_VAL_FUNCTION

std::int32_t tval_to_int(const val *v) {
  // Converts rather than checks: ints pass through, floats go through float_to_int, and strings
  // through text_atoi, so "42abc" parses leniently. Other types end the process.
  switch (tval_type(v)) {
  case VAL_INT:
    return v->atom.v.int_value;
  case VAL_FLOAT:
    return float_to_int(v->atom.v.float_value);
  case VAL_STRING:
    return text_atoi(static_cast<const char *>(v->atom.v.ptr));
  default:
    core_exit();
  }
}

// Strings are parsed as double by text_to_double and then narrowed to float.
float tval_to_float(const val *v) {
  switch (tval_type(v)) {
  case VAL_INT:
    return static_cast<float>(v->atom.v.int_value);
  case VAL_FLOAT:
    return v->atom.v.float_value;
  case VAL_STRING:
    return static_cast<float>(text_to_double(static_cast<const char *>(v->atom.v.ptr)));
  default:
    core_exit();
  }
}

// Same check as tval_as_string, but it ends the process without logging.
const char *tval_to_string(const val *v) {
  if (tval_type(v) != VAL_STRING)
    core_exit();
  return static_cast<const char *>(v->atom.v.ptr);
}

// Any type from VAL_STRING up returns its pointer, so a string yields its text. Int and float
// values end the process.
void *tval_payload(const val *v) {
  int type = tval_type(v);
  if (type < VAL_STRING)
    core_exit();
  return v->atom.v.ptr;
}

// An n of 20 or more is clamped to 19, so tval_small_int(25) returns the atom for 19.
val *tval_small_int(unsigned n) { return &g_small.ints[n < 20 ? n : 19]; }
val *tval_small_string(unsigned n) { return &g_small.texts[n < 20 ? n : 19]; }

// -- Reference counting ---------------------------------------------------------

val *tval_ref(val *v) {
  // A relaxed increment is enough because the caller already holds a reference, so the atom cannot
  // be freed meanwhile.
  if (is_counted_atom(v))
    count_of(v).fetch_add(1, std::memory_order_relaxed);
  return v;
}

void tval_release(val *v) {
  // Lists are released along their tails in a loop, so long lists do not
  // deepen the stack; only nested lists recurse.
  while (v != nullptr) {
    if (is_atom(v)) {
      release_atom(v);
      return;
    }
    // The tail is read before the pair is freed. Pairs carry no count, so each pair is freed
    // outright, while its head is released through the atom counts.
    val *tail = v->pair.tail;
    tval_release(v->pair.head);
    heap_free(v);
    v = tail;
  }
}

// Frees only the pairs. The heads stay with whoever else holds them, but an atom in a final tail
// position is still released.
void tval_release_spine(val *v) {
  while (v != nullptr) {
    if (is_atom(v)) {
      release_atom(v);
      return;
    }
    val *tail = v->pair.tail;
    heap_free(v);
    v = tail;
  }
}

// Drops one reference without ever freeing. It returns the new count, for example 2 gives 1. It
// returns 0 for an atom already at 0, -1 for a static atom, and 0 for null or a pair.
int tval_unref(val *v) {
  if (v == nullptr || !is_atom(v))
    return 0;
  std::int16_t c = lower_count(v, 0);
  return c <= 0 ? c : c - 1;
}

// -- Pairs and lists --------------------------------------------------------------

val *tval_pair(val *head, val *tail) {
  // Both links take a reference. A pair tail gains none, since pairs are not counted, so the new
  // pair becomes that list's owner.
  val *p = tval_alloc();
  p->pair.head = tval_ref(head);
  p->pair.tail = tval_ref(tail);
  return p;
}

// Null is not treated as an empty list here. It ends the process.
int tval_is_pair(const val *v) {
  if (v == nullptr)
    core_exit();
  return is_atom(v) ? 0 : 1;
}

// Both accessors end the process on null or an atom, so a dotted tail cannot be walked as a pair.
val *tval_head(const val *pair) { return need_pair(pair)->pair.head; }
val *tval_tail(const val *pair) { return need_pair(pair)->pair.tail; }

namespace {

// Stores v in *slot: the new value's reference is taken before the old one
// is dropped, so storing the same value again keeps it alive.
void replace_slot(val **slot, val *v) {
  val *old = *slot;
  *slot = tval_ref(v);
  // The old value's count is lowered with floor 0, so it is never freed here. An old pair is left
  // untouched.
  if (old != nullptr && is_atom(old))
    lower_count(old, 0);
}

} // namespace

val *tval_set_head(val *pair, val *v) {
  need_pair(pair);
  replace_slot(&pair->pair.head, v);
  return pair;
}

val *tval_set_tail(val *pair, val *v) {
  need_pair(pair);
  replace_slot(&pair->pair.tail, v);
  return pair;
}

// Every tail must be a pair or null. A list that ends in an atom ends the process.
val *tval_list_last(val *list) {
  need_pair(list);
  while (list->pair.tail != nullptr)
    list = const_cast<val *>(need_pair(list->pair.tail));
  return list;
}

// Null counts as the empty list and gives 0. The walk visits each pair once.
int tval_list_length(const val *list) {
  int n = 0;
  for (; list != nullptr; list = list->pair.tail) {
    need_pair(list);
    ++n;
  }
  return n;
}

// Reverses in place by relinking tails, so the old first pair becomes the last. For (a b c) it
// returns (c b a) with no allocation.
val *tval_list_reverse(val *list) {
  val *reversed = nullptr;
  while (list != nullptr) {
    need_pair(list);
    val *next = list->pair.tail;
    list->pair.tail = reversed;
    reversed = list;
    list = next;
  }
  return reversed;
}

// Links b destructively after a's last pair without taking references, so b's pairs become owned
// by a's spine. An empty a returns b itself.
val *tval_list_concat(val *a, val *b) {
  if (a == nullptr)
    return b;
  tval_list_last(a)->pair.tail = b;
  return a;
}

int tval_equal(const val *a, const val *b) {
  // Tails are followed in the loop and heads by recursion, so only nesting depth uses stack.
  for (;;) {
    if (a == b)
      return 1;
    if (a == nullptr || b == nullptr)
      return 0;
    if (is_atom(a) != is_atom(b))
      return 0;
    if (!is_atom(a)) {
      if (!tval_equal(a->pair.head, b->pair.head))
        return 0;
      a = a->pair.tail;
      b = b->pair.tail;
      continue;
    }
    if (a->atom.type != b->atom.type)
      return 0;
    // Both types already match here, so int 3 and float 3.0 are unequal. Strings compare by
    // content, and every other type compares by payload identity.
    switch (a->atom.type) {
    case VAL_INT:
      return tval_to_int(a) == tval_to_int(b);
    case VAL_FLOAT:
      return tval_to_float(a) == tval_to_float(b);
    case VAL_STRING:
      return std::strcmp(static_cast<const char *>(a->atom.v.ptr),
                         static_cast<const char *>(b->atom.v.ptr)) == 0;
    default:
      return a->atom.v.ptr == b->atom.v.ptr;
    }
  }
}

// Both sides go through tval_to_float, so the string "2.5" is less than the int 3.
int tval_less(const val *a, const val *b) { return tval_to_float(a) < tval_to_float(b); }
int tval_greater(const val *a, const val *b) { return tval_to_float(a) > tval_to_float(b); }

int tval_member(const val *v, const val *list) {
  for (; list != nullptr; list = list->pair.tail)
    if (tval_equal(v, need_pair(list)->pair.head))
      return 1;
  return 0;
}

// Every head must be a string value. Any other head ends the process through tval_to_string.
int tval_member_string(const char *text, const val *list) {
  for (; list != nullptr; list = list->pair.tail)
    if (std::strcmp(text, tval_to_string(need_pair(list)->pair.head)) == 0)
      return 1;
  return 0;
}

int tval_member_int(std::int32_t n, const val *list) {
  for (; list != nullptr; list = list->pair.tail)
    if (tval_to_int(need_pair(list)->pair.head) == n)
      return 1;
  return 0;
}

// Each element must be a pair whose head is a string. The whole element (key and rest) is
// returned, not just the value. It returns null when no key matches.
val *tval_assoc_string(const char *key, const val *list) {
  for (; list != nullptr; list = list->pair.tail) {
    val *element = need_pair(list)->pair.head;
    if (std::strcmp(key, tval_to_string(need_pair(element)->pair.head)) == 0)
      return element;
  }
  return nullptr;
}

void tval_print(file_ref out, const val *v) {
  if (v == nullptr) {
    file_printf(out, "[null]");
    return;
  }
  if (!is_atom(v)) {
    file_printf(out, "(");
    for (const val *p = v; p != nullptr; p = p->pair.tail) {
      need_pair(p);
      tval_print(out, p->pair.head);
      if (p->pair.tail != nullptr)
        file_printf(out, " ");
    }
    file_printf(out, ")");
    return;
  }
  switch (v->atom.type) {
  case VAL_INT:
    file_printf(out, "%d", v->atom.v.int_value);
    return;
  case VAL_FLOAT:
    file_printf(out, "%f", static_cast<double>(v->atom.v.float_value));
    return;
  case VAL_STRING:
    file_printf(out, "%s", static_cast<const char *>(v->atom.v.ptr));
    return;
  default: {
    // Type codes without a row, or rows with a null name, print an empty name. The payload is
    // shown through pointer_text.
    const char *name = v->atom.type / 2 < kValTypeRows ? val_types[v->atom.type / 2].name : nullptr;
    file_printf(out, "[Val %s 0x%s]", name != nullptr ? name : "", pointer_text(v->atom.v.ptr).text);
  }
  }
}

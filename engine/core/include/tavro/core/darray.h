// Growable arrays of fixed-size elements with pluggable copy and destroy
// functions, and growable zero-terminated byte strings (StringBuilder).
#pragma once

#include <cstdint>

using darray_copy_fn = void *(*)(void *destination, const void *source, std::uint64_t size);
using darray_destroy_fn = void (*)(void *element, std::uint64_t size);
using darray_pred_fn = int (*)(const void *element, const void *key);
using darray_cmp_fn = int (*)(const void *a, const void *b);

// Holds count elements, each elem_size bytes, in data, which has room for capacity of them; copy
// and destroy are the element functions given to darray_create.
struct darray {
  std::uint64_t elem_size; // at most 1024
  std::uint64_t count;
  std::uint64_t capacity;
  void *data;
  darray_copy_fn copy;
  darray_destroy_fn destroy;
};

// The bound on elem_size that the field's comment states.
constexpr std::uint64_t kDarrayMaxElem = 1024;

darray *darray_create(std::uint64_t elem_size, darray_copy_fn copy, darray_destroy_fn destroy);
void darray_reserve_exact(darray *a, std::uint64_t n);
void darray_reserve(darray *a, std::uint64_t n);
darray *darray_append_all(darray *a, const darray *other);
darray *darray_clone(const darray *a);
void darray_insert(darray *a, std::uint64_t index, const void *element);
void *darray_push(darray *a, const void *element);
void darray_swap(darray *a, std::uint64_t i, std::uint64_t j);
void darray_remove_range(darray *a, std::uint64_t index, std::uint64_t n);
// Returns an int index, like darray_at and darray_set, although count is 64-bit; pred is called
// with the element first and the key second.
int darray_find(const darray *a, const void *key, darray_pred_fn pred);
// A binary search, so the elements must already be in the order that compare gives, for example
// after darray_sort.
int darray_bsearch(const darray *a, const void *key, darray_pred_fn compare);
int darray_lower_bound(const darray *a, const void *key, darray_pred_fn compare);
void darray_sort(darray *a, darray_cmp_fn compare);
std::uint64_t darray_count(const darray *a);
void *darray_set(darray *a, int index, const void *element);
void *darray_at(const darray *a, int index);
inline void *darray_item_at(const darray *a, int index) { return darray_at(a, index); }
void darray_clear(darray *a);
void darray_reverse(darray *a);
void darray_pop(darray *a);
void darray_remove_first(darray *a);
void darray_free(darray *a);

// Typed access to element i.
template <typename T> T *darray_get(const darray *a, int index) {
  return static_cast<T *>(darray_at(a, index));
}

// Element functions. The lexicon-rule and lexicon-cache ones live with the
// user lexicon and the language-lexicon cache.
void darray_free_ptr_elem(void *element, std::uint64_t size);
// These match darray_destroy_fn, so they can be passed as the destroy function of darray_create.
void darray_free_indirect(void *element, std::uint64_t size);
void darray_free_text_pair_elem(void *element, std::uint64_t size);
void darray_free_text_array_elem(void *element, std::uint64_t size);
// Matches darray_pred_fn, so it can serve as the key test of darray_find, darray_bsearch or
// darray_lower_bound.
int darray_cmp_text_key(const void *element, const void *key);

// length counts the bytes in use and capacity the room in data.
struct StringBuilder {
  std::uint64_t length;
  std::uint64_t capacity;
  char *data;
};

StringBuilder *sbuf_alloc();
void sbuf_delete(StringBuilder *b);
// Sets up a builder the caller owns, such as one on the stack; the fuzz target pairs it with
// sbuf_release.
void sbuf_init(StringBuilder *b);
void sbuf_release(StringBuilder *b);
void sbuf_reserve(StringBuilder *b, std::uint64_t n);
void sbuf_clear(StringBuilder *b);
char *sbuf_resize(StringBuilder *b, std::uint64_t n);
char *sbuf_append_bytes(StringBuilder *b, const void *bytes, std::uint64_t n);
void sbuf_append_str(StringBuilder *b, const char *text);
void sbuf_erase(StringBuilder *b, std::uint64_t position, std::uint64_t n);

// Dynamic arrays and string builders.
#include "tavro/core/darray.h"

#include <cstdlib>
#include <cstring>

#include "tavro/core/heap.h"

namespace {

// The copy used when darray_create gets no copy function: a plain byte copy of elem_size bytes. It
// returns the destination, so darray_push hands back the new element's slot.
void *plain_copy(void *destination, const void *source, std::uint64_t size) {
  return std::memcpy(destination, source, size);
}

// Address of slot i, counted from data in steps of elem_size; with elem_size 12, slot 3 starts 36
// bytes in. The caller keeps i within the capacity.
char *elem(const darray *a, std::uint64_t i) { return static_cast<char *>(a->data) + i * a->elem_size; }

// Every size handed to heap_realloc here passes through this check. A request above 0x7FFFFFFF
// bytes ends through heap_fatal instead of being narrowed.
std::int32_t block_size(std::uint64_t bytes) {
  if (bytes > 0x7FFFFFFFu)
    heap_fatal();
  return static_cast<std::int32_t>(bytes);
}

void set_capacity(darray *a, std::uint64_t capacity) {
  a->data = heap_realloc(a->data, block_size(capacity * a->elem_size));
  a->capacity = capacity;
}

// Grows by about half plus two when one more element would not fit. From count 0 the capacity
// becomes 2, then 5 at count 2, then 10 at count 5.
void grow_for_push(darray *a) {
  if (a->count + 1 > a->capacity)
    set_capacity(a, a->count + (a->count + 1) / 2 + 2);
}

// Runs the array's destroy function on each element of [from, from + n). An array without one
// leaves its elements to whoever owns them.
void destroy_range(darray *a, std::uint64_t from, std::uint64_t n) {
  if (a->destroy == nullptr)
    return;
  for (std::uint64_t i = from; i < from + n; ++i)
    a->destroy(elem(a, i), a->elem_size);
}

void set_builder_capacity(StringBuilder *b, std::uint64_t capacity) {
  b->data = static_cast<char *>(heap_realloc(b->data, block_size(capacity)));
  b->capacity = capacity;
}

} // namespace

// elem_size is capped at kDarrayMaxElem because darray_swap moves elements through a stack buffer
// of that size.
darray *darray_create(std::uint64_t elem_size, darray_copy_fn copy, darray_destroy_fn destroy) {
  if (elem_size == 0 || elem_size > kDarrayMaxElem)
    heap_fatal();
  auto *a = static_cast<darray *>(heap_alloc(sizeof(darray)));
  a->elem_size = elem_size;
  a->copy = copy != nullptr ? copy : plain_copy;
  a->destroy = destroy;
  return a;
}

void darray_reserve_exact(darray *a, std::uint64_t n) {
  if (a->capacity < n)
    set_capacity(a, n);
}

// Unlike darray_reserve_exact, this leaves room to grow: asking for 10 gives a capacity of 16.
void darray_reserve(darray *a, std::uint64_t n) {
  if (a->capacity < n)
    set_capacity(a, n + n / 2 + 1);
}

// Reserves once for the combined count, then copies each element of other with a's copy function.
darray *darray_append_all(darray *a, const darray *other) {
  darray_reserve_exact(a, a->count + other->count);
  for (std::uint64_t i = 0; i < other->count; ++i) {
    a->copy(elem(a, a->count), elem(other, i), a->elem_size);
    ++a->count;
  }
  return a;
}

// The clone shares the copy and destroy functions and gets a capacity of exactly the source's
// count.
darray *darray_clone(const darray *a) {
  darray *c = darray_create(a->elem_size, a->copy, a->destroy);
  if (a->count > 0)
    set_capacity(c, a->count);
  for (std::uint64_t i = 0; i < a->count; ++i) {
    c->copy(elem(c, i), elem(a, i), a->elem_size);
    ++c->count;
  }
  return c;
}

void darray_insert(darray *a, std::uint64_t index, const void *element) {
  grow_for_push(a);
  // Shifts the tail, from index onwards, up by one slot, so index must be at most count. The
  // vacated slot is then zeroed before the copy function writes into it.
  std::memmove(elem(a, index + 1), elem(a, index), (a->count - index) * a->elem_size);
  std::memset(elem(a, index), 0, a->elem_size);
  a->copy(elem(a, index), element, a->elem_size);
  ++a->count;
}

void *darray_push(darray *a, const void *element) {
  grow_for_push(a);
  void *r = a->copy(elem(a, a->count), element, a->elem_size);
  ++a->count;
  return r;
}

// Does nothing when the indices are equal or either one is out of range.
void darray_swap(darray *a, std::uint64_t i, std::uint64_t j) {
  if (i == j || i >= a->count || j >= a->count)
    return;
  unsigned char scratch[kDarrayMaxElem];
  std::memcpy(scratch, elem(a, i), a->elem_size);
  std::memcpy(elem(a, i), elem(a, j), a->elem_size);
  std::memcpy(elem(a, j), scratch, a->elem_size);
}

// Destroys the n elements first, then slides the tail down over them; index + n must not exceed
// count.
void darray_remove_range(darray *a, std::uint64_t index, std::uint64_t n) {
  destroy_range(a, index, n);
  std::memmove(elem(a, index), elem(a, index + n), (a->count - index - n) * a->elem_size);
  a->count -= n;
}

// Linear scan that returns the first element for which pred gives 0.
int darray_find(const darray *a, const void *key, darray_pred_fn pred) {
  for (std::uint64_t i = 0; i < a->count; ++i)
    if (pred(elem(a, i), key) == 0)
      return static_cast<int>(i);
  return -1;
}

namespace {
// Binary search; returns the index of an equal element or -1, and leaves the
// insertion point in lo.
int search(const darray *a, const void *key, darray_pred_fn compare, int &lo) {
  // Needs the array sorted so that compare(element, key) < 0 means the element comes before key.
  // When nothing matches, lo ends at the insertion point: for 10, 20, 30 and key 25, lo goes to 2,
  // then hi drops to 1, leaving lo = 2 (before 30).
  lo = 0;
  int hi = static_cast<int>(a->count) - 1;
  while (hi >= lo) {
    int mid = (lo + hi) >> 1;
    int r = compare(elem(a, static_cast<std::uint64_t>(mid)), key);
    if (r < 0)
      lo = mid + 1;
    else if (r == 0)
      return mid;
    else
      hi = mid - 1;
  }
  return -1;
}
} // namespace

int darray_bsearch(const darray *a, const void *key, darray_pred_fn compare) {
  int lo;
  return search(a, key, compare, lo);
}

int darray_lower_bound(const darray *a, const void *key, darray_pred_fn compare) {
  int lo;
  int found = search(a, key, compare, lo);
  // Among equal elements the search may stop at any one of them, not necessarily the first.
  return found >= 0 ? found : lo;
}

void darray_sort(darray *a, darray_cmp_fn compare) {
  if (a->count > 1)
    std::qsort(a->data, a->count, a->elem_size, compare);
}

std::uint64_t darray_count(const darray *a) { return a->count; }

void *darray_set(darray *a, int index, const void *element) {
  // A negative index counts from the end: -1 with count 5 gives slot 4. The old element is
  // destroyed before the new one is copied in.
  std::int64_t i = index < 0 ? index + static_cast<std::int64_t>(a->count) : index;
  void *e = elem(a, static_cast<std::uint64_t>(i));
  if (a->destroy != nullptr)
    a->destroy(e, a->elem_size);
  return a->copy(e, element, a->elem_size);
}

// The index is used as given, without the negative-index handling of darray_set.
void *darray_at(const darray *a, int index) { return elem(a, static_cast<std::uint64_t>(index)); }

// Keeps the storage; only the elements go.
void darray_clear(darray *a) {
  destroy_range(a, 0, a->count);
  a->count = 0;
}

void darray_reverse(darray *a) {
  if (a->count < 2)
    return;
  // Swaps mirrored pairs until the two ends meet: count 4 swaps (0,3) and (1,2).
  for (std::uint64_t i = 0; i < a->count - 1 - i; ++i)
    darray_swap(a, i, a->count - 1 - i);
}

// Expects at least one element.
void darray_pop(darray *a) {
  destroy_range(a, a->count - 1, 1);
  --a->count;
}

void darray_remove_first(darray *a) { darray_remove_range(a, 0, 1); }

void darray_free(darray *a) {
  if (a == nullptr)
    return;
  destroy_range(a, 0, a->count);
  heap_free(a->data);
  // The record is zeroed before it is freed.
  std::memset(a, 0, sizeof *a);
  heap_free(a);
}

// For arrays whose elements are pointers: the block each one points to is freed.
void darray_free_ptr_elem(void *element, std::uint64_t) { heap_free(*static_cast<void **>(element)); }

void darray_free_indirect(void *element, std::uint64_t) { darray_free(*static_cast<darray **>(element)); }

void darray_free_text_pair_elem(void *element, std::uint64_t) {
  auto **pair = static_cast<char **>(element);
  heap_free(pair[0]);
  heap_free(pair[1]);
}

// The element is laid out as a text pointer followed by a darray pointer, and both are released.
void darray_free_text_array_elem(void *element, std::uint64_t) {
  struct TextArray {
    char *text;
    darray *array;
  };
  auto *e = static_cast<TextArray *>(element);
  heap_free(e->text);
  darray_free(e->array);
}

int darray_cmp_text_key(const void *element, const void *key) {
  int r = std::strcmp(*static_cast<char *const *>(element), static_cast<const char *>(key));
  // Folds strcmp into -1, 0 or 1. The element's first field is a text pointer, compared with key
  // as a plain text.
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Only the record is allocated; sbuf_init sets it to empty.
StringBuilder *sbuf_alloc() { return static_cast<StringBuilder *>(heap_alloc(sizeof(StringBuilder))); }

void sbuf_delete(StringBuilder *b) {
  if (b == nullptr)
    return;
  heap_free(b->data);
  heap_free(b);
}

void sbuf_init(StringBuilder *b) {
  b->length = 0;
  b->capacity = 0;
  b->data = nullptr;
}

// Frees the buffer, unlike sbuf_clear, which keeps it for reuse.
void sbuf_release(StringBuilder *b) {
  heap_free(b->data);
  b->data = nullptr;
  b->length = 0;
  b->capacity = 0;
}

void sbuf_reserve(StringBuilder *b, std::uint64_t n) {
  if (b->capacity < n)
    set_builder_capacity(b, n + n / 2 + 1);
}

void sbuf_clear(StringBuilder *b) {
  b->length = 0;
  if (b->data != nullptr)
    b->data[0] = 0;
}

char *sbuf_resize(StringBuilder *b, std::uint64_t n) {
  // The capacity must hold n plus the trailing zero; n = 10 gives 10 + 5 + 2 = 17. Bytes between
  // the old length and n are left as they were.
  if (b->capacity < n + 1)
    set_builder_capacity(b, n + (n + 1) / 2 + 2);
  b->length = n;
  b->data[n] = 0;
  return b->data;
}

char *sbuf_append_bytes(StringBuilder *b, const void *bytes, std::uint64_t n) {
  // need counts the trailing zero. Length 5 plus 3 bytes gives need 9 and a capacity of 9 + 4 + 1
  // = 14.
  std::uint64_t need = b->length + n + 1;
  if (b->capacity < need)
    set_builder_capacity(b, need + need / 2 + 1);
  if (n > 0)
    std::memcpy(b->data + b->length, bytes, n);
  b->length += n;
  b->data[b->length] = 0;
  return b->data;
}

void sbuf_append_str(StringBuilder *b, const char *text) { sbuf_append_bytes(b, text, std::strlen(text)); }

void sbuf_erase(StringBuilder *b, std::uint64_t position, std::uint64_t n) {
  // A range inside the text closes up the gap. One that runs past the end cuts the text at
  // position: length 10, erase(8, 5) leaves 8. A position at or past the end changes nothing.
  if (position + n <= b->length) {
    std::memmove(b->data + position, b->data + position + n, b->length - position - n);
    b->length -= n;
  } else if (position < b->length) {
    b->length = position;
  } else {
    return;
  }
  // The text always ends in a zero after its last character.
  if (b->data != nullptr)
    b->data[b->length] = 0;
}

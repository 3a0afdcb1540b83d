// Dynamic arrays and string builders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavro/core/darray.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"

namespace {

// Three-way comparison of the int an element holds against the int key, as used by find, bsearch
// and lower_bound. The a < b form gives only -1, 0 or 1 and cannot overflow as a subtraction
// could.
int cmp_int_key(const void *e, const void *k) {
  int a = *static_cast<const int *>(e), b = *static_cast<const int *>(k);
  return a < b ? -1 : a > b ? 1 : 0;
}
// Sort comparator. Elements and keys are both plain ints here, so the key comparison serves for
// two elements as well.
int cmp_int(const void *a, const void *b) { return cmp_int_key(a, b); }

// Shared by every test that counts destruction, so each such test resets it to 0 before it starts.
int g_destroyed = 0;
void count_destroy(void *, std::uint64_t) { ++g_destroyed; }

// Copies the ints out in index order, so a whole array can be checked with one EXPECT_EQ against a
// literal vector.
std::vector<int> contents(const darray *a) {
  std::vector<int> v;
  for (int i = 0; i < static_cast<int>(a->count); ++i)
    v.push_back(*darray_get<int>(a, i));
  return v;
}

// Pins the capacity after each push: 2 after the first push, 5 from the third, and 17 once 11
// elements are in. Any change to the growth steps shows up here.
TEST(Darray, PushGrowthRule) {
  darray *a = darray_create(sizeof(int), nullptr, nullptr);
  std::vector<std::uint64_t> caps;
  for (int i = 0; i < 5; ++i) {
    darray_push(a, &i);
    caps.push_back(a->capacity);
  }
  EXPECT_EQ(caps, (std::vector<std::uint64_t>{2, 2, 5, 5, 5}));
  for (int i = 5; i < 11; ++i)
    darray_push(a, &i);
  EXPECT_EQ(a->capacity, 17u);
  darray_free(a);
}

// darray_reserve(10) leaves more room than asked (16), while darray_reserve_exact(10) leaves
// exactly 10.
TEST(Darray, ReserveRules) {
  darray *a = darray_create(sizeof(int), nullptr, nullptr);
  darray_reserve(a, 10);
  EXPECT_EQ(a->capacity, 16u);
  darray *b = darray_create(sizeof(int), nullptr, nullptr);
  darray_reserve_exact(b, 10);
  EXPECT_EQ(b->capacity, 10u);
  darray_free(a);
  darray_free(b);
}

// Index -1 addresses the last element. set calls the destroy function once on the value it
// replaces (count 1), and free calls it for each of the three elements still held, so the count
// reaches 4.
TEST(Darray, SetWithNegativeIndexDestroysTheOldElement) {
  g_destroyed = 0;
  darray *a = darray_create(sizeof(int), nullptr, count_destroy);
  for (int i = 0; i < 3; ++i)
    darray_push(a, &i);
  int v = 42;
  darray_set(a, -1, &v);
  EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 42}));
  EXPECT_EQ(g_destroyed, 1);
  darray_free(a);
  EXPECT_EQ(g_destroyed, 4);
}

// Trace: {1,2,4} with 3 inserted at index 2 gives {1,2,3,4}. Swapping the ends gives {4,2,3,1},
// and reverse gives {1,3,2,4}. remove_range(1,2) drops two elements from index 1, leaving {1,4}.
// remove_first and pop then empty it.
TEST(Darray, InsertRemoveSwapReverse) {
  darray *a = darray_create(sizeof(int), nullptr, nullptr);
  for (int i : {1, 2, 4})
    darray_push(a, &i);
  int three = 3;
  darray_insert(a, 2, &three);
  EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4}));
  darray_swap(a, 0, 3);
  EXPECT_EQ(contents(a), (std::vector<int>{4, 2, 3, 1}));
  darray_swap(a, 0, 4); // index equal to count: nothing
  EXPECT_EQ(contents(a), (std::vector<int>{4, 2, 3, 1}));
  darray_reverse(a);
  EXPECT_EQ(contents(a), (std::vector<int>{1, 3, 2, 4}));
  darray_remove_range(a, 1, 2);
  EXPECT_EQ(contents(a), (std::vector<int>{1, 4}));
  darray_remove_first(a);
  darray_pop(a);
  EXPECT_EQ(a->count, 0u);
  darray_free(a);
}

// On an empty array bsearch gives -1 and lower_bound 0. After sorting to {1,3,3,7,9}, key 5 is
// absent, so bsearch gives -1 while lower_bound gives 3, the index of 7, the first element not
// below 5. Key 10 gives 5, one past the end.
TEST(Darray, Searches) {
  darray *a = darray_create(sizeof(int), nullptr, nullptr);
  int k = 5;
  EXPECT_EQ(darray_bsearch(a, &k, cmp_int_key), -1);
  EXPECT_EQ(darray_lower_bound(a, &k, cmp_int_key), 0);
  for (int i : {9, 3, 7, 3, 1})
    darray_push(a, &i);
  int three = 3;
  EXPECT_EQ(darray_find(a, &three, cmp_int_key), 1); // the first of two matches
  darray_sort(a, cmp_int);
  EXPECT_EQ(contents(a), (std::vector<int>{1, 3, 3, 7, 9}));
  struct Case {
    int key;
    int bsearch;
    int lower;
  } cases[] = {{1, 0, 0}, {9, 4, 4}, {0, -1, 0}, {5, -1, 3}, {10, -1, 5}};
  for (const Case &c : cases) {
    EXPECT_EQ(darray_bsearch(a, &c.key, cmp_int_key), c.bsearch) << c.key;
    EXPECT_EQ(darray_lower_bound(a, &c.key, cmp_int_key), c.lower) << c.key;
  }
  darray_free(a);
}

// clear drops the count but keeps the buffer, so the next push writes into the same storage.
// darray_free also accepts a null array.
TEST(Darray, ClearKeepsStorage) {
  darray *a = darray_create(sizeof(int), nullptr, nullptr);
  for (int i = 0; i < 5; ++i)
    darray_push(a, &i);
  void *storage = a->data;
  darray_clear(a);
  int x = 7;
  darray_push(a, &x);
  EXPECT_EQ(a->data, storage);
  EXPECT_EQ(contents(a), (std::vector<int>{7}));
  darray_free(a);
  darray_free(nullptr);
}

// Each element is an owned string pointer released by darray_free_ptr_elem. With the deep copy
// function installed, the clone's capacity equals the count (2), and append_all duplicates each
// string. b therefore holds its own pointers, and both arrays can free their elements without a
// double free.
TEST(Darray, CloneAndAppendUseTheCopyFunction) {
  darray *a = darray_create(sizeof(char *), nullptr, darray_free_ptr_elem);
  for (const char *t : {"x", "yy"}) {
    char *c = text_dup(t);
    darray_push(a, &c);
  }
  auto deep = [](void *d, const void *s, std::uint64_t) -> void * {
    *static_cast<char **>(d) = text_dup(*static_cast<char *const *>(s));
    return d;
  };
  a->copy = deep;
  darray *b = darray_clone(a);
  EXPECT_EQ(b->capacity, 2u);
  darray_append_all(b, a);
  ASSERT_EQ(b->count, 4u);
  EXPECT_STREQ(*darray_get<char *>(b, 3), "yy");
  EXPECT_NE(*darray_get<char *>(b, 3), *darray_get<char *>(a, 1));
  darray_free(a);
  darray_free(b);
}

// Appending "abc" leaves capacity 7, length 3 and a terminator at index 3. Resizing a fresh
// builder to 0 still allocates (capacity 2), so data is an empty string rather than null.
TEST(StringBuilder, GrowthAndTerminator) {
  StringBuilder b;
  sbuf_init(&b);
  sbuf_append_str(&b, "abc");
  EXPECT_EQ(b.capacity, 7u);
  EXPECT_EQ(b.length, 3u);
  EXPECT_EQ(b.data[3], 0);
  sbuf_release(&b);

  sbuf_init(&b);
  sbuf_resize(&b, 0);
  EXPECT_EQ(b.capacity, 2u);
  EXPECT_STREQ(b.data, "");
  sbuf_release(&b);
}

// sbuf_erase clamps n to the bytes left after pos and shifts the tail down. The length and the
// terminator follow.
TEST(StringBuilder, Erase) {
  struct Case {
    std::uint64_t pos, n;
    const char *after;
  } cases[] = {
      {1, 2, "adef"},   // middle
      {2, 10, "ab"},    // runs past the end: the tail is cut
      {6, 1, "abcdef"}, // at the end: nothing
      {0, 6, ""},       // everything
  };
  for (const Case &c : cases) {
    StringBuilder *b = sbuf_alloc();
    sbuf_append_str(b, "abcdef");
    sbuf_erase(b, c.pos, c.n);
    EXPECT_EQ(b->length, std::strlen(c.after));
    EXPECT_STREQ(b->data, c.after) << c.pos << "," << c.n; // terminator kept
    sbuf_delete(b);
  }
}

} // namespace

// Heap blocks, private heaps and the string pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tavro/core/heap.h"

namespace {

// all_zero reports whether every one of the n bytes at p is zero.
bool all_zero(const void *p, std::size_t n) {
  auto *b = static_cast<const unsigned char *>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != 0)
      return false;
  return true;
}

// A zero-size request still returns a non-null block, and its first byte reads as zero.
TEST(Heap, ZeroSizeGivesAValidZeroBlock) {
  auto *p = static_cast<char *>(heap_alloc(0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  heap_free(p);
}

// Every size, from 1 to 4096, must come back zero-filled and on a 16-byte boundary.
TEST(Heap, BlocksAreZeroFilledAndAligned) {
  for (int size : {1, 7, 16, 100, 4096}) {
    void *p = heap_alloc(size);
    EXPECT_TRUE(all_zero(p, static_cast<std::size_t>(size))) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
    heap_free(p);
  }
}

TEST(Heap, ReallocKeepsOldBytesAndZeroesTheGrowth) {
  // Resizing a null pointer allocates, and the new block is zeroed like one from heap_alloc.
  auto *p = static_cast<char *>(heap_realloc(nullptr, 4));
  EXPECT_TRUE(all_zero(p, 4));
  std::memcpy(p, "abcd", 4);
  p = static_cast<char *>(heap_realloc(p, 64));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  EXPECT_TRUE(all_zero(p + 4, 60));
  // Shrinking keeps the leading bytes that still fit.
  p = static_cast<char *>(heap_realloc(p, 2));
  EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
  // Shrinking then growing zero-fills the regrown part too.
  p = static_cast<char *>(heap_realloc(p, 8));
  EXPECT_TRUE(all_zero(p + 2, 6));
  heap_free(p);
  // Freeing null is accepted.
  heap_free(nullptr);
}

// The uninitialized variants promise only 16-byte alignment and the preservation of old bytes
// across a resize, so their contents are never checked for zeros.
TEST(Heap, UnsetBlocksAreAlignedAndKeepTheirBytes) {
  auto *p = static_cast<char *>(heap_alloc_uninit(0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
  p = static_cast<char *>(heap_realloc_uninit(p, 4));
  std::memcpy(p, "abcd", 4);
  p = static_cast<char *>(heap_realloc_uninit(p, 4096));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  // Either kind of block goes to either kind of resize.
  p = static_cast<char *>(heap_realloc(p, 8192));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  // The zeroing resize clears the 4096 grown bytes even though the block came from the
  // uninitialized kind.
  EXPECT_TRUE(all_zero(p + 4096, 4096));
  heap_free(p);
}

TEST(HeapDeath, NegativeSizesEndTheProcess) {
  // A negative size ends the process with code 255, whereas heap_alloc_in returns null for it.
  EXPECT_EXIT(heap_alloc(-1), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(heap_realloc(nullptr, -5), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(heap_alloc_uninit(-1), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(heap_realloc_uninit(nullptr, -5), testing::ExitedWithCode(255), "");
}

// None of the 1000 blocks is freed one by one. Destroying the heap releases them all, and both
// heap_free_in and heap_private_destroy report success with a nonzero result.
TEST(PrivateHeap, BlocksGoWithTheHeap) {
  heap_handle h = heap_private_create(0x20000);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 1000; ++i) {
    auto *p = static_cast<char *>(heap_alloc_in(h, 24));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p, 24));
    p[0] = 1;
  }
  void *early = heap_alloc_in(h, 10);
  EXPECT_NE(heap_free_in(h, early), 0);
  EXPECT_NE(heap_private_destroy(h), 0);
}

// A null handle routes allocation and freeing to the process heap.
TEST(PrivateHeap, NullHeapMeansProcessHeap) {
  void *p = heap_alloc_in(nullptr, 32);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_zero(p, 32));
  EXPECT_NE(heap_free_in(nullptr, p), 0);
  // Unlike heap_alloc, a negative size here yields null instead of ending the process.
  EXPECT_EQ(heap_alloc_in(nullptr, -1), nullptr);
}

// chain_length counts chunks by following their next links.
int chain_length(strpool_chunk *c) {
  int n = 0;
  for (; c != nullptr; c = c->next)
    ++n;
  return n;
}

// A length of 0 returns an empty string without creating any chunk, even when the text is
// non-empty.
TEST(StringPool, EmptyTextAllocatesNothing) {
  strpool *pool = strpool_create();
  const char *e = strpool_add_len(pool, "abc", 0);
  EXPECT_STREQ(e, "");
  EXPECT_EQ(pool->open, nullptr);
  EXPECT_EQ(pool->full, nullptr);
  strpool_free(pool);
}

// Each one-byte text takes 2 bytes with its terminator, so 2040 texts fill 4080 bytes. At that
// point the chunk moves from the open list to the full list.
TEST(StringPool, ChunkRollsOverAtThe2040thOneByteText) {
  strpool *pool = strpool_create();
  const char *first = strpool_add(pool, "a");
  for (int i = 2; i <= 2039; ++i)
    strpool_add(pool, "b");
  EXPECT_EQ(chain_length(pool->open), 1);
  EXPECT_EQ(chain_length(pool->full), 0);
  strpool_add(pool, "c"); // the 2040th fills 4080 bytes
  EXPECT_EQ(chain_length(pool->open), 0);
  EXPECT_EQ(chain_length(pool->full), 1);
  EXPECT_EQ(pool->full->used, 4080);
  strpool_add(pool, "d"); // the 2041st starts a second chunk
  EXPECT_EQ(chain_length(pool->open), 1);
  // The first text stays readable after its chunk moved to the full list.
  EXPECT_STREQ(first, "a");
  strpool_free(pool);
}

// A 5000-character text gets a chunk of exactly 5001 bytes, its terminator included. That chunk
// goes straight to the full list.
TEST(StringPool, LongTextGetsItsOwnFullChunk) {
  strpool *pool = strpool_create();
  strpool_add(pool, "short");
  std::string big(5000, 'x');
  const char *copy = strpool_add(pool, big.c_str());
  EXPECT_EQ(std::string(copy), big);
  ASSERT_EQ(chain_length(pool->full), 1);
  EXPECT_EQ(pool->full->size, 5001);
  EXPECT_EQ(pool->full->used, 5001);
  // Later short texts still go into the open chunk.
  const char *later = strpool_add(pool, "more");
  EXPECT_EQ(chain_length(pool->open), 1);
  // "short" takes 6 bytes with its terminator, so "more" starts at offset 6 of the open chunk.
  EXPECT_EQ(later, strpool_chunk_text(pool->open) + 6);
  strpool_free(pool);
}

TEST(StringPool, TextsCopyOnlyTheGivenLength) {
  strpool *pool = strpool_create();
  // Only the first 5 bytes are copied, and the copy gets its own terminator.
  EXPECT_STREQ(strpool_add_len(pool, "hello world", 5), "hello");
  strpool_free(pool);
}

} // namespace

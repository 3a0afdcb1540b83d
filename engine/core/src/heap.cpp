// Heap blocks and the string pool.
#include "tavro/core/heap.h"

#include <cstdlib>
#include <cstring>

#include "tavro/platform/heap.h"

// With a text area of exactly kStrpoolTextArea, a chunk block (header plus text) is exactly
// kStrpoolChunkBytes, which is what strpool_chunk_new asks for in the usual case.
static_assert(sizeof(strpool_chunk) == kStrpoolChunkBytes - kStrpoolTextArea);

void heap_fatal() { std::exit(-1); }

namespace {

// The size platform's heap is asked for: 0 counts as 1, a negative size ends
// the process.
std::size_t block_bytes(std::int32_t size) {
  // A size of 0 becomes a one-byte request, so the platform is never asked for zero bytes and a
  // null result can always be treated as failure.
  if (size < 0)
    heap_fatal();
  return size == 0 ? 1 : static_cast<std::size_t>(size);
}

// Every result from heap_alloc and heap_realloc passes through here, so their callers never see
// null; a failed request ends the process.
void *need(void *p) {
  if (p == nullptr)
    heap_fatal();
  return p;
}

} // namespace

void *heap_alloc(std::int32_t size) { return need(platform::heap_alloc(block_bytes(size))); }
void *heap_alloc_uninit(std::int32_t size) { return need(platform::heap_alloc_uninit(block_bytes(size))); }

void *heap_realloc(void *block, std::int32_t size) {
  return need(platform::heap_realloc(block, block_bytes(size)));
}
void *heap_realloc_uninit(void *block, std::int32_t size) {
  return need(platform::heap_realloc_uninit(block, block_bytes(size)));
}

void heap_free(void *block) { platform::heap_free(block); }

heap_handle heap_private_create(std::int32_t initial_size) {
  // A negative initial size is clamped to 0 before it reaches the platform.
  return platform::private_heap_create(initial_size < 0 ? 0 : static_cast<std::size_t>(initial_size));
}

int heap_private_destroy(heap_handle heap) { return platform::private_heap_destroy(heap) ? 1 : 0; }

// Unlike heap_alloc, this path ends nothing: a negative size or a platform failure returns null,
// and a size of 0 is passed on unchanged. Callers check the result themselves, as entry_for in the
// feature code does before calling core_exit.
void *heap_alloc_in(heap_handle heap, std::int32_t size) {
  if (size < 0)
    return nullptr;
  if (heap == nullptr)
    return platform::heap_alloc(static_cast<std::size_t>(size));
  return platform::private_heap_alloc(heap, static_cast<std::size_t>(size));
}

int heap_free_in(heap_handle heap, void *block) {
  // A null heap means the process heap; that branch reports 1 unconditionally, while a private
  // heap reports the platform's result.
  if (heap == nullptr) {
    platform::heap_free(block);
    return 1;
  }
  return platform::private_heap_free(heap, block) ? 1 : 0;
}

strpool *strpool_create() { return static_cast<strpool *>(heap_alloc(sizeof(strpool))); }

void strpool_chunks_free(strpool_chunk *chunk) {
  // Each chunk's next is read before the chunk is freed.
  while (chunk != nullptr) {
    strpool_chunk *next = chunk->next;
    heap_free(chunk);
    chunk = next;
  }
}

// Every string the pool returned lives in these chunks and becomes invalid here.
void strpool_free(strpool *pool) {
  if (pool == nullptr)
    return;
  strpool_chunks_free(pool->full);
  strpool_chunks_free(pool->open);
  heap_free(pool);
}

strpool_chunk *strpool_chunk_new(std::int32_t data_size) {
  auto *c =
      static_cast<strpool_chunk *>(heap_alloc(static_cast<std::int32_t>(sizeof(strpool_chunk)) + data_size));
  // The text area follows the header in the same block, and size records its capacity.
  c->size = data_size;
  return c;
}

const char *strpool_add_len(strpool *pool, const char *text, std::int32_t n) {
  static const char empty[1] = {0};
  // Empty or negative lengths get one shared static empty string that is not stored in the pool.
  if (n <= 0)
    return empty;
  strpool_chunk *prev = nullptr;
  strpool_chunk *c = pool->open;
  // Room is measured against kStrpoolTextArea rather than c->size, and it counts the terminating
  // zero. For example, with an area of 100, used 90 and n 9, the check gives 9 + 90 + 1 = 100,
  // which is not over 100, so the text fits.
  while (c != nullptr && n + c->used + 1 > kStrpoolTextArea) {
    prev = c;
    c = c->next;
  }
  if (c == nullptr) {
    // A text too long for a standard area gets a chunk of exactly n + 1 bytes. Its used then
    // reaches the area size, so it moves to the full list at once.
    c = strpool_chunk_new(n + 1 > kStrpoolTextArea ? n + 1 : kStrpoolTextArea);
    c->next = pool->open;
    pool->open = c;
    // The new chunk is the head of the open list, so unlinking it below must update pool->open.
    prev = nullptr;
  }
  char *copy = strpool_chunk_text(c) + c->used;
  std::memcpy(copy, text, static_cast<std::size_t>(n));
  copy[n] = 0;
  c->used += n + 1;
  // Continuing the example, used becomes 100, and 101 >= 100 moves the chunk from the open list to
  // the full list, so later searches no longer scan it.
  if (c->used + 1 >= kStrpoolTextArea) {
    if (prev == nullptr)
      pool->open = c->next;
    else
      prev->next = c->next;
    c->next = pool->full;
    pool->full = c;
  }
  return copy;
}

const char *strpool_add(strpool *pool, const char *text) {
  return strpool_add_len(pool, text, static_cast<std::int32_t>(std::strlen(text)));
}

// Heap blocks of the synthesis core: zero-filled process-heap blocks that end
// the process when memory runs out, private heaps freed in one call, and the
// string pool that packs short texts into 4096-byte chunks.
//
// heap_alloc, heap_realloc and heap_free share their names with platform/'s
// process heap, on which they stand, but keep the core's contract: sizes are
// signed 32-bit, size 0 gives a 1-byte block, and a negative size or a
// failed allocation ends the process (status -1) where platform::heap_alloc
// returns null. Blocks of both are the same blocks, so either side frees
// them.
#pragma once

#include <cstdint>

namespace platform {
struct PrivateHeap;
}

// A private heap handle.
using heap_handle = platform::PrivateHeap *;

// Zero-filled block of size bytes (0 gives a 1-byte block). A negative size or
// a failed allocation ends the process with status -1.
void *heap_alloc(std::int32_t size);

// Resizes a block (the grown part is zero), or allocates when block is null.
// Size 0 counts as 1. A negative size or a failure ends the process.
void *heap_realloc(void *block, std::int32_t size);

// The same without zero-filling: the new bytes are unset. Only for buffers
// whose every byte is written before it is read.
void *heap_alloc_uninit(std::int32_t size);
void *heap_realloc_uninit(void *block, std::int32_t size);

// Frees a process-heap block; null is ignored.
void heap_free(void *block);

// A private heap, or null when it cannot be made.
heap_handle heap_private_create(std::int32_t initial_size);

// Frees the heap and every block in it; nonzero on success.
int heap_private_destroy(heap_handle heap);

// Zero-filled block in the heap (the process heap when heap is null); null on
// failure, which does not end the process.
void *heap_alloc_in(heap_handle heap, std::int32_t size);

// Frees a block of the heap (the process heap when heap is null); nonzero on
// success.
int heap_free_in(heap_handle heap, void *block);

// Ends the process with status -1 and no message.
[[noreturn]] void heap_fatal();

struct strpool_chunk {
  strpool_chunk *next;
  std::int32_t used;
  std::int32_t size; // bytes of the text area
  // the text area follows
};

struct strpool {
  strpool_chunk *full;
  strpool_chunk *open;
};

constexpr std::int32_t kStrpoolChunkBytes = 4096;
constexpr std::int32_t kStrpoolTextArea = 4080;

strpool *strpool_create();
void strpool_free(strpool *pool);

// A copy of the first n bytes of text plus a terminating zero, inside the pool
// (n = 0 gives a static empty text).
const char *strpool_add_len(strpool *pool, const char *text, std::int32_t n);
const char *strpool_add(strpool *pool, const char *text);

// A chunk whose text area holds data_size bytes.
strpool_chunk *strpool_chunk_new(std::int32_t data_size);
void strpool_chunks_free(strpool_chunk *chunk);

// The text area of a chunk.
inline char *strpool_chunk_text(strpool_chunk *c) { return reinterpret_cast<char *>(c + 1); }

// The process heap (zero-filled blocks with a size header, 16-byte aligned,
// shared by every library of the process) and private heaps (arenas whose
// blocks all go in one call).
#pragma once

#include <cstddef>

#include "tavro/platform/export.h"

namespace platform {

// A zero-filled block of n bytes (n = 0 gives a valid block), or null when
// memory runs out.
TAVRO_PLATFORM_API void *heap_alloc(std::size_t n) noexcept;

// Resizes a block; the part a block grows by is zero. A null block is
// allocated. Returns null (the block unchanged) when memory runs out.
TAVRO_PLATFORM_API void *heap_realloc(void *block, std::size_t n) noexcept;

// The same without zero-filling: the bytes of a new block, and those a block
// grows by, are unset. For buffers written in full before they are read.
TAVRO_PLATFORM_API void *heap_alloc_uninit(std::size_t n) noexcept;
TAVRO_PLATFORM_API void *heap_realloc_uninit(void *block, std::size_t n) noexcept;

// Frees a block of heap_alloc/heap_realloc; null is accepted.
TAVRO_PLATFORM_API void heap_free(void *block) noexcept;

// The size a block was last allocated with.
TAVRO_PLATFORM_API std::size_t heap_block_size(const void *block) noexcept;

// A private heap: a serialised arena that grows as needed.
struct PrivateHeap;

TAVRO_PLATFORM_API PrivateHeap *private_heap_create(std::size_t initial_size) noexcept;

// Frees every block of the heap and the heap itself.
TAVRO_PLATFORM_API bool private_heap_destroy(PrivateHeap *heap) noexcept;

// A zero-filled block in the heap, or null when memory runs out.
TAVRO_PLATFORM_API void *private_heap_alloc(PrivateHeap *heap, std::size_t n) noexcept;

// Frees one block of the heap early; false when it is not the heap's.
TAVRO_PLATFORM_API bool private_heap_free(PrivateHeap *heap, void *block) noexcept;

// Bytes currently allocated from the heap (for reports and tests).
TAVRO_PLATFORM_API std::size_t private_heap_used(const PrivateHeap *heap) noexcept;

} // namespace platform

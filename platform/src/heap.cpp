// Process heap and private heaps.
#include "tavro/platform/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace platform {
namespace {

// Every process-heap block starts with this 16-byte header, so the user part
// stays 16-byte aligned and its size is known for zero-filled growth.
struct alignas(16) BlockHeader {
  std::size_t size;
  std::size_t magic;
};
constexpr std::size_t kMagic = 0x7461767268656170ULL; // "tavrheap"
static_assert(sizeof(BlockHeader) == 16);

BlockHeader *header_of(void *block) { return static_cast<BlockHeader *>(block) - 1; }

void *new_block(std::size_t n, bool zero) noexcept {
  if (n > SIZE_MAX - sizeof(BlockHeader))
    return nullptr;
  std::size_t bytes = sizeof(BlockHeader) + n;
  auto *h = static_cast<BlockHeader *>(zero ? std::calloc(1, bytes) : std::malloc(bytes));
  if (h == nullptr)
    return nullptr;
  h->size = n;
  h->magic = kMagic;
  return h + 1;
}

void *resize_block(void *block, std::size_t n, bool zero) noexcept {
  if (block == nullptr)
    return new_block(n, zero);
  if (n > SIZE_MAX - sizeof(BlockHeader))
    return nullptr;
  BlockHeader *h = header_of(block);
  std::size_t old = h->size;
  auto *g = static_cast<BlockHeader *>(std::realloc(h, sizeof(BlockHeader) + n));
  if (g == nullptr)
    return nullptr;
  if (zero && n > old)
    std::memset(reinterpret_cast<char *>(g + 1) + old, 0, n - old);
  g->size = n;
  return g + 1;
}

} // namespace

void *heap_alloc(std::size_t n) noexcept { return new_block(n, true); }
void *heap_alloc_uninit(std::size_t n) noexcept { return new_block(n, false); }

void *heap_realloc(void *block, std::size_t n) noexcept { return resize_block(block, n, true); }
void *heap_realloc_uninit(void *block, std::size_t n) noexcept { return resize_block(block, n, false); }

void heap_free(void *block) noexcept {
  if (block == nullptr)
    return;
  BlockHeader *h = header_of(block);
  h->magic = 0;
  std::free(h);
}

std::size_t heap_block_size(const void *block) noexcept {
  return block == nullptr ? 0 : (static_cast<const BlockHeader *>(block) - 1)->size;
}

// A private heap keeps its blocks on a doubly linked list; destroying the heap
// walks the list once. Each block is its own allocation, so memory checkers
// see every block's bounds.
struct alignas(16) PrivateBlock {
  PrivateBlock *prev;
  PrivateBlock *next;
  std::size_t size;
  PrivateHeap *owner;
};
static_assert(sizeof(PrivateBlock) % 16 == 0);

struct PrivateHeap {
  std::mutex lock;
  PrivateBlock *first = nullptr;
  std::size_t used = 0;
};

PrivateHeap *private_heap_create(std::size_t /*initial_size*/) noexcept {
  return new (std::nothrow) PrivateHeap;
}

bool private_heap_destroy(PrivateHeap *heap) noexcept {
  if (heap == nullptr)
    return false;
  PrivateBlock *b = heap->first;
  while (b != nullptr) {
    PrivateBlock *next = b->next;
    std::free(b);
    b = next;
  }
  delete heap;
  return true;
}

void *private_heap_alloc(PrivateHeap *heap, std::size_t n) noexcept {
  if (heap == nullptr || n > SIZE_MAX - sizeof(PrivateBlock))
    return nullptr;
  auto *b = static_cast<PrivateBlock *>(std::calloc(1, sizeof(PrivateBlock) + n));
  if (b == nullptr)
    return nullptr;
  b->size = n;
  b->owner = heap;
  std::lock_guard<std::mutex> g(heap->lock);
  b->next = heap->first;
  if (heap->first != nullptr)
    heap->first->prev = b;
  heap->first = b;
  heap->used += n;
  return b + 1;
}

bool private_heap_free(PrivateHeap *heap, void *block) noexcept {
  if (heap == nullptr || block == nullptr)
    return false;
  PrivateBlock *b = static_cast<PrivateBlock *>(block) - 1;
  if (b->owner != heap)
    return false;
  std::lock_guard<std::mutex> g(heap->lock);
  if (b->prev != nullptr)
    b->prev->next = b->next;
  else
    heap->first = b->next;
  if (b->next != nullptr)
    b->next->prev = b->prev;
  heap->used -= b->size;
  b->owner = nullptr;
  std::free(b);
  return true;
}

std::size_t private_heap_used(const PrivateHeap *heap) noexcept { return heap == nullptr ? 0 : heap->used; }

} // namespace platform

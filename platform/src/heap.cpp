// Process heap and private heaps.
#include "tavro/platform/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sanitizer/asan_interface.h>

// Whether AddressSanitizer checks this build (GCC and Clang say so apart).
#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_HEAP_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_HEAP_CHECKED 1
#endif
#endif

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

// Zero-filled blocks up to this size come from malloc and are cleared here:
// calloc passes by the C library's per-thread cache of freed blocks, which
// most of the many small blocks can come from. Larger ones come from calloc,
// which need not clear fresh pages.
constexpr std::size_t kClearedHere = 1024;

void *new_block(std::size_t n, bool zero) noexcept {
  if (n > SIZE_MAX - sizeof(BlockHeader))
    return nullptr;
  std::size_t bytes = sizeof(BlockHeader) + n;
  bool cleared_here = zero && n <= kClearedHere;
  auto *h = static_cast<BlockHeader *>(zero && !cleared_here ? std::calloc(1, bytes) : std::malloc(bytes));
  if (h == nullptr)
    return nullptr;
  h->size = n;
  h->magic = kMagic;
  if (cleared_here)
    std::memset(h + 1, 0, n);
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

// A private heap hands out small blocks from chunks it takes from the
// process heap in turn, and keeps a list of freed ones per size; larger
// blocks are allocations of their own on a doubly linked list. Destroying the
// heap frees the chunks and the large blocks. Every block is preceded by
// its size and owner, so a block given back is checked against its heap.
// Under AddressSanitizer the parts of a chunk that are no live block stay
// poisoned, so the checker still sees each block's bounds.
namespace {

struct alignas(16) BlockTag {
  std::size_t size; // as asked for; a small block when at most kSmallMax
  PrivateHeap *owner;
};
static_assert(sizeof(BlockTag) == 16);

struct alignas(16) LargeBlock {
  LargeBlock *prev;
  LargeBlock *next;
  BlockTag tag;
};
static_assert(sizeof(LargeBlock) % 16 == 0);

struct alignas(16) Chunk {
  Chunk *next;
  std::size_t size; // bytes after this record
};

constexpr std::size_t kSmallMax = 512;
constexpr std::size_t kClasses = kSmallMax / 16 + 1;
constexpr std::size_t kFirstChunk = 16 * 1024;
constexpr std::size_t kLargestChunk = 256 * 1024;

// A small block's room: its size rounded up to 16 (at least 16).
std::size_t room_of(std::size_t n) { return n == 0 ? 16 : (n + 15) & ~std::size_t{15}; }

BlockTag *tag_of(void *block) { return static_cast<BlockTag *>(block) - 1; }

void poison(void *p, std::size_t n) {
  (void)p;
  (void)n;
  ASAN_POISON_MEMORY_REGION(p, n);
}
void unpoison(void *p, std::size_t n) {
  (void)p;
  (void)n;
  ASAN_UNPOISON_MEMORY_REGION(p, n);
}

} // namespace

struct PrivateHeap {
  std::mutex lock;
  LargeBlock *first = nullptr;
  Chunk *chunks = nullptr;
  char *free_at = nullptr; // the unused end of the newest chunk
  char *free_end = nullptr;
  std::size_t next_chunk = kFirstChunk;
  void *freed[kClasses] = {}; // per room / 16: blocks given back, linked through their first word
  std::size_t used = 0;
};

namespace {

void *large_alloc(PrivateHeap *heap, std::size_t n) {
  if (n > SIZE_MAX - sizeof(LargeBlock))
    return nullptr;
  auto *b = static_cast<LargeBlock *>(std::calloc(1, sizeof(LargeBlock) + n));
  if (b == nullptr)
    return nullptr;
  b->tag = {n, heap};
  b->next = heap->first;
  if (heap->first != nullptr)
    heap->first->prev = b;
  heap->first = b;
  return b + 1;
}

void large_free(PrivateHeap *heap, void *block) {
  LargeBlock *b = static_cast<LargeBlock *>(block) - 1;
  if (b->prev != nullptr)
    b->prev->next = b->next;
  else
    heap->first = b->next;
  if (b->next != nullptr)
    b->next->prev = b->prev;
  b->tag.owner = nullptr;
  std::free(b);
}

// Chunks of destroyed heaps, kept for the heaps made next, up to
// kSpareBytes in all. Heaps come and go often (one per utterance): giving
// their large chunks back to the C library each time makes it merge its
// freed small blocks and give up and take back pages, again and again.
// Spare chunks stay poisoned for the checker, as nobody's blocks.
constexpr std::size_t kSpareBytes = 1024 * 1024;

struct SpareChunks {
  std::mutex lock;
  Chunk *first = nullptr;
  std::size_t bytes = 0;
};

SpareChunks &spare_chunks() {
  static auto *spare = new SpareChunks; // never destroyed: heaps may outlive static objects
  return *spare;
}

// A spare chunk of exactly size bytes, or null.
Chunk *take_spare(std::size_t size) {
  SpareChunks &s = spare_chunks();
  std::lock_guard<std::mutex> g(s.lock);
  for (Chunk **at = &s.first; *at != nullptr; at = &(*at)->next) {
    Chunk *c = *at;
    if (c->size != size)
      continue;
    *at = c->next;
    s.bytes -= size;
    return c;
  }
  return nullptr;
}

// Keeps a destroyed heap's chunk for later heaps, or frees it when the
// spare chunks have no room for it.
void give_back(Chunk *c) {
  SpareChunks &s = spare_chunks();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.bytes + c->size <= kSpareBytes) {
      c->next = s.first;
      s.first = c;
      s.bytes += c->size;
      return;
    }
  }
  unpoison(c + 1, c->size);
  std::free(c);
}

// Room for a tag and a small block of `room` bytes from the newest chunk, or
// from a new one.
char *carve(PrivateHeap *heap, std::size_t room) {
  std::size_t need = sizeof(BlockTag) + room;
  if (static_cast<std::size_t>(heap->free_end - heap->free_at) < need) {
    std::size_t size = heap->next_chunk;
    Chunk *c = take_spare(size);
    if (c == nullptr)
      c = static_cast<Chunk *>(std::malloc(sizeof(Chunk) + size));
    if (c == nullptr)
      return nullptr;
    c->size = size;
    c->next = heap->chunks;
    heap->chunks = c;
    heap->free_at = reinterpret_cast<char *>(c + 1);
    heap->free_end = heap->free_at + size;
    poison(heap->free_at, size);
    if (heap->next_chunk < kLargestChunk)
      heap->next_chunk *= 2;
  }
  char *at = heap->free_at;
  heap->free_at += need;
  return at;
}

void *small_alloc(PrivateHeap *heap, std::size_t n) {
  std::size_t room = room_of(n);
  void *&freed = heap->freed[room / 16];
  void *block;
  if (freed != nullptr) {
    block = freed;
    unpoison(block, room);
    freed = *static_cast<void **>(block);
    unpoison(tag_of(block), sizeof(BlockTag));
  } else {
    char *at = carve(heap, room);
    if (at == nullptr)
      return nullptr;
    block = at + sizeof(BlockTag);
    unpoison(at, sizeof(BlockTag) + room);
  }
  *tag_of(block) = {n, heap};
  std::memset(block, 0, room);
  // Only the asked-for bytes and the tag's two words are the caller's to see.
  poison(static_cast<char *>(block) + n, room - n);
  poison(tag_of(block), sizeof(BlockTag));
  return block;
}

void small_free(PrivateHeap *heap, void *block, std::size_t n) {
  std::size_t room = room_of(n);
  unpoison(block, room);
  tag_of(block)->owner = nullptr;
  void *&freed = heap->freed[room / 16];
  *static_cast<void **>(block) = freed;
  freed = block;
  poison(tag_of(block), sizeof(BlockTag) + room);
}

// The tag of a block, read even where the checker keeps it poisoned, and
// whether it was (so that a block of another kind is left as it was).
struct ReadTag {
  BlockTag tag;
  bool hidden;
};

ReadTag read_tag(void *block) {
#if defined(TAVRO_HEAP_CHECKED)
  bool hidden = __asan_address_is_poisoned(tag_of(block)) != 0;
#else
  bool hidden = false;
#endif
  unpoison(tag_of(block), sizeof(BlockTag));
  return {*tag_of(block), hidden};
}

} // namespace

PrivateHeap *private_heap_create(std::size_t /*initial_size*/) noexcept {
  return new (std::nothrow) PrivateHeap;
}

bool private_heap_destroy(PrivateHeap *heap) noexcept {
  if (heap == nullptr)
    return false;
  LargeBlock *b = heap->first;
  while (b != nullptr) {
    LargeBlock *next = b->next;
    std::free(b);
    b = next;
  }
  Chunk *c = heap->chunks;
  while (c != nullptr) {
    Chunk *next = c->next;
    poison(c + 1, c->size);
    give_back(c);
    c = next;
  }
  delete heap;
  return true;
}

void *private_heap_alloc(PrivateHeap *heap, std::size_t n) noexcept {
  if (heap == nullptr)
    return nullptr;
  std::lock_guard<std::mutex> g(heap->lock);
  void *block = n <= kSmallMax ? small_alloc(heap, n) : large_alloc(heap, n);
  if (block != nullptr)
    heap->used += n;
  return block;
}

bool private_heap_free(PrivateHeap *heap, void *block) noexcept {
  if (heap == nullptr || block == nullptr)
    return false;
  std::lock_guard<std::mutex> g(heap->lock);
  auto [tag, hidden] = read_tag(block);
  if (tag.owner != heap) {
    if (hidden)
      poison(tag_of(block), sizeof(BlockTag));
    return false;
  }
  heap->used -= tag.size;
  if (tag.size <= kSmallMax)
    small_free(heap, block, tag.size);
  else
    large_free(heap, block);
  return true;
}

std::size_t private_heap_used(const PrivateHeap *heap) noexcept { return heap == nullptr ? 0 : heap->used; }

} // namespace platform

// Byte views, shared buffers and the chunked download store.
#include "tavro/common/memory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace manager {

MemoryView MemoryView::fromString(const std::string &text) {
  // View sizes are 32-bit, so a longer string cannot be viewed.
  if (text.size() > UINT32_MAX)
    throw std::length_error("MemoryView");
  return MemoryView(text.data(), static_cast<std::uint32_t>(text.size()));
}

MemoryView MemoryView::subView(std::uint32_t offset) const {
  // An offset equal to the size is allowed and gives an empty view.
  if (offset > size_)
    throw std::out_of_range("MemoryView::subView");
  return MemoryView(data_ + offset, size_ - offset);
}

void MemoryView::copyTo(SharedBuffer &target, std::uint32_t offset) const {
  // Written as size_ > target.size() - offset, which cannot overflow once offset is known to fit.
  if (offset > target.size() || size_ > target.size() - offset)
    throw std::out_of_range("MemoryView::copyTo");
  if (size_ > 0)
    std::memcpy(target.data() + offset, data_, size_);
}

std::u16string MemoryView::toWideString(TextEncoding encoding) const { return narrowToWide(*this, encoding); }

std::string MemoryView::toNarrowString(TextEncoding source, TextEncoding target) const {
  return wideToNarrow(*this, source, target);
}

SharedBuffer::SharedBuffer(std::uint32_t size)
    : bytes_(size > 0 ? std::make_shared_for_overwrite<std::uint8_t[]>(size) : nullptr), size_(size) {}

SharedBuffer SharedBuffer::fromView(MemoryView view) {
  SharedBuffer b(view.size());
  view.copyTo(b);
  return b;
}

ChunkedBuffer::ChunkedBuffer() : state_(std::make_shared<State>()) {}

void ChunkedBuffer::append(MemoryView view) {
  State &s = *state_;
  // Keeps the total at or below UINT32_MAX, so s.size never wraps.
  if (view.size() > UINT32_MAX - s.size)
    throw std::length_error("ChunkedBuffer::append");
  std::uint32_t copied = 0;
  while (copied < view.size()) {
    // Free bytes in the last chunk; this is 0 when there are no chunks or the last one is full.
    // Were kChunkSize 4096, with one chunk and size 4000, room is 96 and the copy lands at offset
    // 4000.
    std::uint64_t room = static_cast<std::uint64_t>(s.chunks.size()) * kChunkSize - s.size;
    if (room == 0) {
      s.chunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize));
      room = kChunkSize;
    }
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, view.size() - copied));
    std::memcpy(s.chunks.back().get() + s.size % kChunkSize, view.data() + copied, n);
    s.size += n;
    copied += n;
  }
}

SharedBuffer ChunkedBuffer::toSharedBuffer() const {
  const State &s = *state_;
  SharedBuffer out(s.size);
  std::uint32_t done = 0;
  for (const auto &chunk : s.chunks) {
    // Every chunk but the last is full, so only the last copy is shorter than kChunkSize.
    std::uint32_t n = std::min(kChunkSize, s.size - done);
    std::memcpy(out.data() + done, chunk.get(), n);
    done += n;
  }
  return out;
}

} // namespace manager

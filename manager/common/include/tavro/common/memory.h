// Byte views and buffers of the manager and the launcher: a non-owning view,
// a reference-counted block whose copies share their bytes, and an
// append-only store of 64 KiB chunks flattened once at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/common/text.h"

namespace manager {

class SharedBuffer;

// A pointer and a size; owns nothing. The owner of the bytes keeps them alive
// while the view is used.
class MemoryView {
public:
  MemoryView() = default;
  MemoryView(const void *data, std::uint32_t size)
      : data_(static_cast<const std::uint8_t *>(data)), size_(size) {}

  // The empty view (null, 0).
  void clear() { *this = MemoryView(); }

  // A view over the string's characters, without the terminator.
  static MemoryView fromString(const std::string &text);

  const std::uint8_t *data() const { return data_; }
  std::uint32_t size() const { return size_; }

  // The view from offset to the end; throws std::out_of_range past the size.
  MemoryView subView(std::uint32_t offset) const;

  // Copies every byte of the view into the buffer at offset; throws
  // std::out_of_range when they do not fit.
  void copyTo(SharedBuffer &target, std::uint32_t offset = 0) const;

  // The bytes as wide text (narrowToWide) and as narrow text
  // (wideToNarrow); both throw as those conversions do.
  std::u16string toWideString(TextEncoding encoding) const;
  std::string toNarrowString(TextEncoding source, TextEncoding target) const;

private:
  const std::uint8_t *data_ = nullptr;
  std::uint32_t size_ = 0;
};

// An owned block of bytes; copies share the bytes, which go with the last copy.
class SharedBuffer {
public:
  SharedBuffer() = default;
  // A new block of size bytes (contents not initialised).
  explicit SharedBuffer(std::uint32_t size);

  // A new block holding a copy of the view's bytes.
  static SharedBuffer fromView(MemoryView view);

  std::uint8_t *data() const { return bytes_.get(); }
  std::uint32_t size() const { return size_; }
  // A view of the whole block, valid while any copy of the buffer lives.
  MemoryView view() const { return MemoryView(bytes_.get(), size_); }

private:
  std::shared_ptr<std::uint8_t[]> bytes_;
  std::uint32_t size_ = 0;
};

// Bytes collected as they arrive, in chunks of 65536 bytes that never move;
// copies share the chunk list.
class ChunkedBuffer {
public:
  static constexpr std::uint32_t kChunkSize = 0x10000;

  ChunkedBuffer();

  // Appends a copy of the view's bytes; an empty view allocates nothing.
  // Throws std::length_error when the total would pass 4 GiB - 1.
  void append(MemoryView view);

  std::uint32_t size() const { return state_->size; }
  std::size_t chunkCount() const { return state_->chunks.size(); }

  // One new buffer of exactly size() bytes holding everything appended.
  SharedBuffer toSharedBuffer() const;

private:
  struct State {
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
    std::uint32_t size = 0;
  };
  std::shared_ptr<State> state_;
};

} // namespace manager

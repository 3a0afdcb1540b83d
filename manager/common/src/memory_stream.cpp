// The read-only memory stream.
#include "tavro/common/memory_stream.h"

#include <cstring>
#include <limits>

namespace manager {

IStream *MemoryStream::create(MemoryView block) { return new MemoryStream(block); }

// Only IUnknown, IStream and ISequentialStream are answered, and each success adds a reference.
HRESULT MemoryStream::QueryInterface(const IID &iid, void **object) {
  if (object == nullptr)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
    *object = static_cast<IStream *>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MemoryStream::AddRef() { return count_.fetch_add(1) + 1; }

ULONG MemoryStream::Release() {
  ULONG left = count_.fetch_sub(1) - 1;
  // The object deletes itself at zero, so it must be heap-made, as create does.
  if (left == 0)
    delete this;
  return left;
}

HRESULT MemoryStream::Read(void *buffer, ULONG count, ULONG *read) {
  std::int64_t left = static_cast<std::int64_t>(block_.size()) - position_;
  // Reads are clamped to the bytes left; a count of 0 or a position at or past the end returns
  // S_FALSE with 0 read.
  std::int64_t n = count < left ? count : left;
  if (n < 1) {
    if (read != nullptr)
      *read = 0;
    return S_FALSE;
  }
  if (buffer == nullptr)
    return STG_E_INVALIDPOINTER;
  std::memcpy(buffer, block_.data() + position_, static_cast<std::size_t>(n));
  position_ += static_cast<std::int32_t>(n);
  if (read != nullptr)
    *read = static_cast<ULONG>(n);
  return S_OK;
}

// Writes are ignored but reported as success; the block never changes.
HRESULT MemoryStream::Write(const void *, ULONG, ULONG *) { return S_OK; }

HRESULT MemoryStream::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t *position) {
  std::int64_t base = 0;
  if (origin == STREAM_SEEK_CUR)
    base = position_;
  else if (origin == STREAM_SEEK_END)
    base = block_.size();
  else if (origin != STREAM_SEEK_SET)
    return STG_E_INVALIDFUNCTION;
  // Only the low 32 bits of move are used, as a signed value: -1 stays -1, while 0x100000005
  // becomes 5.
  std::int64_t target = base + static_cast<std::int32_t>(static_cast<std::uint32_t>(move));
  // The position stays within 0..INT32_MAX but may go past the block's end, where Read then
  // returns S_FALSE.
  if (target < 0 || target > std::numeric_limits<std::int32_t>::max())
    return STG_E_INVALIDFUNCTION;
  position_ = static_cast<std::int32_t>(target);
  if (position != nullptr)
    *position = static_cast<std::uint64_t>(target);
  return S_OK;
}

HRESULT MemoryStream::Stat(STATSTG *stat, std::uint32_t) {
  if (stat == nullptr)
    return STG_E_INVALIDPOINTER;
  *stat = STATSTG{};
  // Everything but the type and size is left zeroed by the reset above.
  stat->type = STGTY_STREAM;
  stat->cbSize = block_.size();
  return S_OK;
}

} // namespace manager

// A read-only COM stream over a memory block it does not own.
#pragma once

#include <atomic>
#include <cstdint>

#include "tavro/common/memory.h"
#include "tavro/common/unknown.h"

namespace manager {

constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr std::uint32_t STGTY_STREAM = 2;
enum : std::uint32_t { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
// {0000000C-0000-0000-C000-000000000046}
constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct STATSTG {
  char16_t *pwcsName;
  std::uint32_t type;
  std::uint64_t cbSize;
  std::uint64_t mtime;
  std::uint64_t ctime;
  std::uint64_t atime;
  std::uint32_t grfMode;
  std::uint32_t grfLocksSupported;
  GUID clsid;
  std::uint32_t grfStateBits;
  std::uint32_t reserved;
};

class ISequentialStream : public IUnknown {
public:
  virtual HRESULT Read(void *buffer, ULONG count, ULONG *read) = 0;
  virtual HRESULT Write(const void *buffer, ULONG count, ULONG *written) = 0;

protected:
  ~ISequentialStream() = default;
};

class IStream : public ISequentialStream {
public:
  virtual HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t *position) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
  virtual HRESULT CopyTo(IStream *target, std::uint64_t count, std::uint64_t *read,
                         std::uint64_t *written) = 0;
  virtual HRESULT Commit(std::uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
  virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
  virtual HRESULT Stat(STATSTG *stat, std::uint32_t flags) = 0;
  virtual HRESULT Clone(IStream **clone) = 0;

protected:
  ~IStream() = default;
};

// Reads the block from a position that Seek moves; writes are accepted and
// dropped. The block must outlive the stream.
class MemoryStream final : public IStream {
public:
  // A new stream with one reference (released with Release).
  static IStream *create(MemoryView block);

  HRESULT QueryInterface(const IID &iid, void **object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // S_FALSE with *read = 0 when nothing is left or nothing is asked for.
  HRESULT Read(void *buffer, ULONG count, ULONG *read) override;
  HRESULT Write(const void *buffer, ULONG count, ULONG *written) override;
  // Moves by the low 32 bits of move from the start, the position or the
  // end; a position below 0 or past 2^31 - 1 is refused.
  HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t *position) override;
  HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream *, std::uint64_t, std::uint64_t *, std::uint64_t *) override { return E_NOTIMPL; }
  HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG *stat, std::uint32_t flags) override;
  HRESULT Clone(IStream **) override { return E_NOTIMPL; }

private:
  explicit MemoryStream(MemoryView block) : block_(block) {}
  ~MemoryStream() = default;

  std::atomic<ULONG> count_{1};
  MemoryView block_;
  std::int32_t position_ = 0;
};

} // namespace manager

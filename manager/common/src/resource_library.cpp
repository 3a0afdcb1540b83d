// The resource library format: writer, checked reader and lookups.
#include "tavro/common/resource_library.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>

#include "byte_codec.h"
#include "tavro/common/file.h"
#include "tavro/common/path.h"
#include "tavro/common/text.h"
#include "tavro/platform/file.h"

namespace manager {
namespace {

// Every library starts with these eight bytes, and fromBytes refuses any other prefix.
constexpr char kMagic[8] = {'T', 'V', 'R', 'E', 'S', 'L', 'I', 'B'};
constexpr std::uint32_t kFormatVersion = 1;
// Eight magic bytes, the format u32 and four u32 block fields: 8 + 4 + 16 = 28. The writer patches
// those fields at offsets 12, 16, 20 and 24.
constexpr std::uint32_t kHeaderSize = 28;
constexpr std::uint16_t kEnglishUs = 1033;

using codec::Reader;
using codec::Writer;

// A key under which equal ids are equal: numbers apart from texts, texts in
// lower case.
using IdKey = std::tuple<bool, std::uint32_t, std::u16string>;
using ResourceKey = std::tuple<IdKey, IdKey, std::uint16_t>;

// The leading bool keeps number ids and text ids apart. Texts are lower-cased, so the key agrees
// with operator==, which ignores ASCII case.
IdKey idKey(const ResourceId &id) { return {id.isNumber(), id.number(), toLowerCopy(id.text())}; }

ResourceKey resourceKey(const ResourceId &type, const ResourceId &name, std::uint16_t language) {
  return {idKey(type), idKey(name), language};
}

bool sameResource(const ResourceModule::Entry &a, const ResourceId &type, const ResourceId &name,
                  std::uint16_t language) {
  return a.language == language && a.type == type && a.name == name;
}

// [offset, offset + size) inside a file of fileSize bytes and past its header.
bool insideBody(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  // The size is compared against fileSize - offset only after offset <= fileSize holds, so nothing
  // wraps. With fileSize 100 and offset 90, size 10 passes and size 11 fails. No block may start
  // inside the header.
  return offset >= kHeaderSize && offset <= fileSize && size <= fileSize - offset;
}

// The layout is a count, then for each translation its language, code page, value count and
// key/value string pairs. This is the layout writeResourceLibrary emits. Bytes left over after the
// last translation fail the block.
bool readVersionBlock(Reader r, std::vector<VersionTranslation> &out) {
  std::uint32_t count = 0;
  if (!r.u32(count))
    return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    VersionTranslation t;
    std::uint32_t values = 0;
    if (!r.u16(t.language) || !r.u16(t.codePage) || !r.u32(values))
      return false;
    for (std::uint32_t k = 0; k < values; ++k) {
      std::u16string key, value;
      if (!r.string(key) || !r.string(value))
        return false;
      t.values.emplace_back(std::move(key), std::move(value));
    }
    out.push_back(std::move(t));
  }
  return r.atEnd();
}

// Atomic, so a reader on another thread always loads a whole handle while setResourceInstance
// replaces it.
std::atomic<std::shared_ptr<const ResourceModule>> g_resourceInstance;

} // namespace

bool ResourceId::operator==(const ResourceId &o) const {
  if (isNumber_ != o.isNumber_)
    return false;
  return isNumber_ ? number_ == o.number_ : equalsIgnoringAsciiCase(text_, o.text_);
}

// Keys are matched exactly, including case, and the first match wins.
bool VersionTranslation::find(const std::u16string &key, std::u16string &out) const {
  for (const auto &[k, v] : values) {
    if (k == key) {
      out = v;
      return true;
    }
  }
  return false;
}

// Entries view the mapped bytes without copying them, so the mapping is moved into the module to
// live as long as it. Any exception from opening or mapping the file gives nullptr.
std::shared_ptr<const ResourceModule> ResourceModule::load(const Path &path) {
  try {
    // A library is a regular file: a pipe or a device is refused before it
    // is opened, so a path from outside never blocks the caller.
    std::string native;
    std::uint32_t error = 0;
    if (!path.toNative(native, error))
      return nullptr;
    File file(platform::file_open_regular(native.c_str()));
    if (!file.isOpen())
      return nullptr;
    std::shared_ptr<FileMapping> mapping = FileMapping::create(file);
    std::shared_ptr<ResourceModule> module =
        std::const_pointer_cast<ResourceModule>(fromBytes(mapping->mapView()));
    if (module)
      module->mapping_ = std::move(mapping);
    return module;
  } catch (const std::exception &) {
    // Unreadable, empty or 2 GiB and more: not a library.
    return nullptr;
  }
}

// Checks run in order: magic, format, block fields, bounds, that the two blocks do not overlap,
// the version block, and then each index entry. Entries point into bytes, so the caller must keep
// them alive.
std::shared_ptr<const ResourceModule> ResourceModule::fromBytes(MemoryView bytes) {
  const std::uint64_t fileSize = bytes.size();
  Reader header(bytes.data(), bytes.size());
  char magic[8] = {};
  for (char &c : magic) {
    std::uint8_t b = 0;
    if (!header.u8(b))
      return nullptr;
    c = static_cast<char>(b);
  }
  std::uint32_t format = 0, versionOffset = 0, versionSize = 0, indexOffset = 0, indexSize = 0;
  if (std::memcmp(magic, kMagic, sizeof magic) != 0 || !header.u32(format) || format != kFormatVersion ||
      !header.u32(versionOffset) || !header.u32(versionSize) || !header.u32(indexOffset) ||
      !header.u32(indexSize))
    return nullptr;
  if (!insideBody(versionOffset, versionSize, fileSize) || !insideBody(indexOffset, indexSize, fileSize))
    return nullptr;
  // 64-bit sums avoid wrap-around. A version block at [28, 40) and an index at [40, 60) are apart,
  // since the end is exclusive.
  bool apart = std::uint64_t{versionOffset} + versionSize <= indexOffset ||
               std::uint64_t{indexOffset} + indexSize <= versionOffset;
  if (!apart)
    return nullptr;

  auto module = std::make_shared<ResourceModule>();
  if (!readVersionBlock(Reader(bytes.data() + versionOffset, versionSize), module->version_))
    return nullptr;

  Reader index(bytes.data() + indexOffset, indexSize);
  std::uint32_t count = 0;
  if (!index.u32(count))
    return nullptr;
  // A second (type, name, language) under the case-insensitive key fails the whole library, so a
  // lookup's first match is the only match.
  std::set<ResourceKey> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    ResourceId type(0u), name(0u);
    std::uint16_t language = 0;
    std::uint32_t offset = 0, size = 0;
    if (!index.id(type) || !index.id(name) || !index.u16(language) || !index.u32(offset) || !index.u32(size))
      return nullptr;
    // Each entry's data is bounds-checked on its own; entries may overlap each other or the
    // blocks.
    if (!insideBody(offset, size, fileSize))
      return nullptr;
    if (!seen.insert(resourceKey(type, name, language)).second)
      return nullptr;
    module->entries_.push_back(
        {std::move(type), std::move(name), language, MemoryView(bytes.data() + offset, size)});
  }
  if (!index.atEnd())
    return nullptr;
  return module;
}

bool ResourceModule::find(const ResourceId &type, const ResourceId &name, std::uint16_t language,
                          MemoryView &out) const {
  for (const Entry &e : entries_) {
    if (sameResource(e, type, name, language)) {
      out = e.data;
      return true;
    }
  }
  return false;
}

// Falls back in this order: language 0, then kEnglishUs, then the lowest language number present.
// With only 1036 and 1031 present, 1031 is returned.
bool ResourceModule::find(const ResourceId &type, const ResourceId &name, MemoryView &out) const {
  if (find(type, name, 0, out) || find(type, name, kEnglishUs, out))
    return true;
  const Entry *lowest = nullptr;
  for (const Entry &e : entries_)
    if (e.type == type && e.name == name && (lowest == nullptr || e.language < lowest->language))
      lowest = &e;
  if (lowest == nullptr)
    return false;
  out = lowest->data;
  return true;
}

// Returns the handle last stored by setResourceInstance, or null before any store.
ModuleHandle resourceInstance() { return g_resourceInstance.load(); }

void setResourceInstance(ModuleHandle module) { g_resourceInstance.store(std::move(module)); }

// Duplicates are refused under the same key fromBytes uses, so the output always passes its
// duplicate check. The layout is header, version block, index, then the data in the order of
// resources.
std::string writeResourceLibrary(const std::vector<VersionTranslation> &version,
                                 const std::vector<ResourceSource> &resources) {
  std::set<ResourceKey> seen;
  for (const ResourceSource &r : resources)
    if (!seen.insert(resourceKey(r.type, r.name, r.language)).second)
      throw std::invalid_argument("a resource is given twice");

  Writer w;
  for (char c : kMagic)
    w.u8(static_cast<std::uint8_t>(c));
  w.u32(kFormatVersion);
  for (int i = 0; i < 4; ++i)
    w.u32(0); // block offsets and sizes, filled in below

  // Nothing but the header precedes this, so the version block starts at kHeaderSize.
  std::uint32_t versionOffset = w.size();
  w.u32(Writer::checkedSize(version.size()));
  for (const VersionTranslation &t : version) {
    w.u16(t.language);
    w.u16(t.codePage);
    w.u32(Writer::checkedSize(t.values.size()));
    for (const auto &[key, value] : t.values) {
      w.string(key);
      w.string(value);
    }
  }
  std::uint32_t indexOffset = w.size();

  // The index holds the data offsets: write it once to learn its size, then
  // again with the offsets.
  auto writeIndex = [&](std::uint32_t dataStart) {
    w.bytes().resize(indexOffset);
    w.u32(Writer::checkedSize(resources.size()));
    std::uint64_t at = dataStart;
    for (const ResourceSource &r : resources) {
      w.id(r.type);
      w.id(r.name);
      w.u16(r.language);
      w.u32(Writer::checkedSize(at));
      w.u32(Writer::checkedSize(r.data.size()));
      at += r.data.size();
    }
    // Fails when the data would end beyond what a u32 offset can reach.
    Writer::checkedSize(at);
  };
  writeIndex(0);
  std::uint32_t dataStart = w.size();
  writeIndex(dataStart);
  for (const ResourceSource &r : resources)
    w.bytes() += r.data;
  Writer::checkedSize(w.bytes().size());

  // Both block sizes are differences of offsets. The version block ends where the index starts,
  // and the index ends where the data starts.
  w.put(12, versionOffset);
  w.put(16, indexOffset - versionOffset);
  w.put(20, indexOffset);
  w.put(24, dataStart - indexOffset);
  return std::move(w.bytes());
}

} // namespace manager

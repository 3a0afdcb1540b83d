// Resource libraries: read-only data files holding a version block and
// resources found by type, name and language. They are mapped and checked
// as data, never loaded as code.
//
// File layout (little-endian; strings are a uint32 count of UTF-16LE units,
// then the units):
//   header      "TVRESLIB", uint32 format version (1), uint32 version block
//               offset and size, uint32 index offset and size
//   version     uint32 translation count; per translation uint16 language,
//               uint16 code page, uint32 value count, values {key, value}
//   index       uint32 entry count; per entry: type id, name id, uint16
//               language, uint32 data offset, uint32 data size; an id is
//               uint8 0 then a uint32 number, or uint8 1 then a string
// Blocks and resources lie inside the file past the header, each block is
// read to its exact size, and no (type, name, language) is there twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavro/common/memory.h"

namespace manager {

class Path;
class FileMapping;

// A resource type or name: a number, or a text compared ignoring the case of
// A-Z.
class ResourceId {
public:
  ResourceId(std::uint32_t number) : number_(number), isNumber_(true) {}
  ResourceId(std::u16string text) : text_(std::move(text)) {}
  ResourceId(const char16_t *text) : text_(text) {}

  bool isNumber() const { return isNumber_; }
  std::uint32_t number() const { return number_; }
  const std::u16string &text() const { return text_; }
  bool operator==(const ResourceId &o) const;

private:
  std::u16string text_;
  std::uint32_t number_ = 0;
  bool isNumber_ = false;
};

// One {language, code page} pair of the version block with its string values
// (InternalName, ProductName, ProductVersion, SpecialBuild, ...).
struct VersionTranslation {
  std::uint16_t language = 0;
  std::uint16_t codePage = 0;
  std::vector<std::pair<std::u16string, std::u16string>> values;

  // The value of key, or false when there is none.
  bool find(const std::u16string &key, std::u16string &out) const;
};

// A loaded library; its views stay valid while any handle to it lives.
class ResourceModule {
public:
  // Maps and checks the file; null when it cannot be read, is no regular
  // file (a pipe or device is not opened) or is not an acceptable library.
  static std::shared_ptr<const ResourceModule> load(const Path &path);
  // The same checks on bytes already in memory (which must outlive the
  // module).
  static std::shared_ptr<const ResourceModule> fromBytes(MemoryView bytes);

  // The resource of exactly that language.
  bool find(const ResourceId &type, const ResourceId &name, std::uint16_t language, MemoryView &out) const;
  // The resource in language 0, else 1033, else the lowest language it has.
  bool find(const ResourceId &type, const ResourceId &name, MemoryView &out) const;

  const std::vector<VersionTranslation> &versionInfo() const { return version_; }

  struct Entry {
    ResourceId type;
    ResourceId name;
    std::uint16_t language;
    MemoryView data;
  };
  const std::vector<Entry> &entries() const { return entries_; }

private:
  std::shared_ptr<FileMapping> mapping_;
  std::vector<VersionTranslation> version_;
  std::vector<Entry> entries_;
};

using ModuleHandle = std::shared_ptr<const ResourceModule>;

// The process-wide resource instance of the window framework (where menus,
// dialogs, icons and string tables come from); replaced atomically.
ModuleHandle resourceInstance();
void setResourceInstance(ModuleHandle module);

// One resource for writeResourceLibrary.
struct ResourceSource {
  ResourceId type;
  ResourceId name;
  std::uint16_t language;
  std::string data;
};

// The bytes of a library file holding the version block and the resources;
// std::invalid_argument for an empty text id or a (type, name, language)
// given twice, std::length_error past 4 GiB.
std::string writeResourceLibrary(const std::vector<VersionTranslation> &version,
                                 const std::vector<ResourceSource> &resources);

} // namespace manager

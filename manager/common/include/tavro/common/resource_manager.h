// The manager's resource libraries: the process-wide registry of accepted
// library files by brand and language, and the per-profile resource manager
// that loads a brand's library in the interface language (with the brand's
// language-neutral library as fallback) and translates phrases through its
// "TranslationDictionary".
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "tavro/common/resource_library.h"
#include "tavro/common/translation_dictionary.h"
#include "tavro/common/version.h"

namespace manager {

class Path;

class ResourceException : public std::exception {
public:
  explicit ResourceException(const char *text) : text_(text) {}
  const char *what() const noexcept override { return text_; }

private:
  const char *text_; // "Resource not found." or "Resource is empty."
};

class IResourceManager {
public:
  virtual ~IResourceManager() = default;
  // The brand given to the last setLanguage.
  virtual std::u16string getName() const = 0;
  // The effective interface language.
  virtual std::uint16_t getLanguage() const = 0;
  // The brand's language-neutral library and the chosen one (null for none).
  virtual ModuleHandle getNeutralModule() const = 0;
  virtual ModuleHandle getLibraryModule() const = 0;
  // The resource's bytes, valid while the module stays loaded;
  // ResourceException "Resource not found." or "Resource is empty.".
  virtual MemoryView loadResource(const ResourceId &type, const ResourceId &name) const = 0;
  virtual TranslationDictionary &getDictionary() = 0;
  // The phrase in the effective language (the phrase name when missing).
  virtual std::u16string translate(const std::u16string &phrase) const = 0;
};

// One accepted library file.
struct ResourceLibrary {
  std::u16string path;
  std::uint16_t language = 0;
  Version version;
  std::u16string brand;
};

class ResourceManager : public IResourceManager {
public:
  ResourceManager() = default;

  // Registers every acceptable library file of the folder (and, when
  // recursive, of its sub-folders); symbolic links are not followed. Returns
  // the number of files accepted.
  static std::size_t scanFolder(const Path &folder, bool recursive);
  // Tests one file and registers it; false when it is not an acceptable
  // library. A library already registered for its brand and language is
  // replaced only by a greater version.
  static bool registerLibrary(const Path &file);

  // Chooses and loads the brand's libraries (the "Tavro" brand when it has
  // none): the language's library, else the 1033 one, else the neutral one,
  // and makes the chosen library the process's resource instance.
  void setLanguage(std::uint16_t language, const std::u16string &brand);

  std::u16string getName() const override { return name_; }
  std::uint16_t getLanguage() const override { return language_; }
  ModuleHandle getNeutralModule() const override { return neutral_; }
  ModuleHandle getLibraryModule() const override { return library_; }
  MemoryView loadResource(const ResourceId &type, const ResourceId &name) const override;
  TranslationDictionary &getDictionary() override { return dictionary_; }
  std::u16string translate(const std::u16string &phrase) const override;

private:
  std::u16string name_;
  std::uint16_t language_ = 0;
  ModuleHandle neutral_;
  ModuleHandle library_;
  TranslationDictionary dictionary_;
};

// The phrase's translation with, when lineBreaks is set, every backslash
// followed by n turned into a line feed.
std::u16string translateText(const IResourceManager &resources, const std::u16string &phrase,
                             bool lineBreaks);

// The resource a page names by a "res:NAME.TYPE" or "tr:KEY" URL (prefixes
// in any case). "res:": the name up to the last dot and the type after it
// ("HTML", the page type, when there is no dot); both must be non-empty.
// "tr:": the key (even an empty one) as the name and the type
// "TRANSLATION". False when the URL is neither.
bool parseResourceUrl(std::u16string_view url, std::u16string &name, std::u16string &type);

} // namespace manager

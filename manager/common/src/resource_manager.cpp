// The library registry, its folder scan and the per-profile resource manager.
#include "tavro/common/resource_manager.h"

#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "resource_registry.h"
#include "tavro/common/path.h"
#include "tavro/common/text.h"

namespace manager {
namespace {

// A library is registered only when its single translation uses this code page.
constexpr std::uint16_t kUnicodeCodePage = 1200;
constexpr std::uint16_t kEnglishUs = 1033;
const std::u16string kDefaultBrand = u"Tavro";

// Holds at most one library per brand and language, the highest version among those registered.
// All access goes through lock.
struct Registry {
  std::mutex lock;
  // brand -> language -> library
  std::map<std::u16string, std::map<std::uint16_t, std::shared_ptr<const ResourceLibrary>>> brands;
};

Registry &registry() {
  static Registry r;
  return r;
}

// Exactly three characters must follow the last dot, in any case: "a.DLL" matches, "a.dll2" does
// not.
bool hasDllExtension(const std::u16string &path) {
  std::size_t dot = path.rfind(u'.');
  return dot != std::u16string::npos && path.size() - dot - 1 == 3 &&
         equalsIgnoringAsciiCase(std::u16string_view(path).substr(dot + 1), u"dll");
}

// The digit groups of a version text joined by "." ("1, 2, 0, 7" gives
// "1.2.0.7").
std::u16string digitGroups(const std::u16string &text) {
  std::u16string out;
  bool inGroup = false;
  for (char16_t c : text) {
    bool digit = c >= u'0' && c <= u'9';
    if (digit && !inGroup && !out.empty())
      out += u'.';
    if (digit)
      out += c;
    inGroup = digit;
  }
  return out;
}

// An empty or default name, in any case, gives the default brand. The one other recognised brand
// has its case normalised, and any other text is the brand as written.
std::u16string brandOf(const std::u16string &specialBuild) {
  if (specialBuild.empty() || equalsIgnoringAsciiCase(specialBuild, kDefaultBrand))
    return kDefaultBrand;
  if (equalsIgnoringAsciiCase(specialBuild, u"Vocalterra"))
    return u"Vocalterra";
  return specialBuild;
}

// Each call opens and maps the file again, and a null library gives a null handle.
ModuleHandle loadLibrary(const std::shared_ptr<const ResourceLibrary> &library) {
  return library ? ResourceModule::load(Path(library->path)) : nullptr;
}

// Tries the exact language first, then the module's own fallback order.
bool findIn(const ModuleHandle &module, const ResourceId &type, const ResourceId &name,
            std::uint16_t language, MemoryView &out) {
  return module && (module->find(type, name, language, out) || module->find(type, name, out));
}

} // namespace

void clearLibraryRegistry() {
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.brands.clear();
}

// Returns true for any valid library, even one that does not replace the library already
// registered.
bool ResourceManager::registerLibrary(const Path &file) {
  if (!file.isFile() || !hasDllExtension(file.toString()))
    return false;
  ModuleHandle module = ResourceModule::load(file);
  if (!module || module->versionInfo().size() != 1)
    return false;
  const VersionTranslation &t = module->versionInfo().front();
  std::u16string internalName, productName, productVersion, specialBuild;
  if (t.codePage != kUnicodeCodePage || !t.find(u"InternalName", internalName) ||
      !t.find(u"ProductName", productName) || !t.find(u"ProductVersion", productVersion))
    return false;
  if (internalName != u"TavroCenterResources" || productName != u"TAVRO Pilothub Resources")
    return false;
  auto library = std::make_shared<ResourceLibrary>();
  try {
    library->version.parse(digitGroups(productVersion));
  } catch (const FormatException &) {
    return false;
  }
  // SpecialBuild is optional; left empty, it gives the default brand.
  t.find(u"SpecialBuild", specialBuild);
  library->path = file.toString();
  library->language = t.language;
  library->brand = brandOf(specialBuild);

  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto &slot = r.brands[library->brand][library->language];
  // On equal versions the first one registered is kept.
  if (!slot || library->version > slot->version)
    slot = std::move(library);
  return true;
}

// A directory path's text ends in a separator, so native + name is the child's native path. The
// count covers libraries registered here and, when recursive, in subfolders.
std::size_t ResourceManager::scanFolder(const Path &folder, bool recursive) {
  std::string native;
  std::uint32_t error = 0;
  if (!folder.isDirectory() || !folder.toNative(native, error))
    return 0;
  DIR *dir = ::opendir(native.c_str());
  if (dir == nullptr)
    return 0;
  std::size_t count = 0;
  while (const dirent *entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    // Links are passed over: the scan stays inside the folder it was given.
    struct stat st {};
    if (::lstat((native + name).c_str(), &st) != 0 || S_ISLNK(st.st_mode))
      continue;
    // A name the manager's paths cannot hold (not UTF-8) is passed over.
    std::u16string wideName;
    if (!Path::nameFromNative(name, wideName))
      continue;
    if (S_ISDIR(st.st_mode)) {
      // The trailing separator makes the child a directory path.
      if (recursive)
        count += scanFolder(folder.combine(wideName + u"\\"), true);
    } else if (S_ISREG(st.st_mode) && registerLibrary(folder.combine(wideName))) {
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

// The brand falls back to the default brand, and the language falls back to kEnglishUs, then to
// the neutral library with language 0. The neutral library is always loaded, and is shared when it
// is the one chosen. name_ keeps the brand asked for, even after a fallback.
void ResourceManager::setLanguage(std::uint16_t language, const std::u16string &brand) {
  std::shared_ptr<const ResourceLibrary> neutral, chosen;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto b = r.brands.find(brand);
    if (b == r.brands.end())
      b = r.brands.find(kDefaultBrand);
    if (b != r.brands.end()) {
      const auto &libraries = b->second;
      auto find = [&](std::uint16_t l) {
        auto it = libraries.find(l);
        return it == libraries.end() ? nullptr : it->second;
      };
      neutral = find(0);
      chosen = find(language);
      if (!chosen) {
        language = kEnglishUs;
        chosen = find(language);
      }
    }
  }
  if (!chosen) {
    language = 0;
    chosen = neutral;
  }
  neutral_ = loadLibrary(neutral);
  library_ = chosen == neutral ? neutral_ : loadLibrary(chosen);
  // Publishes the chosen module as the process-wide handle returned by resourceInstance.
  setResourceInstance(library_);
  name_ = brand;
  language_ = language;
}

// Looks in the chosen library first, then the neutral one. A resource found but with zero bytes
// counts as an error as well.
MemoryView ResourceManager::loadResource(const ResourceId &type, const ResourceId &name) const {
  MemoryView view;
  if (!findIn(library_, type, name, language_, view) && !findIn(neutral_, type, name, language_, view))
    throw ResourceException("Resource not found.");
  if (view.size() == 0)
    throw ResourceException("Resource is empty.");
  return view;
}

std::u16string ResourceManager::translate(const std::u16string &phrase) const {
  return dictionary_.translation(phrase, language_);
}

std::u16string translateText(const IResourceManager &resources, const std::u16string &phrase,
                             bool lineBreaks) {
  std::u16string text = resources.translate(phrase);
  // Replaces the two characters backslash and n with a real line break.
  return lineBreaks ? replaceAll(text, u"\\n", u"\n") : text;
}

// "tr:" in any case takes the whole rest as the name, even an empty one. "res:page.css" splits at
// the last dot into page and css, "res:index" becomes an HTML type, and "res:a." fails because its
// type is empty.
bool parseResourceUrl(std::u16string_view url, std::u16string &name, std::u16string &type) {
  auto startsWith = [url](std::u16string_view prefix) {
    return url.size() >= prefix.size() && equalsIgnoringAsciiCase(url.substr(0, prefix.size()), prefix);
  };
  if (startsWith(u"tr:")) {
    name = url.substr(3);
    type = u"TRANSLATION";
    return true;
  }
  if (!startsWith(u"res:"))
    return false;
  std::u16string_view rest = url.substr(4);
  std::size_t dot = rest.rfind(u'.');
  if (dot == std::u16string_view::npos) {
    name = rest;
    type = u"HTML";
  } else {
    name = rest.substr(0, dot);
    type = rest.substr(dot + 1);
  }
  return !name.empty() && !type.empty();
}

} // namespace manager

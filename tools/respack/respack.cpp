// The manifest reader and the dictionary check of the resource packer.
#include "respack.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tavro/common/locale_table.h"
#include "tavro/common/resource_library.h"
#include "tavro/common/text.h"
#include "tavro/common/translation_dictionary.h"
#include "tavro/common/ui_templates.h"
#include "tavro/common/xml_object.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

namespace respack {
namespace {

using manager::ResourceId;

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened throws an Error
// naming its path.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Error(path + ": cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Strict conversion: any text that is not valid UTF-8 throws an Error at `where`, the file and
// line.
std::u16string wide(const std::string &utf8, const std::string &where) {
  std::u16string out;
  if (!platform::utf8_to_utf16_strict(utf8, out))
    throw Error(where + ": not UTF-8");
  return out;
}

// The value is printed with at least four zero-padded hex digits; 9 gives "0x0009".
std::string hex(unsigned value) {
  char buf[16];
  platform::c_snprintf(buf, sizeof buf, "0x%04x", value);
  return buf;
}

// A non-number, a negative or anything above 65535 throws an Error quoting the text.
std::uint16_t number16(const std::string &text, const std::string &where) {
  std::int64_t v = 0;
  if (!platform::parse_int64(text, v) || v < 0 || v > 0xFFFF)
    throw Error(where + ": \"" + text + "\" is not a number from 0 to 65535");
  return static_cast<std::uint16_t>(v);
}

// "#N" is a number id from 0 to 0xFFFFFFFF. Any other text, "#" alone included because of the size
// check, is a name: "#4" is number 4, and "HTML" is a name.
ResourceId resourceId(const std::string &text, const std::string &where) {
  if (text.size() > 1 && text[0] == '#') {
    std::int64_t v = 0;
    if (!platform::parse_int64(text.substr(1), v) || v < 0 || v > 0xFFFFFFFFLL)
      throw Error(where + ": \"" + text + "\" is not a resource number");
    return ResourceId(static_cast<std::uint32_t>(v));
  }
  return ResourceId(wide(text, where));
}

// The next blank-separated word of the line, removed from it.
std::string word(std::string &rest) {
  // The rest keeps the blank that ended the word, which the next call skips. An empty or all-blank
  // rest yields "", which callers check for.
  std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string::npos) {
    rest.clear();
    return {};
  }
  std::size_t end = rest.find_first_of(" \t", start);
  std::string w = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
  rest = end == std::string::npos ? std::string() : rest.substr(end);
  return w;
}

std::string trimmed(const std::string &s) {
  // Stripping "\r" as well lets lines ending in CR LF read like LF lines.
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos)
    return {};
  std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

} // namespace

std::set<std::u16string> readKeyList(const std::string &path) {
  std::istringstream in(readFile(path));
  std::set<std::u16string> keys;
  std::string line;
  // Line numbers count every line, blanks and comments included, so reported places match the
  // file. Duplicate keys collapse in the set.
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    line = trimmed(line);
    if (line.empty() || line[0] == '#')
      continue;
    keys.insert(wide(line, path + ":" + std::to_string(n)));
  }
  return keys;
}

void checkDictionary(const std::string &path, const std::string &bytes,
                     const std::set<std::u16string> &required) {
  std::shared_ptr<manager::XmlParseResult> result;
  manager::XmlObjectPtr root = manager::parseXmlObject(manager::MemoryView::fromString(bytes), &result);
  // On a parse failure, `result` gives the row and column, reported as path:row:column.
  if (!root)
    throw Error(path + ":" + std::to_string(result->row) + ":" + std::to_string(result->column) + ": " +
                platform::utf16_to_utf8(result->message));
  manager::LocaleTable locales;
  manager::TranslationDictionary dictionary;
  // Load faults become Errors naming the file. The more specific XmlObjectException is caught
  // first so that its detail text is kept.
  try {
    dictionary.load(root);
  } catch (const manager::XmlObjectException &e) {
    throw Error(path + ": " + e.what() + " (" + platform::utf16_to_utf8(e.detail()) + ")");
  } catch (const std::exception &e) {
    throw Error(path + ": " + e.what());
  }
  // Each language is checked against the union of the required keys and every phrase any language
  // holds. If language 1 holds only "a" and language 2 only "b", each is reported lacking the
  // other.
  std::set<std::u16string> all = required;
  for (const auto &entry : dictionary.phrases())
    all.insert(entry.first);
  std::vector<std::uint16_t> languages = dictionary.languages();
  // A dictionary with no language fails only when some key is required or present; with nothing at
  // all, it passes.
  if (languages.empty() && !all.empty())
    throw Error(path + ": holds no translation");
  // Gaps are gathered across every language, so one Error lists them all, one language per line,
  // with keys in set order.
  std::string faults;
  for (std::uint16_t language : languages) {
    std::string missing;
    std::u16string text;
    for (const std::u16string &key : all)
      if (!dictionary.tryTranslate(key, language, text))
        missing += (missing.empty() ? "" : ", ") + platform::utf16_to_utf8(key);
    if (!missing.empty())
      faults += "\n  language " + hex(language) + " lacks " + missing;
  }
  if (!faults.empty())
    throw Error(path + ": phrases missing in a language:" + faults);
}

// Resources are collected before the library's language is known, because a later "language" line
// still applies to every resource given without its own language. Files are found relative to the
// manifest's folder.
std::string packManifest(const std::string &manifestPath, const std::set<std::u16string> &required) {
  std::filesystem::path base = std::filesystem::path(manifestPath).parent_path();
  std::istringstream in(readFile(manifestPath));
  manager::VersionTranslation version;
  version.codePage = 1200;
  struct Pending {
    ResourceId type;
    ResourceId name;
    bool hasLanguage;
    std::uint16_t language;
    std::string data;
  };
  std::vector<Pending> pending;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::string where = manifestPath + ":" + std::to_string(n);
    std::string rest = trimmed(line);
    if (rest.empty() || rest[0] == '#')
      continue;
    std::string keyword = word(rest);
    if (keyword == "language") {
      version.language = number16(word(rest), where);
    } else if (keyword == "codepage") {
      version.codePage = number16(word(rest), where);
    } else if (keyword == "value") {
      std::string key = word(rest);
      std::string text = trimmed(rest);
      if (key.empty())
        throw Error(where + ": value without a key");
      version.values.emplace_back(wide(key, where), wide(text, where));
    } else if (keyword == "resource" || keyword == "dictionary") {
      bool dictionary = keyword == "dictionary";
      // A dictionary line is a resource of type "XML" named "TranslationDictionary" that takes
      // only a FILE.
      std::string type = dictionary ? "XML" : word(rest);
      std::string name = dictionary ? "TranslationDictionary" : word(rest);
      std::string file = word(rest);
      std::string language = word(rest);
      // A FILE is required and nothing may follow LANGUAGE; for a dictionary, any second word is
      // an error.
      if (file.empty() || !trimmed(rest).empty() || (dictionary && !language.empty()))
        throw Error(where + ": expected " +
                    (dictionary ? std::string("dictionary FILE")
                                : std::string("resource TYPE NAME FILE [LANGUAGE]")));
      std::string path = (base / file).string();
      std::string data = readFile(path);
      ResourceId typeId = resourceId(type, where);
      // Menus and dialogs are packed compiled from their source text; a dictionary is checked and
      // then packed unchanged, like any other type.
      if (dictionary)
        checkDictionary(path, data, required);
      else if (typeId == ResourceId(manager::kMenuResourceType))
        data = compileMenu(path, data);
      else if (typeId == ResourceId(manager::kDialogResourceType))
        data = compileDialog(path, data);
      // hasLanguage false leaves the language to be filled from the version block once all lines
      // are read.
      pending.push_back({std::move(typeId), resourceId(name, where), !language.empty(),
                         language.empty() ? std::uint16_t{0} : number16(language, where), std::move(data)});
    } else {
      throw Error(where + ": unknown line \"" + keyword + "\"");
    }
  }
  std::vector<manager::ResourceSource> resources;
  for (Pending &p : pending)
    resources.push_back({p.type, p.name, p.hasLanguage ? p.language : version.language, std::move(p.data)});
  // A fault in writing the library is reported against the manifest's path.
  try {
    return manager::writeResourceLibrary({version}, resources);
  } catch (const std::exception &e) {
    throw Error(manifestPath + ": " + e.what());
  }
}

} // namespace respack

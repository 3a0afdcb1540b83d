// The manifest reader and the dictionary check of the resource packer.
#include "tavro/respack/respack.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "tavro/common/locale_table.h"
#include "tavro/common/resource_library.h"
#include "tavro/common/resource_manager.h"
#include "tavro/common/text.h"
#include "tavro/common/translation_dictionary.h"
#include "tavro/common/ui_templates.h"
#include "tavro/common/xml_object.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

namespace respack {
namespace {

using manager::ResourceId;

// Reads the whole file in binary mode, so the bytes are packed unchanged (CRLF included). A file
// that cannot be opened throws an Error naming the path.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Error(path + ": cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Converts strictly, so malformed UTF-8 throws rather than being replaced. `where` is the
// "file:line" prefix of the message.
std::u16string wide(const std::string &utf8, const std::string &where) {
  std::u16string out;
  if (!platform::utf8_to_utf16_strict(utf8, out))
    throw Error(where + ": not UTF-8");
  return out;
}

// Formats with at least four hex digits, e.g. 1031 becomes "0x0407". The 16-byte buffer holds "0x"
// plus eight digits for any 32-bit value.
std::string hex(unsigned value) {
  char buf[16];
  platform::c_snprintf(buf, sizeof buf, "0x%04x", value);
  return buf;
}

// Accepts only 0 to 65535 inclusive. For example, "language 70000" fails with this message.
std::uint16_t number16(const std::string &text, const std::string &where) {
  std::int64_t v = 0;
  if (!platform::parse_int64(text, v) || v < 0 || v > 0xFFFF)
    throw Error(where + ": \"" + text + "\" is not a number from 0 to 65535");
  return static_cast<std::uint16_t>(v);
}

// "#" followed by digits is a numeric id from 0 to 0xFFFFFFFF, e.g. "#23" is id 23. "#x" throws. A
// lone "#" (size 1) and every other text become a string name.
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

// Also strips '\r', so files with CRLF line ends parse like LF ones. An all-blank line becomes
// empty.
std::string trimmed(const std::string &s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos)
    return {};
  std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

} // namespace

// Each trimmed line that is neither empty nor starting with '#' is one key, and duplicates
// collapse in the set. For example, "# required\nA\n\nB\n" yields {A, B}. A line that is not UTF-8
// is reported with its 1-based line number.
std::set<std::u16string> readKeyList(const std::string &path) {
  std::istringstream in(readFile(path));
  std::set<std::u16string> keys;
  std::string line;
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

// Parses the dictionary XML and loads it, rewrapping any failure with the path. It then requires
// every language the dictionary has to translate every phrase in the union of the required keys
// and the dictionary's own phrase names. All languages are checked before one Error lists the
// faults.
void checkDictionary(const std::string &path, const std::string &bytes,
                     const std::set<std::u16string> &required) {
  // The parser fills `result` on failure; it is read only when `root` is null, to report row and
  // column.
  std::shared_ptr<manager::XmlParseResult> result;
  manager::XmlObjectPtr root = manager::parseXmlObject(manager::MemoryView::fromString(bytes), &result);
  if (!root)
    throw Error(path + ":" + std::to_string(result->row) + ":" + std::to_string(result->column) + ": " +
                platform::utf16_to_utf8(result->message));
  manager::LocaleTable locales;
  manager::TranslationDictionary dictionary;
  try {
    dictionary.load(root);
  } catch (const manager::XmlObjectException &e) {
    throw Error(path + ": " + e.what() + " (" + platform::utf16_to_utf8(e.detail()) + ")");
  } catch (const std::exception &e) {
    throw Error(path + ": " + e.what());
  }
  // With the union, a phrase that one language has and another lacks is reported. A required key
  // absent from the whole dictionary is reported for every language.
  std::set<std::u16string> all = required;
  for (const auto &entry : dictionary.phrases())
    all.insert(entry.first);
  std::vector<std::uint16_t> languages = dictionary.languages();
  // A dictionary with no languages fails only if some phrase or required key exists. With no keys
  // at all it passes.
  if (languages.empty() && !all.empty())
    throw Error(path + ": holds no translation");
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

namespace {

// Manifests may include each other this deep.
constexpr int kMaxIncludeDepth = 8;

// One resource line waiting to be written. `data` is already compiled for menus and dialogs.
// `language` counts only when `hasLanguage` is set. `path` is the located file, kept so that page
// faults can name it.
struct Pending {
  ResourceId type;
  ResourceId name;
  bool hasLanguage;
  std::uint16_t language;
  std::string data;
  std::string path;
};

// State shared by a manifest and all its includes. Later `language` and `codepage` lines override
// earlier ones, including those in included files. `required` points at the caller's set, which
// must outlive packing. `dictionaryBytes` holds the last dictionary read.
struct Packing {
  std::vector<std::string> searchFolders;
  const std::set<std::u16string> *required = nullptr;
  manager::VersionTranslation version;
  std::vector<Pending> pending;
  std::string dictionaryBytes;
};

// A file a manifest names: beside the manifest, else in the first search
// folder that has it (where the build writes what it draws).
std::string locate(const std::filesystem::path &base, const std::string &file, const Packing &packing) {
  // If `file` is absolute, `base / file` is `file` itself, so it is used as given without
  // searching.
  std::filesystem::path beside = base / file;
  std::error_code ignored;
  if (std::filesystem::path(file).is_absolute() || std::filesystem::exists(beside, ignored))
    return beside.string();
  for (const std::string &folder : packing.searchFolders) {
    std::filesystem::path found = std::filesystem::path(folder) / file;
    if (std::filesystem::exists(found, ignored))
      return found.string();
  }
  // When no folder has the file, the path beside the manifest is returned so that the later read
  // fails naming it.
  return beside.string();
}

// Reads a manifest line by line. Included manifests are read in place, at the point of their
// include line, so their lines interleave with the includer's. Each manifest resolves its files
// against its own folder. Depth 0 is the top manifest.
void readManifest(const std::string &manifestPath, Packing &packing, int depth) {
  std::filesystem::path base = std::filesystem::path(manifestPath).parent_path();
  std::istringstream in(readFile(manifestPath));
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
      packing.version.language = number16(word(rest), where);
    } else if (keyword == "codepage") {
      packing.version.codePage = number16(word(rest), where);
    } else if (keyword == "value") {
      std::string key = word(rest);
      // The value is the rest of the line trimmed, spaces kept. For example, "value ProductName
      // TAVRO Pilothub Resources" gives key ProductName and value "TAVRO Pilothub Resources". An
      // empty value is allowed.
      std::string text = trimmed(rest);
      if (key.empty())
        throw Error(where + ": value without a key");
      packing.version.values.emplace_back(wide(key, where), wide(text, where));
    } else if (keyword == "include") {
      std::string file = word(rest);
      if (file.empty() || !trimmed(rest).empty())
        throw Error(where + ": expected include FILE");
      // This limit also stops a manifest that includes itself, directly or through others, instead
      // of recursing without end.
      if (depth >= kMaxIncludeDepth)
        throw Error(where + ": includes nest deeper than " + std::to_string(kMaxIncludeDepth));
      readManifest(locate(base, file, packing), packing, depth + 1);
    } else if (keyword == "resource" || keyword == "dictionary") {
      // "dictionary FILE" is short for "resource XML TranslationDictionary FILE" and takes no
      // language word.
      bool dictionary = keyword == "dictionary";
      std::string type = dictionary ? "XML" : word(rest);
      std::string name = dictionary ? "TranslationDictionary" : word(rest);
      std::string file = word(rest);
      std::string language = word(rest);
      // An empty `file` catches too few words, and leftover text catches too many.
      if (file.empty() || !trimmed(rest).empty() || (dictionary && !language.empty()))
        throw Error(where + ": expected " +
                    (dictionary ? std::string("dictionary FILE")
                                : std::string("resource TYPE NAME FILE [LANGUAGE]")));
      std::string path = locate(base, file, packing);
      std::string data = readFile(path);
      // The file is read, and a menu or dialog compiled, before the name is parsed at the push, so
      // a missing file is reported before a bad name.
      ResourceId typeId = resourceId(type, where);
      if (dictionary) {
        // The dictionary is checked as soon as its line is read, so a dictionary fault stops
        // packing before later lines are read.
        checkDictionary(path, data, *packing.required);
        packing.dictionaryBytes = data;
      } else if (typeId == ResourceId(manager::kMenuResourceType)) {
        data = compileMenu(path, data);
      } else if (typeId == ResourceId(manager::kDialogResourceType)) {
        data = compileDialog(path, data);
      }
      // Without a language word the resource takes the version language when the library is
      // written. An explicit "0" is kept as language 0.
      packing.pending.push_back({std::move(typeId), resourceId(name, where), !language.empty(),
                                 language.empty() ? std::uint16_t{0} : number16(language, where),
                                 std::move(data), path});
    } else {
      throw Error(where + ": unknown line \"" + keyword + "\"");
    }
  }
}

// A page or style sheet is numeric type 23 or a type named HTML or CSS.
bool isPageOrStyle(const ResourceId &type) {
  return type == ResourceId(23u) || type == ResourceId(u"HTML") || type == ResourceId(u"CSS");
}

// The phrases of a dictionary document already checked.
std::set<std::u16string> dictionaryPhrases(const std::string &bytes) {
  std::set<std::u16string> out;
  if (bytes.empty())
    return out;
  manager::LocaleTable locales; // the dictionary names its languages by locale
  manager::TranslationDictionary dictionary;
  dictionary.load(manager::parseXmlObject(manager::MemoryView::fromString(bytes), nullptr));
  for (const auto &entry : dictionary.phrases())
    out.insert(entry.first);
  return out;
}

} // namespace

// Scans for URLs starting with "res:" or "tr:" in any ASCII case. A URL counts only at the start
// of the text or after a delimiter or '='. For example, "href=res:A" and "\"tr:B\"" count, but
// "address:tr:C" does not. A URL runs up to the next delimiter, and text inside HTML and CSS
// comments is skipped.
std::vector<std::string> findPageUrls(std::string_view text) {
  std::vector<std::string> urls;
  auto isEnd = [](char c) {
    return c == '"' || c == '\'' || c == '(' || c == ')' || c == '<' || c == '>' || c == ' ' || c == '\t' ||
           c == '\r' || c == '\n' || c == ';' || c == ',';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Comments name nothing the page loads.
    for (bool skipped = true; skipped && i < text.size();) {
      skipped = false;
      for (auto [open, close] :
           {std::pair<std::string_view, std::string_view>("<!--", "-->"), {"/*", "*/"}}) {
        if (text.substr(i, open.size()) != open)
          continue;
        std::size_t end = text.find(close, i + open.size());
        // An unclosed comment hides the rest of the text.
        i = end == std::string_view::npos ? text.size() : end + close.size();
        skipped = true;
        break;
      }
    }
    if (i >= text.size())
      break;
    if (i > 0 && !isEnd(text[i - 1]) && text[i - 1] != '=')
      continue;
    std::size_t prefix = 0;
    for (std::string_view p : {std::string_view("res:"), std::string_view("tr:")})
      if (platform::starts_with_ascii_nocase(text.substr(i), p))
        prefix = p.size();
    if (prefix == 0)
      continue;
    std::size_t end = i + prefix;
    while (end < text.size() && !isEnd(text[end]))
      ++end;
    urls.emplace_back(text.substr(i, end - i));
    // The loop's `++i` then steps past the delimiter that ended the URL.
    i = end;
  }
  return urls;
}

// Every URL found is checked: "TRANSLATION" types against the phrase set, all others as a resource
// type and name. Faults from the whole page are gathered into one Error naming the page's path.
void checkPageReferences(const std::string &path, std::string_view text,
                         const std::function<bool(const ResourceId &, const ResourceId &)> &hasResource,
                         const std::function<bool(const std::u16string &)> &hasPhrase) {
  std::string faults;
  for (const std::string &url : findPageUrls(text)) {
    std::u16string name, type;
    std::u16string wideUrl = wide(url, path);
    if (!manager::parseResourceUrl(wideUrl, name, type)) {
      faults += "\n  " + url + " names no resource";
      continue;
    }
    if (type == u"TRANSLATION") {
      if (!hasPhrase(name))
        faults += "\n  " + url + ": the library's dictionary lacks the phrase";
      continue;
    }
    // HTML maps to numeric type 23, so a page packed as "#23" is found by a URL whose type is
    // HTML.
    ResourceId resourceType = type == u"HTML" ? ResourceId(23u) : ResourceId(type);
    if (!hasResource(resourceType, ResourceId(name)))
      faults += "\n  " + url + ": the library lacks the resource";
  }
  if (!faults.empty())
    throw Error(path + ": names what its library lacks:" + faults);
}

// Packing runs in three stages. First the manifest and its includes are read, which also checks
// the dictionary and compiles templates. Then every page and style sheet is checked against the
// full pending list. Last the library is written. Because pages are checked after all lines are
// read, a page may name resources listed after it.
std::string packManifest(const std::string &manifestPath, const std::set<std::u16string> &required,
                         const std::vector<std::string> &searchFolders) {
  Packing packing;
  packing.searchFolders = searchFolders;
  packing.required = &required;
  // The code page is 1200 unless a `codepage` line sets another.
  packing.version.codePage = 1200;
  readManifest(manifestPath, packing, 0);

  // A linear search comparing with `ResourceId`'s ==. The tests find names that differ only in
  // ASCII case.
  auto hasResource = [&packing](const ResourceId &type, const ResourceId &name) {
    for (const Pending &p : packing.pending)
      if (p.type == type && p.name == name)
        return true;
    return false;
  };
  // Phrases come from the last dictionary line read, the same bytes `checkDictionary` passed.
  std::set<std::u16string> phrases = dictionaryPhrases(packing.dictionaryBytes);
  auto hasPhrase = [&phrases](const std::u16string &key) { return phrases.count(key) != 0; };
  for (const Pending &p : packing.pending)
    if (isPageOrStyle(p.type))
      checkPageReferences(p.path, p.data, hasResource, hasPhrase);

  std::vector<manager::ResourceSource> resources;
  for (Pending &p : packing.pending)
    resources.push_back(
        {p.type, p.name, p.hasLanguage ? p.language : packing.version.language, std::move(p.data)});
  try {
    // Faults from the library writer, such as a resource given twice, get the manifest path as
    // prefix.
    return manager::writeResourceLibrary({packing.version}, resources);
  } catch (const std::exception &e) {
    throw Error(manifestPath + ": " + e.what());
  }
}

} // namespace respack

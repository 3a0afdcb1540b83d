// Resource libraries: the file checks, the registry's choice of library, the
// resource manager's lookups, and the libraries the build writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "resource_registry.h"
#include "tavro/common/locale_table.h"
#include "tavro/common/path.h"
#include "tavro/common/resource_manager.h"
#include "tavro/common/text.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/files.h"

using namespace manager;

namespace {

// Describes one generated library: its single version translation and a marker resource whose text
// tells a test which library was chosen. The default values make a library that registerLibrary
// accepts.
struct LibraryLayout {
  std::uint16_t language = 1033;
  std::uint16_t codePage = 1200;
  const char16_t *version = u"1.0.0.0";
  // Null means no SpecialBuild value is written at all. BrandsAndLanguageChoice shows that such a
  // library is filed under Tavro.
  const char16_t *specialBuild = nullptr; // null: no value
  const char16_t *internalName = u"TavroCenterResources";
  bool secondTranslation = false;
  std::string marker = "marker"; // the "TEST" resource "Marker"
};

// The translation always carries InternalName, ProductName and ProductVersion, and SpecialBuild
// only when it is set. secondTranslation adds a 1031/1200 pair with the same values. The marker
// resource is appended to extra under the layout's language.
std::string libraryBytes(const LibraryLayout &s, std::vector<ResourceSource> extra = {}) {
  VersionTranslation t{s.language, s.codePage, {}};
  t.values = {{u"InternalName", s.internalName},
              {u"ProductName", u"TAVRO Pilothub Resources"},
              {u"ProductVersion", s.version}};
  if (s.specialBuild != nullptr)
    t.values.emplace_back(u"SpecialBuild", s.specialBuild);
  std::vector<VersionTranslation> version{t};
  if (s.secondTranslation)
    version.push_back({1031, 1200, t.values});
  extra.push_back({u"TEST", u"Marker", s.language, s.marker});
  return writeResourceLibrary(version, extra);
}

// Builds the string from the view's size, so empty and embedded zero bytes come through unchanged.
std::string asText(MemoryView v) { return std::string(reinterpret_cast<const char *>(v.data()), v.size()); }

class Resources : public testing::Test {
protected:
  // registerLibrary is static, so registrations outlive each ResourceManager. Clearing the
  // registry on both sides keeps one test's libraries out of the next.
  void SetUp() override { clearLibraryRegistry(); }
  void TearDown() override { clearLibraryRegistry(); }

  Path path(const std::string &name) const { return Path::fromNative(tmp_.file(name)); }
  // The trailing separator makes the path name a folder, as scanFolder expects.
  Path folder() const { return Path::fromNative(tmp_.path().string() + "/"); }
  Path write(const std::string &name, const std::string &bytes) {
    // Parent folders are created first, so names such as "sub/deeper/three.dll" can be written.
    std::filesystem::create_directories(std::filesystem::path(tmp_.file(name)).parent_path());
    testsupport::write_file(tmp_.file(name), bytes);
    return path(name);
  }
  // The marker of the library the manager chose for (language, brand).
  std::string chosen(std::uint16_t language, const std::u16string &brand) {
    // A fresh manager is made on each call, so the answer depends only on what is registered at
    // that moment.
    ResourceManager m;
    m.setLanguage(language, brand);
    if (!m.getLibraryModule())
      return "none";
    return asText(m.loadResource(u"TEST", u"Marker"));
  }
  testsupport::TempDir tmp_;
};

TEST_F(Resources, AcceptanceOfLibraryFiles) {
  struct Case {
    const char *file;
    LibraryLayout layout;
    bool accepted;
    const char *why;
  } cases[] = {
      {"a.dll", {}, true, "a plain library"},
      {"b.DLL", {}, true, "the extension ignores case"},
      {"c.dll.bak", {}, false, "not ending in .dll"},
      {"d.dl", {}, false, "two letters"},
      {"e.dll", {.codePage = 1252}, false, "code page other than 1200"},
      {"f.dll", {.secondTranslation = true}, false, "two translation pairs"},
      {"g.dll", {.internalName = u"Other"}, false, "another InternalName"},
      {"h.dll", {.version = u"1, 2, 0, 7"}, true, "digit groups make the version"},
      {"i.dll", {.version = u"release"}, false, "no digit at all"},
      {"j.dll", {.version = u"1.2.3.4.5"}, false, "five groups"},
      {"k.dll", {.version = u"99999999999"}, false, "a group out of range"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ResourceManager::registerLibrary(write(c.file, libraryBytes(c.layout))), c.accepted) << c.why;
  // These are a file that is not a library, an empty file and a path that was never written. All
  // three must be refused.
  write("l.dll", "not a library");
  write("m.dll", "");
  EXPECT_FALSE(ResourceManager::registerLibrary(path("l.dll")));
  EXPECT_FALSE(ResourceManager::registerLibrary(path("m.dll")));
  EXPECT_FALSE(ResourceManager::registerLibrary(path("missing.dll")));
}

TEST_F(Resources, ScanCountsLibrariesInSubFoldersAndFollowsNoLinks) {
  write("one.dll", libraryBytes({.specialBuild = u"Scan"}));
  write("sub/two.dll", libraryBytes({.language = 0, .specialBuild = u"Scan"}));
  write("sub/deeper/three.dll", libraryBytes({.language = 1031, .specialBuild = u"Scan"}));
  write("notes.txt", "x");
  std::filesystem::create_directories(tmp_.file("elsewhere"));
  testsupport::write_file(tmp_.file("elsewhere/four.dll"), libraryBytes({.specialBuild = u"Linked"}));
  std::filesystem::create_symlink(tmp_.file("elsewhere/four.dll"), tmp_.file("link.dll"));
  std::filesystem::create_directory_symlink(tmp_.file("elsewhere"), tmp_.file("sub/linked"));
  // Without recursion only sub/two.dll is counted: three.dll is deeper and sub/linked is only a
  // link.
  EXPECT_EQ(ResourceManager::scanFolder(folder().combine(u"sub\\"), false), 1u);
  // elsewhere/four.dll is counted through the real folder. Following link.dll or sub/linked would
  // push the count above 4.
  EXPECT_EQ(ResourceManager::scanFolder(folder(), true), 4u) << "one, two, three, and elsewhere/four";
  clearLibraryRegistry();
  std::filesystem::remove_all(tmp_.file("elsewhere/four.dll"));
  // With four.dll gone, both links dangle. A count of 3 confirms that neither link had added
  // anything.
  EXPECT_EQ(ResourceManager::scanFolder(folder(), true), 3u) << "neither link is followed";
  // A folder that does not exist yields 0 rather than an error.
  EXPECT_EQ(ResourceManager::scanFolder(Path(u"\\no\\such\\folder\\"), true), 0u);
}

// A folder or file whose name holds what the naming rules refuse is scanned
// like any other, and the library chosen from it opens.
TEST_F(Resources, ScanTakesNamesWithRefusedCharacters) {
  // The folder and file names hold quotes, a backslash, angle brackets, a pipe, wildcards and a
  // colon. They must still be scanned and opened.
  write("say \"hi\"/a\\b.dll", libraryBytes({.specialBuild = u"Odd", .marker = "odd"}));
  write("<x>|y*?/ c: .dll", libraryBytes({.language = 0, .specialBuild = u"Odder", .marker = "neutral"}));
  EXPECT_EQ(ResourceManager::scanFolder(folder(), true), 2u);
  EXPECT_EQ(chosen(1033, u"Odd"), "odd");
  // Odder has only a language-0 library, so a request for 1033 gets the neutral one.
  EXPECT_EQ(chosen(1033, u"Odder"), "neutral") << "the brand's only library";
}

TEST_F(Resources, GreaterVersionWinsAndEqualKeepsTheFirst) {
  ResourceManager::registerLibrary(
      write("v2.dll", libraryBytes({.version = u"2.0", .specialBuild = u"V", .marker = "v2"})));
  ResourceManager::registerLibrary(
      write("v1.dll", libraryBytes({.version = u"1.9.9.9", .specialBuild = u"V", .marker = "v1"})));
  EXPECT_EQ(chosen(1033, u"V"), "v2");
  ResourceManager::registerLibrary(
      write("v3.dll", libraryBytes({.version = u"2.0.0.1", .specialBuild = u"V", .marker = "v3"})));
  EXPECT_EQ(chosen(1033, u"V"), "v3");
  ResourceManager::registerLibrary(
      write("v3b.dll", libraryBytes({.version = u"2.0.0.1", .specialBuild = u"V", .marker = "v3b"})));
  EXPECT_EQ(chosen(1033, u"V"), "v3") << "equal versions keep the library found first";
}

TEST_F(Resources, BrandsAndLanguageChoice) {
  // t0 has no SpecialBuild and language 0, so it becomes Tavro's neutral library. "tAVRO" files
  // t1033 under Tavro for 1033.
  ResourceManager::registerLibrary(write("t0.dll", libraryBytes({.language = 0, .marker = "tavro-0"})));
  ResourceManager::registerLibrary(
      write("t1033.dll", libraryBytes({.specialBuild = u"tAVRO", .marker = "tavro-1033"})));
  ResourceManager::registerLibrary(
      write("v.dll", libraryBytes({.specialBuild = u"vocalterra", .marker = "voc"})));
  ResourceManager::registerLibrary(
      write("a.dll", libraryBytes({.language = 0, .specialBuild = u"Acme", .marker = "acme"})));
  EXPECT_EQ(chosen(1033, u"Tavro"), "tavro-1033") << "no SpecialBuild and \"tAVRO\" both file under Tavro";
  EXPECT_EQ(chosen(1033, u"Vocalterra"), "voc");
  // The library's "vocalterra" is filed as "Vocalterra". A request spelled "vocalterra" matches no
  // brand and gets Tavro's 1033 library.
  EXPECT_EQ(chosen(1033, u"vocalterra"), "tavro-1033") << "brands are exact once filed";
  EXPECT_EQ(chosen(1033, u"Acme"), "acme") << "neither 1033 nor the language: the neutral library";

  ResourceManager m;
  // No library exists for 0x0415, so getLanguage reports the 1033 fallback.
  m.setLanguage(0x0415, u"Tavro");
  EXPECT_EQ(m.getLanguage(), 1033) << "Polish falls back to 1033";
  EXPECT_EQ(m.getName(), u"Tavro");
  ASSERT_NE(m.getNeutralModule(), nullptr);
  EXPECT_EQ(resourceInstance(), m.getLibraryModule()) << "the framework's resource instance follows";
  // An unknown brand is still reported by getName, while Tavro's libraries answer the lookups.
  m.setLanguage(0x0415, u"Nobody");
  EXPECT_EQ(m.getName(), u"Nobody") << "the requested brand is reported";
  EXPECT_EQ(asText(m.loadResource(u"TEST", u"Marker")), "tavro-1033") << "... and Tavro's libraries serve";
  // Acme has only a neutral library, so the language becomes 0 and the library module is the
  // neutral module.
  m.setLanguage(0x0415, u"Acme");
  EXPECT_EQ(m.getLanguage(), 0);
  EXPECT_EQ(m.getLibraryModule(), m.getNeutralModule());

  // With the registry empty, setLanguage leaves no module, language 0 and a null resourceInstance.
  // loadResource then throws "Resource not found."
  clearLibraryRegistry();
  m.setLanguage(1033, u"Tavro");
  EXPECT_EQ(m.getLibraryModule(), nullptr);
  EXPECT_EQ(m.getLanguage(), 0);
  EXPECT_EQ(resourceInstance(), nullptr);
  try {
    m.loadResource(u"XML", u"TranslationDictionary");
    FAIL();
  } catch (const ResourceException &e) {
    EXPECT_STREQ(e.what(), "Resource not found.");
  }
}

TEST_F(Resources, LoadResourceSearchesTheLibraryThenTheNeutralOne) {
  // The neutral library holds OnlyNeutral and Both. The 1033 library holds Both, an empty
  // resource, and OtherLanguage in 0x0407 and 0x0405 only.
  ResourceManager::registerLibrary(write(
      "n.dll", libraryBytes({.language = 0, .specialBuild = u"L"},
                            {{u"IMAGE", u"OnlyNeutral", 0, "n"}, {u"IMAGE", u"Both", 0, "from-neutral"}})));
  ResourceManager::registerLibrary(
      write("e.dll", libraryBytes({.specialBuild = u"L"}, {{u"IMAGE", u"Both", 1033, "from-1033"},
                                                           {u"IMAGE", u"Empty", 1033, ""},
                                                           {u"IMAGE", u"OtherLanguage", 0x0407, "de"},
                                                           {u"IMAGE", u"OtherLanguage", 0x0405, "cs"}})));
  ResourceManager m;
  m.setLanguage(1033, u"L");
  // Lower-case ids still find IMAGE/Both, and the 1033 library's copy wins over the neutral one.
  EXPECT_EQ(asText(m.loadResource(u"image", u"both")), "from-1033");
  EXPECT_EQ(asText(m.loadResource(u"IMAGE", u"OnlyNeutral")), "n");
  // Neither 0 nor 1033 exists, and 0x0405 is below 0x0407, so "cs" is returned.
  EXPECT_EQ(asText(m.loadResource(u"IMAGE", u"OtherLanguage")), "cs") << "no 0 or 1033: the lowest language";
  try {
    // A zero-length resource is found but raises "Resource is empty." instead of returning an
    // empty view.
    m.loadResource(u"IMAGE", u"Empty");
    FAIL();
  } catch (const ResourceException &e) {
    EXPECT_STREQ(e.what(), "Resource is empty.");
  }
  try {
    m.loadResource(u"XML", u"TranslationDictionary");
    FAIL() << "a library without a dictionary";
  } catch (const ResourceException &e) {
    EXPECT_STREQ(e.what(), "Resource not found.");
  }
}

// The URLs a page names its resources by.
TEST(ResourceUrl, ParsesResAndTrUrls) {
  struct Case {
    const char16_t *url;
    bool ours;
    const char16_t *name;
    const char16_t *type;
    const char *why;
  } cases[] = {
      {u"res:INFOSIGN.IMAGE", true, u"INFOSIGN", u"IMAGE", "name and type"},
      {u"RES:a.b.CSS", true, u"a.b", u"CSS", "the last dot splits; the prefix in any case"},
      {u"res:PilothubForm", true, u"PilothubForm", u"HTML", "no dot: a page"},
      {u"res:Logo.", false, u"", u"", "an empty type is not ours"},
      {u"res:.IMAGE", false, u"", u"", "an empty name is not ours"},
      {u"res:", false, u"", u"", "nothing after the prefix"},
      {u"tr:Links.Tavro", true, u"Links.Tavro", u"TRANSLATION", "a phrase"},
      {u"Tr:", true, u"", u"TRANSLATION", "the empty phrase is still ours"},
      {u"http://x/res:a.b", false, u"", u"", "other schemes"},
      {u"file:res", false, u"", u"", "other schemes"},
      {u"re", false, u"", u"", "shorter than a prefix"},
  };
  for (const Case &c : cases) {
    std::u16string name, type;
    // The name and type are compared only when the URL is claimed, since the outputs are not
    // checked otherwise.
    EXPECT_EQ(parseResourceUrl(c.url, name, type), c.ours) << c.why;
    if (c.ours) {
      EXPECT_EQ(name, c.name) << c.why;
      EXPECT_EQ(type, c.type) << c.why;
    }
  }
}

TEST(ResourceModule, LanguageFallbackOrder) {
  // Each library has numeric type 7 and name 9, with one resource per language. Its data is the
  // language in decimal, so the text shows which language was chosen.
  auto bytes = [](std::vector<std::uint16_t> languages) {
    std::vector<ResourceSource> r;
    for (std::uint16_t l : languages)
      r.push_back({7u, 9u, l, std::to_string(l)});
    return writeResourceLibrary({}, r);
  };
  struct Case {
    std::vector<std::uint16_t> languages;
    const char *found;
  } cases[] = {{{0x0415, 0x0407}, "1031"}, {{0x0415, 1033, 0x0407}, "1033"}, {{0x0415, 1033, 0}, "0"}};
  for (const Case &c : cases) {
    std::string b = bytes(c.languages);
    auto module = ResourceModule::fromBytes(MemoryView::fromString(b));
    ASSERT_NE(module, nullptr);
    MemoryView v;
    ASSERT_TRUE(module->find(7u, 9u, v));
    EXPECT_EQ(asText(v), c.found);
    // A numeric name 9 does not match the text name "9".
    EXPECT_FALSE(module->find(7u, u"9", v)) << "a number is not its text";
  }
}

// Library files that point past their end or do not add up are refused.
TEST(ResourceModule, HostileFiles) {
  // The smallest accepted file: one translation with one value and one 4-byte resource. The cases
  // below each change one field of it.
  const std::string good = writeResourceLibrary({{1033, 1200, {{u"K", u"V"}}}}, {{u"T", u"N", 1033, "data"}});
  ASSERT_NE(ResourceModule::fromBytes(MemoryView::fromString(good)), nullptr);
  // patched writes a 32-bit value little-endian at a byte offset. u32 reads one back the same way.
  auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string b = good;
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<char>(value >> (8 * i));
    return b;
  };
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(good[at + i])) << (8 * i);
    return v;
  };
  // Header fields at bytes 12 to 27: the version block's offset and size, then the index's offset
  // and size.
  const std::uint32_t versionOffset = u32(12), versionSize = u32(16), indexOffset = u32(20),
                      indexSize = u32(24);
  // The index begins with a 4-byte entry count, so the first entry follows it.
  const std::size_t entry = indexOffset + 4;
  // type id: 1 + 4 + 2 units ("T"), name id: 1 + 4 + 2, language 2, then offset and size
  const std::size_t dataOffsetAt = entry + 7 + 7 + 2;
  // These asserts pin the layout the patches rely on: the only resource's data is the file's last
  // 4 bytes, and the version block's value count is 1.
  ASSERT_EQ(u32(dataOffsetAt), good.size() - 4) << "the patches below hit the fields they name";
  ASSERT_EQ(u32(dataOffsetAt + 4), 4u);
  ASSERT_EQ(u32(versionOffset + 4 + 4), 1u) << "the value count";
  struct Case {
    std::string bytes;
    const char *why;
  } cases[] = {
      {good.substr(0, 27), "header cut short"},
      {"XVRESLIB" + good.substr(8), "magic"},
      {patched(8, 2), "format version"},
      {patched(12, 4), "version block inside the header"},
      {patched(16, versionSize + 1), "version block not read to its size"},
      {patched(16, versionSize - 1), "version block cut inside a value"},
      {patched(12, static_cast<std::uint32_t>(good.size())), "version block past the end"},
      {patched(20, versionOffset), "index over the version block"},
      {patched(24, 0xFFFFFFF0u), "index size past the end"},
      {patched(indexOffset, 2), "index claims two entries"},
      {patched(indexOffset, 0xFFFFFFFFu), "index claims four billion entries"},
      {patched(dataOffsetAt, static_cast<std::uint32_t>(good.size()) - 3), "resource past the end"},
      {patched(dataOffsetAt, 0), "resource inside the header"},
      {patched(dataOffsetAt + 4, 0xFFFFFFFFu), "resource size past the end"},
      {patched(versionOffset + 4 + 8, 0x7FFFFFFFu), "a string longer than its block"},
      {patched(versionOffset + 4 + 4, 0xFFFFFFFFu), "four billion values"},
      {good.substr(0, good.size() - 1), "file cut short"},
  };
  (void)indexSize;
  // Every mutated file must come back as null from fromBytes.
  for (const Case &c : cases)
    EXPECT_EQ(ResourceModule::fromBytes(MemoryView::fromString(c.bytes)), nullptr) << c.why;
  // The writer refuses two resources whose ids differ only in case, which matches the
  // case-insensitive lookup. It also refuses an empty type id.
  EXPECT_THROW(writeResourceLibrary({}, {{u"T", u"N", 0, "a"}, {u"t", u"n", 0, "b"}}), std::invalid_argument);
  EXPECT_THROW(writeResourceLibrary({}, {{u"", u"N", 0, "a"}}), std::invalid_argument);
}

#ifdef TAVRO_RESOURCES_DIR
// The libraries the build writes beside the programs.
TEST(BuiltResources, ServeTheDefaultBrand) {
  clearLibraryRegistry();
  Path folder(platform::utf8_to_utf16(TAVRO_RESOURCES_DIR));
  // Exactly two built libraries are found. The checks below show they are a neutral module and a
  // separate 1033 module.
  EXPECT_EQ(ResourceManager::scanFolder(folder, true), 2u);
  ResourceManager m;
  m.setLanguage(0x0415, u"Tavro");
  EXPECT_EQ(m.getLanguage(), 1033);
  ASSERT_NE(m.getNeutralModule(), nullptr);
  ASSERT_NE(m.getLibraryModule(), m.getNeutralModule());
  LocaleTable locales;
  std::shared_ptr<XmlParseResult> result;
  XmlObjectPtr root = parseXmlObject(m.loadResource(u"XML", u"TranslationDictionary"), &result);
  // When parsing fails, result carries the parser's message, which this failure prints.
  ASSERT_NE(root, nullptr) << platform::utf16_to_utf8(result->message);
  m.getDictionary().load(root);
  // Every key in the list, except blank lines and '#' lines, must translate for 1033. Keys
  // starting with "Links." must translate to an https URL.
  std::ifstream keys(std::string(TAVRO_TEST_SOURCE_DIR) + "/../../resources/phrase_keys.txt");
  std::string key;
  int n = 0;
  while (std::getline(keys, key)) {
    if (key.empty() || key[0] == '#')
      continue;
    ++n;
    std::u16string text;
    EXPECT_TRUE(m.getDictionary().tryTranslate(platform::utf8_to_utf16(key), 1033, text)) << key;
    if (key.rfind("Links.", 0) == 0) {
      EXPECT_EQ(text.rfind(u"https://", 0), 0u) << key;
    }
  }
  // At least 29 keys must have been read, which also fails if the key file could not be opened.
  EXPECT_GE(n, 29);
  EXPECT_EQ(m.translate(u"Tray.Tooltip"), u"TAVRO Pilothub");
  // An unknown phrase comes back as its own key.
  EXPECT_EQ(m.translate(u"No.Such.Phrase"), u"No.Such.Phrase");
  m.getDictionary().add(u"Two.Lines", 1033, u"a\\nb");
  // With true, the two characters backslash and n become a newline. With false they are left as
  // written.
  EXPECT_EQ(translateText(m, u"Two.Lines", true), u"a\nb");
  EXPECT_EQ(translateText(m, u"Two.Lines", false), u"a\\nb");
  clearLibraryRegistry();
}
#endif

} // namespace

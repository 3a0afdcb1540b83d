// The resource packer: manifests, the dictionary check that fails the build,
// and the libraries it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tavro/common/path.h"
#include "tavro/common/resource_library.h"
#include "tavro/common/text.h"
#include "tavro/common/ui_templates.h"
#include "tavro/platform/text.h"
#include "tavro/respack/respack.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/run.h"

namespace {

struct Outcome {
  int status;
  std::string output;
};

// Runs tavro-respack with the arguments; its exit status and what it
// printed on both outputs.
Outcome respack(const std::vector<std::string> &args) {
  // Output and errors are joined so a single `find` looks in both.
  testsupport::RunResult r = testsupport::run_program(TAVRO_RESPACK, args);
  return {r.status, r.out + r.err};
}

// Resources without a language get 1033 from the first line. The page gives language 0 explicitly.
// The dictionary line points at `dict.xml`, which each test writes itself.
const char kManifest[] = "language 1033\n"
                         "value InternalName TavroCenterResources\n"
                         "value ProductName TAVRO Pilothub Resources\n"
                         "value ProductVersion 1.2.3.4\n"
                         "dictionary dict.xml\n"
                         "resource IMAGE OkSign ok.png\n"
                         "resource #23 PilothubForm page.html 0\n";

// Each character of `languages` adds one translation, 'e' for en and any other character for de.
// The value is the name plus that character. For example, `phrase("B", "ed")` gives en "Be" and de
// "Bd".
std::string phrase(const std::string &name, const std::string &languages) {
  std::string s = "<Phrase Name='" + name + "'>";
  for (char l : languages)
    s += std::string("<Translation Language='") + (l == 'e' ? "en" : "de") + "' Value='" + name + l + "'/>";
  return s + "</Phrase>";
}

class Respack : public testing::Test {
protected:
  // Runs before each test. The key list requires A and B; its comment line and blank line are
  // skipped.
  void SetUp() override {
    testsupport::write_file(tmp_.file("lib.manifest"), kManifest);
    testsupport::write_file(tmp_.file("ok.png"), "png bytes");
    testsupport::write_file(tmp_.file("page.html"), "<html/>");
    testsupport::write_file(tmp_.file("keys.txt"), "# required\nA\n\nB\n");
  }
  // The phrases are wrapped in a root element, since the document needs one.
  void dictionary(const std::string &phrases) {
    testsupport::write_file(tmp_.file("dict.xml"), "<D>" + phrases + "</D>");
  }
  // Always passes the key list, so each dictionary must hold A and B in every language it has.
  Outcome pack() {
    return respack(
        {"--required-keys", tmp_.file("keys.txt"), tmp_.file("lib.manifest"), tmp_.file("out.dll")});
  }
  testsupport::TempDir tmp_;
};

// The manifest sets no `codepage`, so the version block shows the default 1200.
TEST_F(Respack, WritesALibraryWithItsVersionBlockAndResources) {
  dictionary(phrase("A", "ed") + phrase("B", "ed"));
  Outcome r = pack();
  ASSERT_EQ(r.status, 0) << r.output;
  std::string bytes = testsupport::read_file(tmp_.file("out.dll"));
  auto module = manager::ResourceModule::fromBytes(manager::MemoryView::fromString(bytes));
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(module->versionInfo().size(), 1u);
  const manager::VersionTranslation &v = module->versionInfo()[0];
  EXPECT_EQ(v.language, 1033);
  EXPECT_EQ(v.codePage, 1200);
  std::u16string text;
  ASSERT_TRUE(v.find(u"ProductName", text));
  EXPECT_EQ(text, u"TAVRO Pilothub Resources");
  manager::MemoryView view;
  // The stored name and type differ in case from this lookup.
  ASSERT_TRUE(module->find(u"image", u"OKSIGN", 1033, view)) << "names ignore ASCII case";
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(view.data()), view.size()), "png bytes");
  ASSERT_TRUE(module->find(23u, u"PilothubForm", 0, view)) << "a numbered type in language 0";
  // A resource with an explicit language is stored only under that language, not also under the
  // version's.
  EXPECT_FALSE(module->find(23u, u"PilothubForm", 1033, view));
  ASSERT_TRUE(module->find(u"XML", u"TranslationDictionary", 1033, view));
}

// Each case writes a new dictionary and expects status 1, the given text in the output and no
// output file. In order: B lacks German although A and C have it. B is missing though required. A
// locale is unknown. A translation has an extra attribute. The XML is cut short, so its row and
// column appear.
TEST_F(Respack, FailsWhenALanguageLacksAPhrase) {
  struct Case {
    std::string phrases;
    const char *named; // in the failure text
    const char *why;
  } cases[] = {
      {phrase("A", "ed") + phrase("B", "e") + phrase("C", "ed"), "language 0x0407 lacks B",
       "another language has it"},
      {phrase("A", "ed") + phrase("C", "ed"), "lacks B", "the required-key list has it"},
      {phrase("A", "ed") + phrase("B", "ed") +
           "<Phrase Name='A'><Translation Language='xx' Value='1'/></Phrase>",
       "LocaleException", "an unknown language"},
      {"<Phrase Name='A'><Translation Language='en' Value='1' Odd='2'/></Phrase>", "PartialRead",
       "an unknown property"},
      {"<Phrase", "dict.xml:1:", "not XML"},
  };
  for (const Case &c : cases) {
    dictionary(c.phrases);
    // Removing the previous output makes the "nothing is written" check depend on this run only.
    std::filesystem::remove(tmp_.file("out.dll"));
    Outcome r = pack();
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_NE(r.output.find(c.named), std::string::npos) << c.why << ": " << r.output;
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("out.dll"))) << "nothing is written";
  }
}

// Each case replaces the whole manifest, so it holds only the faulty line. "IMAGE x" and "image X"
// count as the same resource.
TEST_F(Respack, ManifestFaults) {
  dictionary(phrase("A", "e") + phrase("B", "e"));
  struct Case {
    const char *manifest;
    const char *named;
  } cases[] = {
      {"colour blue\n", "unknown line"},
      {"language 70000\n", "not a number"},
      {"resource IMAGE x missing.png\n", "missing.png: cannot be read"},
      {"resource IMAGE x ok.png\nresource image X ok.png\n", "given twice"},
      {"resource IMAGE #x ok.png\n", "not a resource number"},
      {"dictionary dict.xml 1033\n", "expected dictionary FILE"},
  };
  for (const Case &c : cases) {
    testsupport::write_file(tmp_.file("lib.manifest"), c.manifest);
    Outcome r = pack();
    EXPECT_EQ(r.status, 1) << c.manifest;
    EXPECT_NE(r.output.find(c.named), std::string::npos) << c.manifest << r.output;
  }
  // A single word is a command-line fault; the tests expect status 2, not the packing status 1.
  EXPECT_EQ(respack({"only-one-argument"}).status, 2);
}

// Menus and dialogs are packed as templates compiled from their text.
TEST_F(Respack, PacksMenuAndDialogTemplatesFromTheirText) {
  dictionary(phrase("A", "e") + phrase("B", "e"));
  // The empty "Reserved" popup takes `items[0]`, so the tray popup is `items[1]`. Escaped quotes
  // must survive into the caption.
  testsupport::write_file(tmp_.file("tray.menu"), "# the tray\n"
                                                  "popup \"Reserved\"\n"
                                                  "end\n"
                                                  "popup \"Tray \\\"menu\\\"\"\n"
                                                  "  item 12000 \"Open\" default\n"
                                                  "  separator\n"
                                                  "  item 120 \"Start\" grayed\n"
                                                  "end\n");
  testsupport::write_file(tmp_.file("updates.dialog"), "dialog \"Updates\" 200 100\n"
                                                       "control 14001 STATIC \"\" 0 0 200 20 centred\n"
                                                       "control 1 BUTTON \"Install\" 120 70 80 30 default\n");
  // The menu and dialog have numeric types and names and no language word, so they are stored
  // under 1033.
  testsupport::write_file(tmp_.file("lib.manifest"), std::string(kManifest) +
                                                         "resource #4 #115 tray.menu\n"
                                                         "resource #5 #113 updates.dialog\n");
  Outcome r = pack();
  ASSERT_EQ(r.status, 0) << r.output;
  std::string bytes = testsupport::read_file(tmp_.file("out.dll"));
  auto module = manager::ResourceModule::fromBytes(manager::MemoryView::fromString(bytes));
  ASSERT_NE(module, nullptr);
  manager::MemoryView view;
  ASSERT_TRUE(module->find(4u, 115u, 1033, view));
  auto menu = manager::readMenuTemplate(view);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items.size(), 2u);
  const manager::MenuItem &tray = menu->items[1];
  EXPECT_EQ(tray.text, u"Tray \"menu\"");
  ASSERT_EQ(tray.items.size(), 3u);
  // Comparing whole flag words checks that no other flag is set.
  EXPECT_EQ(tray.items[0].flags, manager::MenuItem::kDefault);
  EXPECT_EQ(tray.items[2].id, 120u);
  EXPECT_EQ(tray.items[2].flags, manager::MenuItem::kGrayed);
  ASSERT_TRUE(module->find(5u, 113u, 1033, view));
  auto dialog = manager::readDialogTemplate(view);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->caption, u"Updates");
  ASSERT_EQ(dialog->controls.size(), 2u);
  EXPECT_EQ(dialog->controls[0].style, manager::DialogControl::kCentred);
  EXPECT_EQ(dialog->controls[1].text, u"Install");
}

// Each message must carry the "file:line" or file prefix that `Line::fail` or the template writers
// give it.
TEST_F(Respack, TemplateFaultsNameTheirLine) {
  dictionary(phrase("A", "e") + phrase("B", "e"));
  struct Case {
    const char *file;
    const char *text;
    const char *named;
  } cases[] = {
      {"x.menu", "item 1 \"A\"\nbutton 2 \"B\"\n", "x.menu:2: unknown line \"button\""},
      {"x.menu", "popup \"A\"\n  item 1 \"A\"\n", "a popup without its \"end\""},
      {"x.menu", "end\n", "x.menu:1: \"end\" without its popup"},
      {"x.menu", "item 1 \"A\n", "x.menu:1: a quoted text without its closing quote"},
      {"x.menu", "item 1 \"A\\n\"\n", "unknown escape \\n"},
      {"x.menu", "item 1 \"A\" bold\n", "unknown item flag \"bold\""},
      {"x.menu", "item one \"A\"\n", "\"one\" is not a number"},
      {"x.menu", "item 1 A\n", "expected a quoted text, found \"A\""},
      {"x.menu", "item 1 \"A\"\nitem 1 \"B\"\n", "x.menu: menu item 2: command id 1 is given twice"},
      {"x.dialog", "control 1 STATIC \"\" 0 0 1 1\n", "the first line is not \"dialog"},
      {"x.dialog", "dialog \"D\" 10 10\ncontrol 1 STATIC \"\" 0 0 1 1 sunken\n",
       "unknown control style \"sunken\""},
      {"x.dialog", "dialog \"D\" 10 10\ncontrol 1 STATIC \"\" 5 5 6 1\n", "does not lie inside the dialog"},
      {"x.dialog", "", "no \"dialog\" line"},
  };
  for (const Case &c : cases) {
    testsupport::write_file(tmp_.file(c.file), c.text);
    // Menus are packed under type #4 and dialogs under #5, both named #115 or #113.
    const bool isMenu = std::string(c.file).find(".menu") != std::string::npos;
    testsupport::write_file(tmp_.file("lib.manifest"),
                            std::string(kManifest) + (isMenu ? "resource #4 #115 " : "resource #5 #113 ") +
                                c.file + "\n");
    Outcome r = pack();
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.output.find(c.named), std::string::npos) << "wanted " << c.named << ", got " << r.output;
  }
}

// "beside.png" is found in parts/, the included manifest's folder, before the search folder.
// "drawn.png" exists only in the search folder.
TEST_F(Respack, IncludesAndSearchFoldersFindFiles) {
  dictionary(phrase("A", "e") + phrase("B", "e"));
  testsupport::write_file(tmp_.file("lib.manifest"),
                          std::string(kManifest) + "include parts/more.manifest\n");
  std::filesystem::create_directories(tmp_.file("parts"));
  std::filesystem::create_directories(tmp_.file("drawn"));
  testsupport::write_file(tmp_.file("parts/more.manifest"), "resource IMAGE Beside beside.png\n"
                                                            "resource IMAGE Drawn drawn.png\n");
  testsupport::write_file(tmp_.file("parts/beside.png"), "beside the included manifest");
  testsupport::write_file(tmp_.file("drawn/drawn.png"), "from the search folder");
  testsupport::write_file(tmp_.file("drawn/beside.png"), "never: the manifest's folder comes first");
  Outcome r = respack({"--search", tmp_.file("drawn"), tmp_.file("lib.manifest"), tmp_.file("out.dll")});
  ASSERT_EQ(r.status, 0) << r.output;
  // The module reads from the bytes: they outlive it.
  const std::string packed = testsupport::read_file(tmp_.file("out.dll"));
  auto module = manager::ResourceModule::fromBytes(manager::MemoryView::fromString(packed));
  ASSERT_NE(module, nullptr);
  for (auto [name, bytes] :
       {std::pair<const char16_t *, const char *>(u"Beside", "beside the included manifest"),
        {u"Drawn", "from the search folder"}}) {
    manager::MemoryView view;
    ASSERT_TRUE(module->find(u"IMAGE", name, 1033, view));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(view.data()), view.size()), bytes);
  }

  // The included manifest now includes its includer, so the files include each other until the
  // depth limit stops them.
  testsupport::write_file(tmp_.file("parts/more.manifest"), "include ../lib.manifest\n");
  r = pack();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("includes nest deeper"), std::string::npos) << r.output;
}

// A page (or style sheet) that names a picture or phrase its library lacks
// fails the build; every URL it loads is checked, and only those.
TEST_F(Respack, PagesNameOnlyWhatTheirLibraryHolds) {
  dictionary(phrase("A", "e") + phrase("B", "e"));
  testsupport::write_file(tmp_.file("other.html"), "<p>other</p>");
  testsupport::write_file(tmp_.file("lib.manifest"), std::string(kManifest) +
                                                         "resource #23 Other other.html\n"
                                                         "resource CSS Screen screen.css\n");
  struct Case {
    const char *page;
    const char *css;
    const char *fault; // null: packs
    const char *why;
  } cases[] = {
      {"<img src=\"res:OkSign.IMAGE\"><include src='tr:A'></include>", "", nullptr, "both present"},
      {"<img src=\"RES:okSIGN.image\"><include src=\"TR:B\"></include>", "", nullptr,
       "prefixes and names in any case"},
      {"<link href=\"res:Other\"><a href=res:PilothubForm>", "", nullptr, "no dot: a page"},
      {"<img src=\"res:Missing.IMAGE\">", "", "res:Missing.IMAGE: the library lacks", "a missing picture"},
      {"<img src=\"res:OkSign.PNG\">", "", "res:OkSign.PNG: the library lacks", "the type counts"},
      {"<include src=\"tr:C\"></include>", "", "tr:C: the library's dictionary lacks", "a missing phrase"},
      {"<a href=\"tr:\">", "", "tr:: the library's dictionary lacks", "the empty phrase"},
      {"<img src=\"res:.IMAGE\">", "", "res:.IMAGE names no resource", "an empty name"},
      {"<!-- res:Missing.IMAGE and \"tr:C\" --><p>address:tr:C</p>", "/* url(res:Gone.IMAGE) */", nullptr,
       "comments and words that merely contain a prefix load nothing"},
      {"<p></p>", "body { background: url(res:Gone.IMAGE) }", "screen.css: names what its library lacks",
       "style sheets are checked too"},
  };
  // Cases with a null fault must pack. The others must fail with their text and leave no output
  // file.
  for (const Case &c : cases) {
    testsupport::write_file(tmp_.file("page.html"), c.page);
    testsupport::write_file(tmp_.file("screen.css"), c.css);
    // The output is removed before each run, so the `exists` check sees only this run's result.
    std::filesystem::remove(tmp_.file("out.dll"));
    Outcome r = pack();
    if (c.fault == nullptr) {
      EXPECT_EQ(r.status, 0) << c.why << ": " << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_NE(r.output.find(c.fault), std::string::npos) << c.why << ": " << r.output;
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("out.dll"))) << c.why;
  }
}

} // namespace

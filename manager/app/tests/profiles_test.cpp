// Profiles: brands and kinds from the registry, the stored interface
// language, and the tray's slots.
#include <algorithm>

#include "app_fixture.h"
#include "tavro/common/resource_library.h"

namespace apptest {
namespace {

TEST_F(AppTest, ProfileBrandsEditionsAndKinds) {
  // One row per value of the default profile's registry string, listing the brand, edition, kind
  // and translation expected after a fresh start.
  struct Case {
    std::optional<std::u16string> value; // the default profile's "Profile"
    const char16_t *brand;
    const char16_t *edition;
    std::int32_t kind;
    const char16_t *common; // "Common.Tavro" in the profile's library
  } cases[] = {
      {std::nullopt, u"Tavro", u"", 0, u"TAVRO"},
      {u"", u"Tavro", u"", 0, u"TAVRO"},
      {u"Oska-Edu-3", u"Oska", u"Edu", 2, u"OSKA"},
      {u"vocalterra", u"Vocalterra", u"", 1, u"TAVRO"}, // no library of its own: Tavro's serves
      {u"Acme-Pro", u"Acme-Pro", u"Pro", 1, u"TAVRO"},  // the whole text is the brand
      {u"Acme", u"Acme", u"", 1, u"ACME"},
      {u"tavroX-Home", u"Tavro", u"Home", 0, u"TAVRO"},
      {u"NONE-x", u"None", u"x", 1, u"TAVRO"},
      {std::u16string(300, u'O'), u"Tavro", u"", 0, u"TAVRO"}, // longer than 255: unreadable
  };
  // Each case restarts the application, because the profile is read when the application starts.
  for (const Case &c : cases) {
    if (c.value)
      setMachineString(registry::kManagerKey, u"Profile", *c.value);
    else
      deleteMachineValue(registry::kManagerKey, u"Profile");
    SCOPED_TRACE(c.value ? utf8(*c.value) : "no value");
    EXPECT_FALSE(start("--action=none"));
    EXPECT_EQ(app().getDefaultProfileBrand(), c.brand);
    EXPECT_EQ(app().getDefaultProfileEdition(), c.edition);
    EXPECT_EQ(app().getDefaultProfileKind(), c.kind);
    // "Common.Tavro" is looked up in the default profile's resource library. Brands without a
    // library of their own get "TAVRO".
    EXPECT_EQ(translate(u"Common.Tavro", u""), c.common);
    // The default resource manager carries the brand as its name.
    EXPECT_EQ(app().getResourceManager(u"")->getName(), c.brand);
  }
}

// A vendor profile reads "Profile-" + vendor + "-" + integration; a profile
// without both reads the default's value.
TEST_F(AppTest, VendorProfilesReadTheirOwnValue) {
  setMachineString(registry::kManagerKey, u"Profile", u"Acme");
  // The vendor value is named "Profile-Big-Shop", built from vendor Big and integration Shop.
  setMachineString(registry::kManagerKey, u"Profile-Big-Shop", u"Oska-Pro");
  EXPECT_FALSE(start("--vendor=Big --integration=Shop --action=none"));
  const std::u16string key = makeProfileKey(u"Big", u"Shop");
  EXPECT_EQ(app().getProfileKind(key), kProfileKindOska);
  // The default profile still reads "Acme", which is kind 1.
  EXPECT_EQ(app().getDefaultProfileKind(), kProfileKindOther) << "the default profile is built first";
  EXPECT_EQ(translate(u"Common.Tavro", key), u"OSKA");
  std::u16string edition = u"unchanged";
  // With an empty integration, the default's "Acme" is read instead, and the edition is set from
  // it (empty here).
  EXPECT_EQ(app().readProfileBrand(u"Big", u"", edition), u"Acme");
  EXPECT_EQ(edition, u"");
  edition = u"unchanged";
  // Because no value exists for Gone/Away, the result is "Tavro" and the edition keeps whatever
  // the caller put in it.
  EXPECT_EQ(app().readProfileBrand(u"Gone", u"Away", edition), u"Tavro");
  EXPECT_EQ(edition, u"unchanged") << "a missing value leaves the edition alone";
}

TEST_F(AppTest, TranslationsOfAProfile) {
  setMachineString(registry::kManagerKey, u"Profile", u"Acme");
  // Before any start, translate falls back to the phrase name.
  EXPECT_EQ(translate(u"Common.Tavro", u""), u"Common.Tavro") << "no application: the phrase name";
  ASSERT_FALSE(start("--action=none"));
  EXPECT_EQ(translate(u"Common.Tavro", u""), u"ACME");
  EXPECT_EQ(translate(u"Common.Tavro", u"no such profile"), u"Common.Tavro");
  EXPECT_EQ(translate(u"No.Such.Phrase", u""), u"No.Such.Phrase");
  // With true, translateText turns the dictionary's "\n" escape into a real line break; with false
  // it returns the two characters unchanged.
  EXPECT_EQ(translateText(u"Test.TwoLines", u"", true), u"one\ntwo");
  EXPECT_EQ(translateText(u"Test.TwoLines", u"", false), u"one\\ntwo");
}

TEST_F(AppTest, ProfileKeys) {
  struct Case {
    const char16_t *vendor, *integration, *otherVendor, *otherIntegration;
    bool same;
    const char *why;
  } cases[] = {
      {u"a", u"bc", u"ab", u"c", false, "the split between vendor and integration counts"},
      {u"X", u"y", u"x", u"Y", true, "keys ignore case"},
      {u"", u"", u"TAVRO", u"TAVRO", true, "the registered default pair is the default profile"},
      {u"", u"", u"tavro", u"Tavro", true, "... in any case"},
      {u"TAVRO", u"", u"", u"", false, "a vendor alone is a profile of its own"},
  };
  // Two keys count as the same profile when compareProfileKeys returns 0.
  for (const Case &c : cases)
    EXPECT_EQ(compareProfileKeys(makeProfileKey(c.vendor, c.integration),
                                 makeProfileKey(c.otherVendor, c.otherIntegration)) == 0,
              c.same)
        << c.why;
  EXPECT_EQ(makeProfileKey(u"", u""), u"");
  // After lower-casing, "a_" and "aa" are compared: '_' (95) comes before 'a' (97), so the result
  // is negative. Comparing in upper case ('_' 95 against 'A' 65) would give the opposite sign.
  EXPECT_LT(compareProfileKeys(u"A_", u"Aa"), 0) << "ordered as lower case: '_' before 'a'";
}

// A profile whose resource library holds a dictionary that does not load
// (a language no locale names) cannot be
// built: at start-up that ends the start (-2); later it is not made, and the
// program goes on.
TEST_F(AppTest, ProfilesThatCannotBeBuilt) {
  // A version resource whose SpecialBuild value, "Broken", is the name the profile value below
  // refers to.
  VersionTranslation version{1033, 1200, {}};
  version.values = {{u"InternalName", u"TavroCenterResources"},
                    {u"ProductName", u"TAVRO Pilothub Resources"},
                    {u"ProductVersion", u"1.0"},
                    {u"SpecialBuild", u"Broken"}};
  testsupport::TempDir folder;
  // The library's dictionary names a language that no locale has, so loading it fails when the
  // profile is built.
  testsupport::write_file(
      folder.file("Broken.1033.dll"),
      writeResourceLibrary({version},
                           {{u"XML", u"TranslationDictionary", 1033,
                             "<TranslationDictionary><Phrase Name=\"A\"><Translation Language=\"xx-Nowhere\" "
                             "Value=\"v\"/></Phrase></TranslationDictionary>"}}));
  ASSERT_TRUE(
      ResourceManager::registerLibrary(Path(platform::utf8_to_utf16(folder.file("Broken.1033.dll")))));
  // The registration is the profile's value (names ignore case).
  registerProfile(u"V", u"I");
  setMachineString(registry::kManagerKey, u"Profile-V-I", u"Broken");
  const std::u16string key = makeProfileKey(u"V", u"I");

  // When the broken profile is needed at start-up, start throws instead of returning.
  EXPECT_THROW(start("--action=check-updates --vendor=V --integration=I"), ApplicationRunException);

  ASSERT_TRUE(start("--action=run-stealth"));
  // Later, the same request reaches the running instance through its command line.
  app().executeCommandLine(u"p --action=check-updates --vendor=V --integration=I");
  EXPECT_FALSE(app().hasProfile(key)) << "no half-built profile";
  // Level 5 remains from the run-stealth start; no task was added for the broken profile.
  EXPECT_EQ(highestLevel(), 5) << "and no check waits for it";
  // An update timer pass also skips the broken profile and does not build it.
  app().onUpdateTimer();
  EXPECT_FALSE(app().hasProfile(key));
  EXPECT_EQ(runUntil([] { return true; }), kPredicateHeld) << "the program goes on";
}

TEST_F(AppTest, StoredInterfaceLanguage) {
  struct Case {
    std::uint16_t set;
    const char16_t *stored;
    std::uint16_t readBack;
  } cases[] = {
      {1041, u"japanese", 1041}, {1045, u"polish", 1045},  {1048, u"romanian", 1048},
      {1031, u"german", 1031},   {1034, u"spanish", 1034}, {1036, u"french", 1036},
      {1033, u"english", 1033},  {1049, u"", 1033}, // no name for Russian: the next start uses 1033
  };
  ASSERT_FALSE(start("--action=none"));
  for (const Case &c : cases) {
    app().setLanguage(c.set);
    registry::Key key;
    ASSERT_TRUE(key.open(platform::kHkeyLocalMachine, registry::kTavroKey,
                         platform::kKeyRead | registry::kTavroView));
    std::u16string stored;
    // The string is read with a limit of 255.
    ASSERT_TRUE(registry::readString(key.get(), u"language", 255, stored));
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(TavroCenterApplication::readStoredLanguage(), c.readBack);
    EXPECT_EQ(ui().language(), c.set) << "the forms take the language at once";
  }
  setMachineString(registry::kTavroKey, u"language", u"Japanese");
  // Names must match exactly, so the capitalised "Japanese" is not recognised and the fallback
  // 1033 is returned.
  EXPECT_EQ(TavroCenterApplication::readStoredLanguage(), 1033) << "names compare exactly";
  ASSERT_FALSE(start("--action=none"));
  // The restart reads the stored value, which is "Japanese" and therefore unknown, so the forms
  // start at 1033.
  EXPECT_EQ(ui().language(), 1033) << "a new start's forms begin with the stored language";
}

TEST_F(AppTest, StoringTheLanguageWithoutTheKey) {
  ASSERT_FALSE(start("--action=none"));
  registry::Key root;
  ASSERT_TRUE(
      root.open(platform::kHkeyLocalMachine, u"SOFTWARE", platform::kKeyAllAccess | registry::kTavroView));
  // reg_delete_tree returns 0 on success. Deleting the TAVRO key leaves storeLanguage nowhere to
  // write.
  ASSERT_EQ(platform::reg_delete_tree(root.get(), u"TAVRO"), 0u);
  try {
    TavroCenterApplication::storeLanguage(1031);
    FAIL() << "no key to store in";
  } catch (const std::runtime_error &e) {
    // The error text comes from the failed open of the key.
    EXPECT_STREQ(e.what(), "CRegKey::Open() failed");
  }
  // setLanguage does not pass that exception on: the forms still change language.
  app().setLanguage(1031);
  EXPECT_EQ(ui().language(), 1031) << "the language still changes for this run";
}

TEST_F(AppTest, TrayCommands) {
  ASSERT_TRUE(start("--action=run-stealth"));
  app().onTrayCommand(117);
  // Command 117 asks the backend for one check, which is recorded as 2.
  EXPECT_EQ(backend().checks, std::vector<std::int32_t>{2}) << "a check the user asked for";
  app().onTrayCommand(12000);
  // Command 12000 opens the main form.
  EXPECT_EQ(ui().currentForm(), HeadlessUIManager::Form::PilothubForm);
  app().onTrayCommand(999);
  app().onTrayCommand(120);
  app().onTrayCommand(12001);

  prompts_.answers = {false};
  // Command 118 asks first. The prompt's title and text are the profile's translations.
  app().onTrayCommand(118);
  ASSERT_EQ(prompts_.asked.size(), 1u);
  EXPECT_EQ(prompts_.asked[0].first, translate(u"Common.Tavro", u""));
  EXPECT_EQ(prompts_.asked[0].second, translate(u"Tray.Menu.QuitPrompt", u""));
  // Answering no keeps shutdownLevel at 0, and the loop can run again.
  EXPECT_EQ(app().shutdownLevel(), 0) << "No leaves the program running";
  EXPECT_EQ(runUntil([] { return true; }), kPredicateHeld) << "the loop goes on";

  prompts_.answers = {true};
  app().onTrayCommand(118);
  EXPECT_EQ(app().shutdownLevel(), 7);
  // Answering yes sets shutdownLevel to 7, and the loop then ends with 0.
  EXPECT_EQ(runUntil(), 0) << "Yes quits with the main window and a check still open";
}

TEST_F(AppTest, DoubleClickOnTheIcon) {
  struct Case {
    const char16_t *profile;
    bool opens;
  } cases[] = {{u"Tavro", true}, {u"Acme", true}, {u"Oska", false}, {u"None", false}, {u"none-Edu", false}};
  for (const Case &c : cases) {
    setMachineString(registry::kManagerKey, u"Profile", c.profile);
    ASSERT_FALSE(start("--action=none"));
    app().onTrayActivated();
    EXPECT_EQ(ui().isPilothubFormOpen(), c.opens) << utf8(c.profile);
  }
}

TEST_F(AppTest, RefreshingProductsRebuildsAnOpenMainWindow) {
  ASSERT_TRUE(start("--action=run-silent"));
  // Counts the refreshAll calls in the headless interface's call list.
  auto rebuilds = [&] { return std::count(ui().calls().begin(), ui().calls().end(), "refreshAll"); };
  EXPECT_EQ(backend().refreshes, 1) << "start-up refreshes once";
  app().refreshProducts(u"");
  EXPECT_EQ(backend().refreshes, 2);
  EXPECT_EQ(rebuilds(), 0) << "no window, nothing to rebuild";
  app().onTrayActivated();
  // Once the tray activation has opened the main window, a refresh also rebuilds it once.
  app().refreshProducts(u"");
  EXPECT_EQ(backend().refreshes, 3);
  EXPECT_EQ(rebuilds(), 1);
  app().refreshProducts(u"no such profile");
}

} // namespace
} // namespace apptest

// The settings panel: the automatic update checks and the start with the
// desktop (turned off only after a prompt), and the interface language.
#include "tavro/app/application_configuration.h"
#include "tavro/app/environment.h"
#include "tavro/app/tray_manager_base.h"
#include "tavro/platform/autostart.h"
#include "tavro/platform/registry.h"
#include "ui_fixture.h"
#include <filesystem>

namespace uitest {
namespace {

// A text value under HKEY_LOCAL_MACHINE in the manager's (32-bit) view.
std::string machineText(const char16_t *key, const char16_t *name) {
  platform::RegKeyHandle handle;
  // Opened read-only in the 32-bit view; on failure "(no key)" is returned, so a comparison prints
  // it in place of a value.
  if (platform::reg_open_key(platform::kHkeyLocalMachine, key, platform::kKeyRead | platform::kKeyWow64_32Key,
                             handle.out()) != 0)
    return "(no key)";
  char16_t text[256] = {};
  // The buffer holds 256 char16_t (512 bytes) but offers only 510, so its last unit stays zero and
  // u8 finds a terminator even when the value fills what it was given.
  std::uint32_t type = 0, size = sizeof text - sizeof(char16_t);
  if (platform::reg_query_value(handle.get(), name, &type, text, &size) != 0)
    return "(no value)";
  return u8(text);
}

class SettingsPanel : public UiTest {
protected:
  // Every test starts on the settings panel of an open window, with the loop settled.
  void SetUp() override {
    UiTest::SetUp();
    start();
    openForm();
    form().selectPanel(PilothubForm::kSettingsPanel);
    settle();
  }
  std::int32_t autorunMode() {
    // Stays -1 if getAutorunMode fails, which also fails the test through the EXPECT.
    std::int32_t mode = -1;
    EXPECT_TRUE(getAutorunMode(mode));
    return mode;
  }
  // A reference dynamic_cast throws std::bad_cast if the tray manager is not a TrayManagerBase.
  bool trayIconShown() { return dynamic_cast<TrayManagerBase &>(*app().getTrayManager(u"")).isIconShown(); }
  bool autoUpdates() { return app().getConfiguration()->isAutoUpdateChecksEnabled(); }
};

TEST_F(SettingsPanel, TurningAutomaticChecksOffAsksFirst) {
  ASSERT_TRUE(isChecked("wantAutoUpdates"));
  ASSERT_TRUE(autoUpdates());
  // A delay present means the update timer is running.
  ASSERT_TRUE(app().updateTimerDelay().has_value());

  // Unchecking opens the prompt instead of storing anything.
  click("wantAutoUpdates");
  EXPECT_EQ(form().openModalBox(), u"wantAutoUpdateChangePromptBox");
  EXPECT_TRUE(isShown("wantAutoUpdateChangePromptBox"));
  EXPECT_TRUE(autoUpdates()) << "nothing is stored before the answer";
  click("noForWantAutoUpdateChange");
  EXPECT_TRUE(isChecked("wantAutoUpdates")) << "checked again from the stored setting";
  EXPECT_TRUE(autoUpdates());
  EXPECT_FALSE(isShown("modalOverlay"));

  click("wantAutoUpdates");
  click("yesForWantAutoUpdateChange");
  EXPECT_FALSE(isChecked("wantAutoUpdates"));
  EXPECT_FALSE(autoUpdates());
  // Loaded anew from storage, not read from the application's copy.
  EXPECT_FALSE(ApplicationConfiguration::load()->isAutoUpdateChecksEnabled()) << "stored";
  EXPECT_FALSE(app().updateTimerDelay().has_value()) << "the update timer stopped";
  EXPECT_EQ(form().openModalBox(), u"");

  click("wantAutoUpdates");
  EXPECT_EQ(form().openModalBox(), u"") << "turning it on asks nothing";
  EXPECT_TRUE(autoUpdates());
  EXPECT_TRUE(app().updateTimerDelay().has_value());
}

// Both boxes are stored together: the tray box decides between the two
// autorun modes and none, with the automatic checks.
TEST_F(SettingsPanel, TheTrayBoxSetsTheAutorunMode) {
  // Start: no autorun (0) and the icon box unchecked.
  ASSERT_EQ(autorunMode(), 0);
  ASSERT_FALSE(isChecked("wantTrayIcon"));
  click("wantTrayIcon");
  EXPECT_EQ(form().openModalBox(), u"") << "no prompt to turn it on";
  EXPECT_EQ(autorunMode(), 2) << "run-silent";
  EXPECT_TRUE(trayIconShown());
  EXPECT_TRUE(isChecked("wantTrayIcon"));

  click("wantTrayIcon");
  EXPECT_EQ(form().openModalBox(), u"wantTrayIconChangePromptBox");
  EXPECT_EQ(autorunMode(), 2) << "nothing is stored before the answer";
  click("yesForWantTrayIconChange");
  // Mode 1 with the checks on; with the checks off too it drops to 0, while the icon turned on
  // gives 2 either way.
  EXPECT_EQ(autorunMode(), 1) << "checks on: run-stealth";
  EXPECT_FALSE(trayIconShown());
  EXPECT_FALSE(isChecked("wantTrayIcon"));

  click("wantAutoUpdates");
  click("yesForWantAutoUpdateChange");
  EXPECT_EQ(autorunMode(), 0) << "no checks and no icon: no autorun";
  click("wantTrayIcon");
  EXPECT_EQ(autorunMode(), 2);
  click("wantTrayIcon");
  click("yesForWantTrayIconChange");
  EXPECT_EQ(autorunMode(), 0);
}

TEST_F(SettingsPanel, AnotherProgramsAutorunIsReplacedWithTheIcon) {
  // An entry under the manager's name whose command runs another program.
  ASSERT_EQ(platform::autostart_write(u"TAVRO Pilothub", u"\"/usr/bin/other\" --action=run-silent"), 0u);
  std::int32_t mode = 0;
  ASSERT_FALSE(getAutorunMode(mode)) << "unreadable as the manager's";
  // refreshAll finds the unreadable entry and writes the icon's own mode over it.
  form().refreshAll();
  EXPECT_EQ(autorunMode(), 2) << "the refresh wrote the icon's mode";
  EXPECT_TRUE(isChecked("wantTrayIcon"));
}

// The start with the desktop is the autostart entry: the box makes it with
// the program and its start arguments on the Exec line, and takes it away.
TEST_F(SettingsPanel, TheTrayBoxWritesTheDesktopsAutostartEntry) {
  // The entry's path in the autostart directory under XDG_CONFIG_HOME.
  const std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/TAVRO Pilothub.desktop";
  ASSERT_FALSE(std::filesystem::exists(entry));
  const std::string program = u8(moduleFileText());
  // The Exec line is compared with the program and its arguments joined by one plain space, which
  // only matches for a path that needs no quoting.
  ASSERT_EQ(program.find_first_of(" \"\\$`%"), std::string::npos) << "the test's path needs no quoting";
  struct Step {
    std::vector<std::string> clicks;
    const char *arguments; // on the Exec line after the program; null: no entry
  } steps[] = {
      {{"wantTrayIcon"}, "--action=run-silent"},
      {{"wantTrayIcon", "yesForWantTrayIconChange"}, "--action=run-stealth"}, // the checks are on
      {{"wantAutoUpdates", "yesForWantAutoUpdateChange"}, nullptr},
      {{"wantTrayIcon"}, "--action=run-silent"},
      {{"wantTrayIcon", "yesForWantTrayIconChange"}, nullptr},
  };
  // The steps share state: each starts from the boxes the step before left.
  for (const Step &step : steps) {
    // A failure names its step by the step's last click.
    SCOPED_TRACE(step.clicks.back());
    for (const std::string &id : step.clicks)
      click(id);
    if (step.arguments == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(entry));
      continue;
    }
    const std::string text = testsupport::read_file(entry);
    // rfind at position 0 checks that the file starts with the header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + program + " " + step.arguments + "\n"), std::string::npos) << text;
  }
}

TEST_F(SettingsPanel, ALanguageChangeRebuildsTheWindowInIt) {
  // The library's dictionary as one that holds German too.
  useLinks({}, {testsupport::read_file(TAVRO_UI_GERMAN_DICTIONARY)});
  ASSERT_TRUE(isChecked("uiLanguageOption-en-US")) << "the current language is marked";
  // A marker on the page root; a reload of the page removes it.
  form().page().root().setAttribute(u"marked", u"1");
  click("changeUILanguage");
  settle();
  EXPECT_TRUE(form().page().root().attribute(u"marked").has_value()) << "the same language: no rebuild";

  click("uiLanguageOption-de-DE");
  // Choosing the option writes its value on the uiLanguage field's first child; the language
  // itself changes only on the button.
  EXPECT_EQ(byId("uiLanguage").child(0).attribute(u"value"), std::optional<std::u16string>(u"de-DE"));
  click("changeUILanguage");
  // Still the English text right after the click: the reload runs later, and settle lets it
  // happen.
  EXPECT_EQ(u8(byId("voicesPanelButton").innerText()), "Voices")
      << "the page changes after the click's dispatch";
  settle();
  EXPECT_FALSE(form().page().root().attribute(u"marked").has_value()) << "the page was loaded again";
  EXPECT_EQ(app().getResourceManager(u"")->getLanguage(), 1031);
  EXPECT_EQ(u8(byId("voicesPanelButton").innerText()), "Stimmen");
  EXPECT_EQ(u8(byId("updatesStatusBar").innerText()), "Ihre Produkte sind aktuell.");
  EXPECT_TRUE(isChecked("uiLanguageOption-de-DE"));
  // After the reload the window returns to the settings panel it was showing.
  EXPECT_TRUE(isChecked("settingsPanelButton")) << "the window shows the settings again";
  EXPECT_TRUE(isShown("changeUILanguage"));
  EXPECT_EQ(form().windowTitle(), QString("TAVRO Pilothub")) << "the title keeps the text made at creation";
  // The choice is also stored under the manager's machine key.
  EXPECT_EQ(machineText(u"SOFTWARE\\TAVRO", u"language"), "german");
}

} // namespace
} // namespace uitest

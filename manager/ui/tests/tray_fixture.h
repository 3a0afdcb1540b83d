// The user interface under test: the real application services over a
// temporary registry and the tests' resource libraries, offscreen Qt, tray
// icons played by doubles, scripted prompts, and window timers that tick
// only when a test steps them.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "popup_internal.h"
#include "run_until.h"
#include "tavro/app/headless_ui.h"
#include "tavro/app/prompts.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/timer.h"
#include "tavro/pilothub/application.h"
#include "tavro/pilothub/ui_factory.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/registry_text.h"
#include "tavro/testsupport/tray_double.h"
#include "tavro/ui/popup_wnd.h"
#include "tavro/ui/tray_manager.h"
#include "tavro/ui/window_timers.h"

namespace traytest {

using namespace manager;

// Answers questions from a script (No when it runs out) and keeps what was
// asked and shown.
class ScriptedPrompter : public Prompter {
public:
  bool askYesNo(const std::u16string &caption, const std::u16string &text, PromptIcon icon) override {
    asked.push_back({caption, text, icon});
    if (answers.empty())
      return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void showMessage(const std::u16string &caption, const std::u16string &text, PromptIcon icon) override {
    shown.push_back({caption, text, icon});
  }
  struct Prompt {
    std::u16string caption;
    std::u16string text;
    PromptIcon icon;
  };
  std::deque<bool> answers;
  std::vector<Prompt> asked;
  std::vector<Prompt> shown;
};

// Real tray managers on tray doubles, headless forms, recorded program
// starts.
class TestUiFactory : public UiFactory {
public:
  std::unique_ptr<ITrayManager> makeTrayManager(const std::u16string &profileKey) override {
    auto icon = std::make_unique<testsupport::TrayDouble>();
    icons[profileKey] = icon.get();
    return std::make_unique<TrayManager>(profileKey, std::move(icon));
  }
  std::unique_ptr<IUIManager> makeUIManager(const std::u16string &profileKey) override {
    return std::make_unique<HeadlessUIManager>(profileKey);
  }
  bool launchLectino() override {
    launched.push_back("lectino");
    return false;
  }
  bool launchReader() override {
    launched.push_back("reader");
    return false;
  }
  // The icon double of the latest tray manager of each profile key.
  std::map<std::u16string, testsupport::TrayDouble *, ProfileKeyLess> icons;
  std::vector<std::string> launched;
};

inline std::string utf8(std::u16string_view text) { return platform::utf16_to_utf8(text); }

class UiTest : public testing::Test {
protected:
  static constexpr int kPredicateHeld = uitests::kPredicateHeld;
  static constexpr int kLimitPassed = uitests::kLimitPassed;

  void SetUp() override {
    testsupport::testApplication();
    ::setenv("TAVRO_REGISTRY_DIR", registry_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // Autostart entries go to the run's own configuration folder.
    ::setenv("XDG_CONFIG_HOME", (runtime_.path() / "config").c_str(), 1);
    ::unsetenv("TAVRO_UI_TRACE");
    setPrompter(&prompts_);
    WindowTimers::setClockStopped(true);
  }
  void TearDown() override {
    PopupWnd::destroyInstance();
    keepAlive_.reset();
    app_.reset();
    setPrompter(nullptr);
    WindowTimers::setClockStopped(false);
    overrideLayeredAlphaSupport(std::nullopt);
    ::unsetenv("TAVRO_REGISTRY_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // Builds and initialises the application with nothing to run; a task of
  // level 1 keeps it from ending while the test works.
  void start() {
    TavroCenterApplication::Parts parts;
    parts.products = makeOfflineProductServices();
    auto ui = std::make_unique<TestUiFactory>();
    ui_ = ui.get();
    parts.ui = std::move(ui);
    parts.resourcesFolder = Path(platform::utf8_to_utf16(TAVRO_UI_TEST_RESOURCES));
    parts.commandLine = u"tavro-pilothub --action=none";
    app_ = std::make_unique<TavroCenterApplication>(std::move(parts));
    app_->initialize();
    keepAlive_ = app_->getTaskTracker()->track(1);
  }

  // A profile of the brand (vendor and integration "V"/brand) besides the
  // default one; its key.
  std::u16string addProfile(const std::u16string &brand) {
    importRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\TAVRO\\TAVRO Pilothub]\n\"Profile-V-" + utf8(brand) +
                   "\"=\"" + utf8(brand) + "\"\n");
    app_->createProfile(u"V", brand);
    return makeProfileKey(u"V", brand);
  }

  TavroCenterApplication &app() { return *app_; }
  TrayManager &tray(const std::u16string &key = u"") {
    return dynamic_cast<TrayManager &>(*app_->getTrayManager(key));
  }
  testsupport::TrayDouble &icon(const std::u16string &key = u"") { return *ui_->icons.at(key); }
  HeadlessUIManager &forms(const std::u16string &key = u"") {
    return dynamic_cast<HeadlessUIManager &>(*app_->getUIManager(key));
  }
  std::int32_t highestLevel() { return app_->getTaskTracker()->getHighestLevel(); }

  // Delivers the posted window messages and calls.
  static void deliver() { QCoreApplication::sendPostedEvents(); }

  // Runs the main loop until the predicate holds (kPredicateHeld), the
  // application quits (0) or a minute passes (kLimitPassed).
  int runUntil(const std::function<bool()> &predicate) { return uitests::runUntil(*app_, predicate); }

  static void importRegistry(const std::string &lines) {
    ASSERT_EQ(testsupport::import_registry(lines), "") << lines;
  }

  testsupport::TempDir registry_;
  testsupport::TempDir runtime_;
  ScriptedPrompter prompts_;
  TestUiFactory *ui_ = nullptr;
  std::unique_ptr<TavroCenterApplication> app_;
  TrackedTaskHandle keepAlive_;
};

} // namespace traytest

// The application under test: a temporary registry and runtime folder, the
// tests' resource libraries, offscreen Qt, the headless interface, scripted
// prompts, an injected clock and a double of the products layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "environment_internal.h"
#include "tavro/app/headless_ui.h"
#include "tavro/app/prompts.h"
#include "tavro/app/registry_values.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/timer.h"
#include "tavro/pilothub/application.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/wait.h"

namespace apptest {

using namespace manager;

// A profile's products and update service as the tests play them: checks
// run until the test finishes them.
class FakeBackend : public ProfileBackend {
public:
  FakeBackend(std::u16string vendor, std::u16string integration)
      : vendor_(std::move(vendor)), integration_(std::move(integration)) {}

  ProductList *productList() override { return nullptr; }
  ServerCommunicator *serverCommunicator() override { return nullptr; }
  std::u16string vendor() const override { return vendor_; }
  std::u16string integration() const override { return integration_; }
  void refreshProducts() override { ++refreshes; }
  void startContentRefresh() override { ++contentRefreshes; }
  // As the update check: one level-5 task while it runs, and the next
  // automatic check postponed.
  void checkForUpdates(std::int32_t mode) override {
    checks.push_back(mode);
    requestedMode_ = std::max(requestedMode_, mode);
    IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
    if (!task_) {
      task_ = services->getTaskTracker()->track(5);
      stateChanged();
    }
    services->restartUpdateTimer();
  }
  CheckReport getLastCheckResult() override { return report; }
  std::int32_t getDownloadState() override { return downloadState; }
  void approveAllOffered(bool approve) override { approvals.push_back(approve); }

  bool isChecking() const { return task_ != nullptr; }
  // Ends the running check with the result: its mode is the highest one
  // asked for, then checkFinished and stateChanged fire and the check's task
  // ends (on the calling thread).
  void finishCheck(CheckReport result) {
    result.mode = requestedMode_;
    requestedMode_ = 0;
    report = std::move(result);
    checkFinished();
    stateChanged();
    TrackedTaskHandle task = std::move(task_);
  }

  int refreshes = 0;
  int contentRefreshes = 0;
  std::vector<std::int32_t> checks;
  std::vector<bool> approvals;
  CheckReport report;
  std::int32_t downloadState = 0;

private:
  std::u16string vendor_;
  std::u16string integration_;
  std::int32_t requestedMode_ = 0;
  TrackedTaskHandle task_;
};

class FakeProducts : public ProductServices {
public:
  std::unique_ptr<ProfileBackend> makeProfile(const std::u16string &vendor,
                                              const std::u16string &integration) override {
    auto backend = std::make_unique<FakeBackend>(vendor, integration);
    backends[makeProfileKey(vendor, integration)] = backend.get();
    return backend;
  }
  void createInstallMutex() override { ++installMutexCreated; }
  void closeInstallMutex() override { ++installMutexClosed; }

  // The latest backend of each profile key.
  std::map<std::u16string, FakeBackend *, ProfileKeyLess> backends;
  int installMutexCreated = 0;
  int installMutexClosed = 0;
};

// Answers questions from a script (No when it runs out) and keeps what was
// asked.
class ScriptedPrompter : public Prompter {
public:
  bool askYesNo(const std::u16string &caption, const std::u16string &text, PromptIcon) override {
    asked.push_back({caption, text});
    if (answers.empty())
      return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void showMessage(const std::u16string &caption, const std::u16string &text, PromptIcon) override {
    shown.push_back({caption, text});
  }
  std::deque<bool> answers;
  std::vector<std::pair<std::u16string, std::u16string>> asked;
  std::vector<std::pair<std::u16string, std::u16string>> shown;
};

inline std::string utf8(std::u16string_view text) { return platform::utf16_to_utf8(text); }

// A check's outcome as the update service would leave it.
inline CheckReport checkResult(std::int32_t result, std::shared_ptr<TrayBaloon> popup = nullptr,
                               std::vector<CheckReport::Offer> offers = {}) {
  CheckReport report;
  report.result = result;
  report.popup = std::move(popup);
  report.offers = std::move(offers);
  return report;
}

class AppTest : public testing::Test {
protected:
  // The loop codes of runUntil.
  static constexpr int kPredicateHeld = 98;
  static constexpr int kLimitPassed = 99;

  void SetUp() override {
    testsupport::testApplication();
    ::setenv("TAVRO_REGISTRY_DIR", registry_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // Autostart entries go to the run's own configuration folder.
    ::setenv("XDG_CONFIG_HOME", (runtime_.path() / "config").c_str(), 1);
    ::unsetenv("TAVRO_UI_TRACE");
    resetEnvironmentCaches();
    setPrompter(&prompts_);
    HeadlessTrayManager::setDisplaySecondLength(1);
  }
  void TearDown() override {
    app_.reset();
    setPrompter(nullptr);
    HeadlessTrayManager::setDisplaySecondLength(1000);
    resetEnvironmentCaches();
    ::unsetenv("TAVRO_REGISTRY_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // Builds the application with the options (after the program name) and
  // initialises it; before runs between construction and initialisation.
  // The result of initialize; ApplicationRunException passes.
  bool start(const std::string &options = "", const std::function<void()> &before = {}) {
    app_.reset();
    TavroCenterApplication::Parts parts;
    auto products = std::make_unique<FakeProducts>();
    products_ = products.get();
    parts.products = std::move(products);
    parts.ui = makeHeadlessUiFactory();
    parts.resourcesFolder = Path(platform::utf8_to_utf16(TAVRO_APP_TEST_RESOURCES));
    parts.commandLine = u"tavro-pilothub " + platform::utf8_to_utf16(options);
    parts.tickCount = [this] { return ticks; };
    parts.currentTime = [this] { return now; };
    app_ = std::make_unique<TavroCenterApplication>(std::move(parts));
    if (before)
      before();
    return app_->initialize();
  }

  TavroCenterApplication &app() { return *app_; }
  FakeBackend &backend(const std::u16string &key = u"") {
    FakeBackend *b = products_->backends.at(key);
    return *b;
  }
  HeadlessTrayManager &tray(const std::u16string &key = u"") {
    return dynamic_cast<HeadlessTrayManager &>(*app_->getTrayManager(key));
  }
  HeadlessUIManager &ui(const std::u16string &key = u"") {
    return dynamic_cast<HeadlessUIManager &>(*app_->getUIManager(key));
  }
  std::int32_t highestLevel() { return app_->getTaskTracker()->getHighestLevel(); }

  // Runs the main loop until the application quits (0), the predicate holds
  // (kPredicateHeld) or a minute passes (kLimitPassed: only a hang ends it
  // so).
  int runUntil(const std::function<bool()> &predicate = {}) {
    MessageLoop *loop = app_->getMessageLoop();
    Timer poll, limit;
    poll.elapsed.connect([&] {
      if (predicate && predicate())
        loop->quit(kPredicateHeld);
    });
    limit.elapsed.connect([&] { loop->quit(kLimitPassed); });
    poll.startPeriodic(2);
    limit.startOnce(testsupport::run_limit_ms(std::chrono::minutes(1)));
    return app_->run();
  }

  // Values under HKEY_LOCAL_MACHINE in the 32-bit view, where the manager
  // keeps its keys.
  static void setMachineString(const char16_t *path, const char16_t *name, const std::u16string &text) {
    registry::Key key;
    ASSERT_TRUE(
        key.create(platform::kHkeyLocalMachine, path, platform::kKeyAllAccess | registry::kTavroView));
    ASSERT_EQ(registry::writeString(key.get(), name, text), 0u);
  }
  static void setMachineDword(const char16_t *path, const char16_t *name, std::uint32_t value) {
    registry::Key key;
    ASSERT_TRUE(
        key.create(platform::kHkeyLocalMachine, path, platform::kKeyAllAccess | registry::kTavroView));
    ASSERT_EQ(registry::writeDword(key.get(), name, value), 0u);
  }
  static void deleteMachineValue(const char16_t *path, const char16_t *name) {
    registry::Key key;
    if (key.open(platform::kHkeyLocalMachine, path, platform::kKeyAllAccess | registry::kTavroView))
      platform::reg_delete_value(key.get(), name);
  }
  // Registers the profile as its installer does.
  static void registerProfile(const std::u16string &vendor, const std::u16string &integration) {
    setMachineString(registry::kManagerKey, (u"profile-" + vendor + u"-" + integration).c_str(), u"");
  }

  testsupport::TempDir registry_;
  testsupport::SocketDir runtime_;
  ScriptedPrompter prompts_;
  FakeProducts *products_ = nullptr;
  std::unique_ptr<TavroCenterApplication> app_;
  std::uint64_t ticks = 1000000;
  std::int64_t now = 1700000000;
};

} // namespace apptest

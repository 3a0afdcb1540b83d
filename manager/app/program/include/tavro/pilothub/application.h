// The manager's application object: it builds every service in a fixed
// order, keeps the profiles, runs the commands of its own and of later
// starts, times the update checks, presents their results, and ends the
// program when the shutdown level asked for reaches the highest level of any
// live task.
#pragma once

#include <boost/signals2.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tavro/app/application_configuration.h"
#include "tavro/app/application_services.h"
#include "tavro/app/task_tracker.h"
#include "tavro/common/instance.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/path.h"
#include "tavro/common/resource_manager.h"
#include "tavro/common/timer.h"
#include "tavro/pilothub/profile_backend.h"
#include "tavro/pilothub/ui_factory.h"

namespace manager {

class LocaleTable;
class RegistryChangeWatcher;
class XmlObjectReader;

// Every fatal start-up failure (the process ends with -2), with its reason
// for the message on the standard error.
class ApplicationRunException : public std::exception {
public:
  ApplicationRunException() = default;
  explicit ApplicationRunException(std::string reason) : reason_(std::move(reason)) {}
  const char *what() const noexcept override { return "ApplicationRunException"; }
  // Why the start failed, in UTF-8; empty when no reason was given.
  const std::string &reason() const { return reason_; }

private:
  std::string reason_;
};

class TavroCenterApplication final : public IApplicationServices, public ITavroCenterApplication {
public:
  // The first automatic check comes this many seconds after the start
  // (83 h 20 min), every later one a check period after the last check.
  static constexpr std::uint32_t kFirstCheckDelaySeconds = 300000;
  static constexpr std::uint32_t kCheckPeriod = 86400000;
  static constexpr std::uint32_t kRefreshPeriod = 43200000;
  // Registry changes closer than this come as one reload.
  static constexpr std::uint32_t kSettleDelay = 150;
  // How soon a quit that found the volatile state busy is decided again.
  static constexpr std::uint32_t kQuitRetryDelay = 10;
  // The code run returns when quitting failed on the single-instance guard.
  static constexpr int kInstanceFailure = -1;

  struct Parts {
    std::unique_ptr<ProductServices> products;
    std::unique_ptr<UiFactory> ui;
    // The resource libraries' folder (the program's "Resources" folder).
    Path resourcesFolder;
    // The command line; none: the process's own.
    std::optional<std::u16string> commandLine;
    // A 64-bit monotonic millisecond clock (GetTickCount) and the time in
    // seconds since 1970; both the system's when empty.
    std::function<std::uint64_t()> tickCount;
    std::function<std::int64_t()> currentTime;
  };

  // Publishes the application; the default profile (key "") exists from
  // here on, without parts until initialize.
  explicit TavroCenterApplication(Parts parts);
  ~TavroCenterApplication();
  TavroCenterApplication(const TavroCenterApplication &) = delete;
  TavroCenterApplication &operator=(const TavroCenterApplication &) = delete;

  // Builds every service and runs the start command; false when the command
  // leaves nothing to run. Throws ApplicationRunException.
  bool initialize();
  // Runs the main loop until quit; its code (kInstanceFailure when quitting
  // failed on the single-instance guard).
  int run();
  // Quits when the shutdown level reaches the highest live level.
  void coordinateShutdown();
  // Ends the main loop; false while another process holds the volatile
  // state.
  bool quit();

  // IApplicationServices
  ApplicationConfiguration *getConfiguration() override { return configuration_.get(); }
  MessageLoop *getMessageLoop() override { return mainLoop_ ? &*mainLoop_ : nullptr; }
  IInvokable *getInvoker() override;
  LocaleTable *getLocaleTable() override { return localeTable_.get(); }
  IResourceManager *getResourceManager(const std::u16string &profileKey) override;
  TaskTracker *getTaskTracker() override { return taskTracker_.get(); }
  ITrayManager *getTrayManager(const std::u16string &profileKey) override;
  ProductList *getProductList(const std::u16string &profileKey) override;
  ServerCommunicator *getServerCommunicator(const std::u16string &profileKey) override;
  IUIManager *getUIManager(const std::u16string &profileKey) override;
  IUIManager *getFormManager(const std::u16string &profileKey) override { return getUIManager(profileKey); }
  std::int32_t getProfileKind(const std::u16string &profileKey) override;
  std::int32_t getDefaultProfileKind() override { return getProfileKind(u""); }
  void setLanguage(std::uint16_t language) override;
  void refreshProducts(const std::u16string &profileKey) override;
  void openLink(const std::u16string &url, bool onWorkerThread) override;
  void requestShutdown(std::int32_t level) override;
  void setUpdateChecksEnabled(bool enabled) override;
  void restartUpdateTimer() override;

  // ITavroCenterApplication
  std::u16string getDefaultProfileBrand() override;
  std::u16string getDefaultProfileEdition() override;
  void postUpdatesReadyCheck(const std::u16string &profileKey) override;
  void onInstallFinished(const std::u16string &vendor, const std::u16string &integration) override;

  // Profiles.
  void createProfile(const std::u16string &vendor, const std::u16string &integration);
  bool hasProfile(const std::u16string &profileKey) const;
  std::u16string readProfileBrand(const std::u16string &vendor, const std::u16string &integration,
                                  std::u16string &edition);
  void applyProfileKind(const std::u16string &profileKey);
  static std::uint16_t readStoredLanguage();
  // Throws std::runtime_error "CRegKey::Open() failed" or
  // "CRegKey::SetStringValue() failed".
  static void storeLanguage(std::uint16_t language);
  void onTrayActivated();
  void onTrayCommand(int command);

  // Commands.
  bool executeCommand(XmlObjectReader &reader);
  void executeCommandLine(const std::u16string &text);
  void onCopyData(CopyDataRole role, const MemoryView &view);

  // Update results, notifications and timers.
  void onUpdateTimer();
  void onCheckFinished(const std::u16string &profileKey);
  void checkUpdatesReady(const std::u16string &profileKey);
  void showUpdates(const std::u16string &vendor, const std::u16string &integration);
  void onUpdatesBalloonFinished(bool clicked, const std::u16string &vendor,
                                const std::u16string &integration);
  void approveOffered(bool approve, const std::u16string &profileKey);
  void onRegistryChanged();
  void onRegistrySettled();
  void periodicRefresh();

  // What tests read: the shutdown level asked for, the delay the update
  // timer was last armed with (while it runs), whether the registry is
  // watched.
  std::int32_t shutdownLevel() const { return shutdownLevel_; }
  std::optional<std::uint32_t> updateTimerDelay() const;
  bool isWatchingRegistry() const { return registryWatcher_ != nullptr; }
  ProfileBackend *getBackend(const std::u16string &profileKey);

private:
  struct ApplicationData {
    std::int32_t kind = kProfileKindTavro;
    std::u16string brand;
    std::u16string edition;
    std::u16string vendor;
    std::u16string integration;
    // Released in this order: the backend, the resources, the tray, the
    // forms.
    std::unique_ptr<IUIManager> uiManager;
    std::unique_ptr<ITrayManager> trayManager;
    std::unique_ptr<ResourceManager> resourceManager;
    std::unique_ptr<ProfileBackend> backend;
  };
  using Profiles = std::map<std::u16string, std::shared_ptr<ApplicationData>, ProfileKeyLess>;

  ApplicationData *findProfile(const std::u16string &profileKey) const;
  bool onMainThread() const;
  // Runs the callback on the main loop while the application lives.
  void post(std::function<void()> callback);
  std::shared_ptr<TrayBaloon> makeBalloon(const std::u16string &profileKey, const std::u16string &title,
                                          const std::u16string &text, std::int32_t iconKind);
  // Clicking the balloon brings up the updates of the backend's profile.
  void bindShowUpdates(const std::shared_ptr<TrayBaloon> &balloon, const ProfileBackend &backend);
  void armUpdateTimer(std::uint32_t milliseconds);
  void watchRegistry();
  void rememberDefaultProfile();

  Parts parts_;
  const std::uint32_t mainThread_;
  std::uint64_t tick() const;
  // Destroyed last, after everything below.
  Profiles profiles_;
  std::shared_ptr<ApplicationConfiguration> configuration_;
  std::unique_ptr<LocaleTable> localeTable_;
  std::unique_ptr<TaskTracker> taskTracker_;
  ApplicationTargetWindow targetWindow_;
  boost::signals2::connection trackerConnection_;
  std::int32_t shutdownLevel_ = 0;
  TrackedTaskHandle residentTask_;
  // The level-5 task of a "check-updates" command, per profile, until its
  // result is presented.
  std::map<std::u16string, TrackedTaskHandle, ProfileKeyLess> commandChecks_;
  Timer refreshTimer_;
  std::unique_ptr<RegistryChangeWatcher> registryWatcher_;
  Timer settleTimer_;
  std::uint64_t startTick_ = 0;
  bool updateChecksEnabled_ = false;
  Timer updateTimer_;
  std::uint32_t updateTimerDelay_ = 0;
  Timer quitRetryTimer_;
  bool quitFailed_ = false;
  // The default profile's brand and edition for other threads.
  mutable std::mutex defaultProfileLock_;
  std::u16string defaultBrand_;
  std::u16string defaultEdition_;
  // In place: the loop is no class to delete through a pointer.
  std::optional<MessageLoop> mainLoop_;
  // Slots of other threads and posted calls hold it weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace manager

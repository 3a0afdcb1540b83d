// Update results, notifications, the update timer and the registry's
// changes.
#include <cstdlib>

#include "tavro/app/environment.h"
#include "tavro/common/message_loop.h"
#include "tavro/pilothub/application.h"
#include "tavro/products/server_communicator.h"

namespace manager {

// Runs automatic update checks and shows their results. setUpdateChecksEnabled and
// restartUpdateTimer arm a one-shot timer. When it fires, onUpdateTimer picks one registered
// profile, builds it if needed and asks for a non-invasive check. The backend's checkFinished
// reaches onCheckFinished, which moves to the main thread, turns the CheckReport into a tray
// balloon or the updates view, and releases any command task kept for that profile. Balloon and
// form callbacks hold a weak copy of alive_ and do nothing once it has expired. Registry changes
// hand off to settleTimer_ before the default profile's language and products are reloaded.
void TavroCenterApplication::armUpdateTimer(std::uint32_t milliseconds) {
  updateTimerDelay_ = milliseconds;
  updateTimer_.startOnce(milliseconds);
}

// Reports the delay last armed, but only while the timer still runs; once it has fired or been
// stopped, the result is nullopt.
std::optional<std::uint32_t> TavroCenterApplication::updateTimerDelay() const {
  if (!updateTimer_.isRunning())
    return std::nullopt;
  return updateTimerDelay_;
}

// Setting the current state again returns early, so enabling twice does not push back a pending
// check.
void TavroCenterApplication::setUpdateChecksEnabled(bool enabled) {
  if (enabled == updateChecksEnabled_)
    return;
  updateChecksEnabled_ = enabled;
  if (!enabled) {
    updateTimer_.stop();
    return;
  }
  // The clock is 64-bit, so the difference never wraps.
  std::int64_t delay = std::int64_t{kFirstCheckDelaySeconds} * 1000 + static_cast<std::int64_t>(startTick_) -
                       static_cast<std::int64_t>(tick());
  // The first check is due kFirstCheckDelaySeconds after startTick_, and the remainder is clamped
  // to at least 10 ms. For example, with 300 s and enabling 100 s after start: 300000 + start -
  // (start + 100000) = 200000 ms. Enabling 400 s after start gives -100000, so 10 is used.
  armUpdateTimer(delay > 10 ? static_cast<std::uint32_t>(delay) : 10);
}

// Does nothing while checks are disabled, so the timer stays stopped.
void TavroCenterApplication::restartUpdateTimer() {
  if (updateChecksEnabled_)
    armUpdateTimer(kCheckPeriod);
}

void TavroCenterApplication::onUpdateTimer() {
  std::vector<std::pair<std::u16string, std::u16string>> pairs = listRegisteredProfiles();
  if (pairs.empty())
    return;
  std::size_t chosen = 0;
  if (pairs.size() > 1) {
    // The generator is reseeded from parts_.currentTime() on each fire. With three pairs and
    // rand() returning 7, pair 1 is chosen; a single pair skips the draw.
    std::srand(static_cast<unsigned>(parts_.currentTime()));
    chosen = static_cast<std::size_t>(std::rand()) % pairs.size();
  }
  const auto &[vendor, integration] = pairs[chosen];
  const std::u16string key = makeProfileKey(vendor, integration);
  // A profile not yet built is created first. One that fails to build is skipped on this fire.
  if (!hasProfile(key)) {
    try {
      createProfile(vendor, integration);
    } catch (const std::exception &) {
      return; // a registered profile that cannot be built is not checked
    }
  }
  // Non-invasive mode means onCheckFinished reacts only to no-update and offer results, never to
  // errors.
  getBackend(key)->checkForUpdates(ServerCommunicator::kNonInvasive);
}

// Vendor and integration are copied out of the backend when the balloon is bound, so a click opens
// the updates for that pair through showUpdates.
void TavroCenterApplication::bindShowUpdates(const std::shared_ptr<TrayBaloon> &balloon,
                                             const ProfileBackend &backend) {
  std::weak_ptr<int> alive = alive_;
  balloon->finished.connect(
      [this, alive, vendor = backend.vendor(), integration = backend.integration()](bool clicked) {
        if (!alive.expired())
          onUpdatesBalloonFinished(clicked, vendor, integration);
      });
}

// May be called on a communicator thread; it reposts itself to the main loop with a copy of the
// key and handles the report there.
void TavroCenterApplication::onCheckFinished(const std::u16string &profileKey) {
  if (!onMainThread()) {
    post([this, profileKey] { onCheckFinished(profileKey); });
    return;
  }
  ApplicationData *p = findProfile(profileKey);
  if (p == nullptr || !p->backend)
    return;
  CheckReport report = p->backend->getLastCheckResult();
  std::shared_ptr<TrayBaloon> balloon;
  // Invasive checks report each listed outcome. Failures and no-updates get balloons, while offers
  // open the updates view directly with no balloon.
  if (report.mode == ServerCommunicator::kInvasive) {
    switch (report.result) {
    case ServerCommunicator::kTransferFailed:
      balloon = makeBalloon(profileKey, u"Common.Tavro", u"Tray.UpdateFailedDueToConnectionProblems",
                            TrayBaloon::kIconWarning);
      break;
    case ServerCommunicator::kUnusableReply:
      balloon = makeBalloon(profileKey, u"Common.Tavro", u"Tray.UpdateFailed", TrayBaloon::kIconWarning);
      break;
    case ServerCommunicator::kErrorReply:
      // The service's own words, not translated.
      balloon = std::make_shared<TrayBaloon>(translate(u"Common.Tavro", profileKey), report.errorMessage,
                                             TrayBaloon::kIconError, u"", u"", false, 15);
      break;
    case ServerCommunicator::kNoUpdates:
      balloon = report.popup ? report.popup
                             : makeBalloon(profileKey, u"Tray.NoUpdatesAvailable.Title",
                                           u"PilothubForm.UpdateStatus.UpdatesUnavailable",
                                           TrayBaloon::kIconInformation);
      break;
    case ServerCommunicator::kUpdatesOffered:
      showUpdates(p->backend->vendor(), p->backend->integration());
      break;
    default:
      break;
    }
  } else if (report.result == ServerCommunicator::kNoUpdates ||
             report.result == ServerCommunicator::kUpdatesOffered) {
    // For example, offers {NotApproved, NotInContract} give a balloon, because the second is not
    // NotApproved, but {NotApproved} alone gives none.
    if (report.result == ServerCommunicator::kUpdatesOffered) {
      // Offers the user has seen and left unapproved do not count.
      for (CheckReport::Offer offer : report.offers) {
        if (offer == CheckReport::Offer::NotApproved)
          continue;
        balloon = makeBalloon(profileKey, u"Tray.UpdatesAvailable.Title", u"Tray.UpdatesAvailable.Message",
                              TrayBaloon::kIconInformation);
        bindShowUpdates(balloon, *p->backend);
        break;
      }
    }
    // The service's weekly balloon replaces it when due.
    if (configuration_->updateBalloonDue && report.popup) {
      balloon = report.popup;
      // Storing the time and clearing the flag keep the service popup from replacing later
      // balloons until it is due again.
      configuration_->storeUpdateBalloonTime();
      configuration_->updateBalloonDue = false;
    }
  }
  if (balloon)
    p->trayManager->queueBalloon(balloon);
  // A "check-updates" command's reason to stay ends once its result is out.
  auto it = commandChecks_.find(profileKey);
  if (it != commandChecks_.end()) {
    // The handle is moved out before the erase, and the task is released when it leaves scope,
    // after the map no longer holds it.
    TrackedTaskHandle task = std::move(it->second);
    commandChecks_.erase(it);
  }
}

// Tavro profiles get the updates panel of the main window. Other kinds get a separate
// product-updates form, whose accept callback is connected only when the form was newly created,
// so reopening it adds no second approver.
void TavroCenterApplication::showUpdates(const std::u16string &vendor, const std::u16string &integration) {
  if (!onMainThread()) {
    post([this, vendor, integration] { showUpdates(vendor, integration); });
    return;
  }
  const std::u16string key = makeProfileKey(vendor, integration);
  ApplicationData *p = findProfile(key);
  if (p == nullptr || !p->uiManager)
    return;
  if (p->kind == kProfileKindTavro) {
    p->uiManager->showPilothubForm(key);
    p->uiManager->refreshAll();
    p->uiManager->selectPanel(IUIManager::kUpdatesPanel);
    return;
  }
  bool created = false;
  p->uiManager->showProductUpdatesForm(key, &created);
  if (created) {
    std::weak_ptr<int> alive = alive_;
    p->uiManager->connectUpdatesAccepted([this, alive, key](bool approve) {
      if (!alive.expired())
        approveOffered(approve, key);
    });
  }
}

void TavroCenterApplication::onUpdatesBalloonFinished(bool clicked, const std::u16string &vendor,
                                                      const std::u16string &integration) {
  if (clicked)
    showUpdates(vendor, integration);
}

void TavroCenterApplication::approveOffered(bool approve, const std::u16string &profileKey) {
  if (ProfileBackend *b = getBackend(profileKey))
    b->approveAllOffered(approve);
}

// Only posts, so checkUpdatesReady always runs on the main loop, even when stateChanged fires on
// another thread.
void TavroCenterApplication::postUpdatesReadyCheck(const std::u16string &profileKey) {
  post([this, profileKey] { checkUpdatesReady(profileKey); });
}

void TavroCenterApplication::checkUpdatesReady(const std::u16string &profileKey) {
  ApplicationData *p = findProfile(profileKey);
  if (p == nullptr || !p->backend)
    return;
  // At download state 2, a balloon with the agreement phrase is queued, and clicking it opens the
  // updates view.
  if (p->backend->getDownloadState() == 2) {
    auto balloon =
        makeBalloon(profileKey, u"Common.TavroPilothub", u"PilothubForm.UpdateStatus.ClickToExecuteAgreement",
                    TrayBaloon::kIconInformation);
    bindShowUpdates(balloon, *p->backend);
    p->trayManager->queueBalloon(balloon);
  }
  if (p->uiManager->isPilothubFormOpen())
    p->uiManager->refreshAll();
}

void TavroCenterApplication::onInstallFinished(const std::u16string &vendor,
                                               const std::u16string &integration) {
  const std::u16string key = makeProfileKey(vendor, integration);
  ApplicationData *p = findProfile(key);
  if (p == nullptr || !p->trayManager)
    return;
  // Uses the same weak guard as bindShowUpdates, so a click after the application is gone does
  // nothing.
  auto balloon = makeBalloon(key, u"Tray.Tooltip", u"ProductUpdatesForm.UpdateStatus.Done",
                             TrayBaloon::kIconInformation);
  std::weak_ptr<int> alive = alive_;
  balloon->finished.connect([this, alive, vendor, integration](bool clicked) {
    if (!alive.expired())
      onUpdatesBalloonFinished(clicked, vendor, integration);
  });
  p->trayManager->queueBalloon(balloon);
}

// Hands off to the settle timer, so the reload in onRegistrySettled runs kSettleDelay after the
// change.
void TavroCenterApplication::onRegistryChanged() { settleTimer_.startOnce(kSettleDelay); }

void TavroCenterApplication::onRegistrySettled() {
  ApplicationData *p = findProfile(u"");
  if (p == nullptr || !p->resourceManager)
    return;
  // The language is reread from the registry, the forms take the language the resource manager
  // reports, and then the default product list is rebuilt.
  p->resourceManager->setLanguage(readStoredLanguage(), p->brand);
  p->uiManager->setLanguage(p->resourceManager->getLanguage());
  refreshProducts(u"");
}

// Refreshes only the default profile.
void TavroCenterApplication::periodicRefresh() { refreshProducts(u""); }

} // namespace manager

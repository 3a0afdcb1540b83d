// A products layer with no products and no service, for runs that must not
// reach the network (the command line fuzz target).
#include "tavro/app/application_services.h"
#include "tavro/app/task_tracker.h"
#include "tavro/common/message_loop.h"
#include "tavro/pilothub/profile_backend.h"

namespace manager {
namespace {

// A profile without products whose update checks cannot reach a service:
// each check ends on the next turn of the main loop with a failed
// transfer.
class OfflineBackend : public ProfileBackend {
public:
  OfflineBackend(std::u16string vendor, std::u16string integration)
      : vendor_(std::move(vendor)), integration_(std::move(integration)) {}

  ProductList *productList() override { return nullptr; }
  ServerCommunicator *serverCommunicator() override { return nullptr; }
  std::u16string vendor() const override { return vendor_; }
  std::u16string integration() const override { return integration_; }
  void refreshProducts() override {}
  void startContentRefresh() override {}

  void checkForUpdates(std::int32_t mode) override {
    requestedMode_ = std::max(requestedMode_, mode);
    IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
    if (!task_) {
      TaskTracker *tracker = services != nullptr ? services->getTaskTracker() : nullptr;
      task_ = tracker != nullptr ? tracker->track(5) : TrackedTaskHandle();
      std::weak_ptr<int> alive = alive_;
      MessageLoop::invokeOnMain([this, alive] {
        if (!alive.expired())
          finishCheck();
      });
      stateChanged();
    }
    if (services != nullptr)
      services->restartUpdateTimer();
  }

  CheckReport getLastCheckResult() override { return last_; }
  std::int32_t getDownloadState() override { return 0; }
  void approveAllOffered(bool) override {}

private:
  void finishCheck() {
    last_ = CheckReport{};
    last_.mode = requestedMode_;
    last_.result = 1;
    requestedMode_ = 0;
    checkFinished();
    stateChanged();
    TrackedTaskHandle task = std::move(task_);
  }

  std::u16string vendor_;
  std::u16string integration_;
  std::int32_t requestedMode_ = 0;
  CheckReport last_;
  TrackedTaskHandle task_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class OfflineProductServices : public ProductServices {
public:
  std::unique_ptr<ProfileBackend> makeProfile(const std::u16string &vendor,
                                              const std::u16string &integration) override {
    return std::make_unique<OfflineBackend>(vendor, integration);
  }
  void createInstallMutex() override {}
  void closeInstallMutex() override {}
};

} // namespace

std::unique_ptr<ProductServices> makeOfflineProductServices() {
  return std::make_unique<OfflineProductServices>();
}

} // namespace manager

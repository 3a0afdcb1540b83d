// What the application needs of a profile's products and of its update
// service conversation, and of the products layer as a whole. The products
// layer provides them over its ProductList and ServerCommunicator
// (makeProductServices); tests run doubles.
#pragma once

#include <boost/signals2.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/app/tray_baloon.h"

namespace manager {

class ProductList;
class ServerCommunicator;
struct UpdateSettings;

// The result of a profile's last update check as the application presents
// it.
struct CheckReport {
  // Each offered product's standing in the update contract, in reply order.
  enum class Offer { NotInContract, Approved, NotApproved };

  // Feedback mode: 1 automatic (non-invasive), 2 asked for by the user.
  std::int32_t mode = 0;
  // 0 none yet, 1 transfer failed, 2 unusable reply, 3 error reply, 4 no
  // updates, 5 updates offered.
  std::int32_t result = 0;
  // The error reply's message (result 3).
  std::u16string errorMessage;
  // The reply's own balloon, or null.
  std::shared_ptr<TrayBaloon> popup;
  std::vector<Offer> offers;
};

class ProfileBackend {
public:
  virtual ~ProfileBackend() = default;

  // The products layer's objects, handed out through IApplicationServices;
  // null where the layer has none.
  virtual ProductList *productList() = 0;
  virtual ServerCommunicator *serverCommunicator() = 0;
  // The communicator's vendor and integration.
  virtual std::u16string vendor() const = 0;
  virtual std::u16string integration() const = 0;

  // Rebuilds the product list from the registry.
  virtual void refreshProducts() = 0;
  // Starts the content service refresh (at profile creation).
  virtual void startContentRefresh() = 0;
  // Starts or joins an update check of the feedback mode; it holds a task of
  // level 5 while it runs and postpones the next automatic check.
  virtual void checkForUpdates(std::int32_t mode) = 0;
  virtual CheckReport getLastCheckResult() = 0;
  // 0 nothing approved, 1 downloading, 2 every approved package downloaded,
  // 3 installing.
  virtual std::int32_t getDownloadState() = 0;
  // Approves (true) every offered product and starts their downloads.
  virtual void approveAllOffered(bool approve) = 0;

  // A check ended; the check, download or content state changed. Both may
  // fire on any thread.
  boost::signals2::signal<void()> checkFinished;
  boost::signals2::signal<void()> stateChanged;
};

class ProductServices {
public:
  virtual ~ProductServices() = default;
  virtual std::unique_ptr<ProfileBackend> makeProfile(const std::u16string &vendor,
                                                      const std::u16string &integration) = 0;
  // The process's install mutex, made at start-up and closed at quit.
  virtual void createInstallMutex() = 0;
  virtual void closeInstallMutex() = 0;
};

// The products layer: each profile's product list and update service
// conversation, with the settings given.
std::unique_ptr<ProductServices> makeProductServices(const UpdateSettings &settings);

// No products, and every update check ends at once as a failed transfer.
std::unique_ptr<ProductServices> makeOfflineProductServices();

} // namespace manager

// The products layer as the program runs it: each profile's product list
// and update service conversation behind ProfileBackend.
#include "tavro/pilothub/profile_backend.h"
#include "tavro/pilothub/signal_relay.h"
#include "tavro/products/product_list.h"
#include "tavro/products/server_communicator.h"

namespace manager {
namespace {

// Adapts one vendor and integration pair to ProfileBackend by owning a ProductList and a
// ServerCommunicator and forwarding each backend call to one of them. The communicator's
// checkFinished and stateChanged signals are passed through a shared SignalRelay onto the
// backend's own signals of the same names. Scoped connections cut those links when the backend is
// destroyed. OnlineProductServices keeps one copy of the update settings and hands it to every
// backend it makes, and makeProductServices is the way other code obtains it.
class ProductBackend : public ProfileBackend {
public:
  ProductBackend(const std::u16string &vendor, const std::u16string &integration,
                 const UpdateSettings &settings)
      : list_(std::make_unique<ProductList>(vendor, integration)),
        server_(makeServerCommunicator(vendor, integration, settings)) {
    // The communicator may fire on its threads while this goes: the relay
    // makes the backend's end wait for a signal being passed on.
    finished_ = server_->checkFinished.connect(Relay::slot(relay_, &ProfileBackend::checkFinished));
    changed_ = server_->stateChanged.connect(Relay::slot(relay_, &ProfileBackend::stateChanged));
  }
  // The relay is closed in the destructor body, so this happens before any member is destroyed.
  // The scoped connections are only cut afterwards, during member destruction.
  ~ProductBackend() override { relay_->close(); }

  ProductList *productList() override { return list_.get(); }
  ServerCommunicator *serverCommunicator() override { return server_.get(); }
  std::u16string vendor() const override { return server_->getVendor(); }
  std::u16string integration() const override { return server_->getIntegration(); }

  void refreshProducts() override { list_->refresh(); }
  void startContentRefresh() override { server_->startContentRefresh(); }
  void checkForUpdates(std::int32_t mode) override { server_->checkForUpdates(mode); }
  std::int32_t getDownloadState() override { return server_->getDownloadState(); }
  void approveAllOffered(bool approve) override { server_->approveAllOffered(approve); }

  // Flattens the communicator's last check into a CheckReport. Mode and result are always copied.
  // After that the report gets either the service's error text, or the popup balloon plus one
  // offer state per offered product. With no reply, offers stays empty.
  CheckReport getLastCheckResult() override {
    CheckReport report;
    ServiceUpdatePtr reply;
    int mode = 0, result = 0;
    server_->getLastCheckResult(mode, result, reply);
    report.mode = mode;
    report.result = result;
    if (!reply)
      return report;
    if (reply->isError()) {
      report.errorMessage = reply->getErrorMessage();
      return report;
    }
    report.popup = reply->makePopupBalloon();
    // Each offered product is looked up by id in the current update contract, and without a
    // contract every offer counts as NotInContract. For example, offers A and B, where only A is
    // in the contract and approved, give {Approved, NotInContract} in reply order.
    UpdateContractPtr contract = server_->getUpdateContract();
    for (const ServiceUpdateProductPtr &offer : reply->getProducts()) {
      UpdateContractProductPtr entry = contract ? contract->findProduct(offer->getId()) : nullptr;
      if (!entry)
        report.offers.push_back(CheckReport::Offer::NotInContract);
      else if (entry->isApprovedForDownload())
        report.offers.push_back(CheckReport::Offer::Approved);
      else
        report.offers.push_back(CheckReport::Offer::NotApproved);
    }
    return report;
  }

private:
  using Relay = SignalRelay<ProfileBackend>;
  // Declared first, so it is built before the constructor body connects through it and is
  // destroyed after the connections and the communicator.
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>(this);
  std::unique_ptr<ProductList> list_;
  ServerCommunicatorPtr server_;
  boost::signals2::scoped_connection finished_;
  boost::signals2::scoped_connection changed_;
};

class OnlineProductServices : public ProductServices {
public:
  // The settings are copied once here and passed by reference to each backend made later.
  explicit OnlineProductServices(UpdateSettings settings) : settings_(std::move(settings)) {}
  std::unique_ptr<ProfileBackend> makeProfile(const std::u16string &vendor,
                                              const std::u16string &integration) override {
    return std::make_unique<ProductBackend>(vendor, integration, settings_);
  }
  void createInstallMutex() override { manager::createInstallMutex(); }
  void closeInstallMutex() override { manager::closeInstallMutex(); }

private:
  UpdateSettings settings_;
};

} // namespace

std::unique_ptr<ProductServices> makeProductServices(const UpdateSettings &settings) {
  return std::make_unique<OnlineProductServices>(settings);
}

} // namespace manager

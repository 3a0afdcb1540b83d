// The communicator of a profile: its check, approvals, contract and content.
#include "tavro/products/server_communicator.h"

#include "profile_files.h"
#include "tavro/app/application_services.h"
#include "tavro/app/environment.h"
#include "tavro/common/exceptions.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/xml_object.h"
#include "tavro/platform/file.h"
#include "tavro/platform/text.h"
#include "update_check_task.h"

namespace manager {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using Slot = boost::signals2::signal<void()>::slot_type;

IApplicationServices *services() { return Singleton<IApplicationServices>::getInstance(); }

// Whether the caller must hand its work to the main loop first.
bool offMainThread() {
  // Without a main loop the caller's thread does the work itself.
  MessageLoop *main = MessageLoop::findMainLoop();
  return main != nullptr && main->isInvokeRequired();
}

} // namespace

// One recursive mutex shared by every communicator. It must be recursive because locked methods
// call other locking ones, as updateDownloadState calls saveUpdateContract and approveSelected
// calls updateDownloadState.
std::recursive_mutex &updateLock() {
  static std::recursive_mutex lock;
  return lock;
}

ServerCommunicatorPtr makeServerCommunicator(const std::u16string &vendor, const std::u16string &integration,
                                             const UpdateSettings &settings) {
  ServerCommunicatorPtr communicator(new ServerCommunicator(vendor, integration, settings));
  // Called after construction because weak_from_this is empty until a shared_ptr owns the object,
  // and connectAndLoad tracks the slot with it.
  communicator->connectAndLoad();
  return communicator;
}

ServerCommunicator::ServerCommunicator(const std::u16string &vendor, const std::u16string &integration,
                                       const UpdateSettings &settings)
    : vendor_(vendor), integration_(integration), settings_(settings),
      downloads_(ProductDownloadManager::create(vendor, integration, settings)),
      content_(ProductContentManager::create(settings)) {
  // Unsafe names leave contractFile_ empty, and loading and saving then do nothing.
  ProfileFiles files = profileFiles(settings.tempFolder, vendor, integration);
  privateFolder_ = files.privateFolder;
  contractFile_ = files.contractFile;
}

ServerCommunicator::~ServerCommunicator() = default;

void ServerCommunicator::connectAndLoad() {
  using DownloadedSlot = boost::signals2::signal<void(const DownloadedProductPtr &)>::slot_type;
  // The slot captures the raw this, and tracking the weak pointer disconnects it once the
  // communicator is destroyed.
  downloads_->productDownloaded.connect(DownloadedSlot([this](const DownloadedProductPtr &) {
                                          onProductDownloaded();
                                        }).track_foreign(weak_from_this()));
  // After this contract_ is never null: a missing or unreadable file gives an empty contract.
  // Later methods dereference it without checking.
  loadUpdateContract();
}

std::u16string ServerCommunicator::profileKey() const { return makeProfileKey(vendor_, integration_); }

int ServerCommunicator::getCheckState() const {
  Lock lock(updateLock());
  return checkState_;
}

int ServerCommunicator::getDownloadState() const {
  Lock lock(updateLock());
  return downloadState_;
}

DownloadFailure ServerCommunicator::getDownloadFailure() const {
  Lock lock(updateLock());
  return downloadFailure_;
}

// All three are copied under one lock, so they describe the same finished check.
void ServerCommunicator::getLastCheckResult(int &feedbackMode, int &result, ServiceUpdatePtr &reply) const {
  Lock lock(updateLock());
  feedbackMode = lastMode_;
  result = result_;
  reply = reply_;
}

UpdateContractPtr ServerCommunicator::getUpdateContract() const {
  Lock lock(updateLock());
  return contract_;
}

void ServerCommunicator::checkForUpdates(int feedbackMode) {
  // The query reads the product list, which lives on the main thread.
  if (offMainThread()) {
    std::weak_ptr<ServerCommunicator> weak = weak_from_this();
    // The weak pointer makes a call queued for a communicator that is destroyed in the meantime do
    // nothing.
    MessageLoop::invokeOnMain([weak, feedbackMode] {
      if (auto self = weak.lock())
        self->checkForUpdates(feedbackMode);
    });
    return;
  }
  {
    Lock lock(updateLock());
    // Each new check first requeues downloads that failed, but only while in the downloading
    // state.
    requeueFailedDownloads();
    checkState_ = kChecking;
    // The mode only rises until the check ends. Calls with 1 then 2 during one check run it with
    // 2. A call while a check runs starts no second task.
    if (feedbackMode > requestedMode_)
      requestedMode_ = feedbackMode;
    if (!currentCheck_) {
      auto check = std::make_shared<ProductUpdateCheckTask>();
      currentCheck_ = check;
      // The raw task pointer lets onCheckTaskFinished ignore a task that is no longer current.
      // Tracking both objects drops the slot when either is gone.
      check->finished.connect(Slot([this, finished = check.get()] { onCheckTaskFinished(finished); })
                                  .track_foreign(weak_from_this())
                                  .track_foreign(std::weak_ptr<ProductUpdateCheckTask>(check)));
      TaskTracker *tracker = services() != nullptr ? services()->getTaskTracker() : nullptr;
      // The tracker handle is held until finishCheck releases it.
      tracked_ = tracker != nullptr ? tracker->track(5) : nullptr;
      try {
        check->start(requestedMode_ == kNonInvasive, vendor_, integration_, settings_.limits);
        stateChanged();
      } catch (const LibcurlInitializationException &) {
        // Without libcurl the check ends at once as a failed transfer.
        result_ = kTransferFailed;
        reply_.reset();
        // The check is finished at once, so checkFinished fires with a failed state.
        finishCheck();
      }
    }
  }
  // Outside the lock, and run even when a check was already under way.
  if (IApplicationServices *s = services())
    s->restartUpdateTimer();
}

void ServerCommunicator::onCheckTaskFinished(ProductUpdateCheckTask *check) {
  Lock lock(updateLock());
  // A finished signal from a replaced task is dropped.
  if (check != currentCheck_.get())
    return;
  check->getResult(result_, reply_);
  sizeNextProduct();
}

// Sizes one product per pass: it starts an info request for the first product of size 0 and
// returns, and onProductSized calls back here. With sizes 500, 0, 0, a second product found at 300
// leads to sizing the third. If that length is unknown it is set to -1, and the next pass marks
// the whole reply unusable.
void ServerCommunicator::sizeNextProduct() {
  if (result_ == kUpdatesOffered && downloadState_ == kNothingApproved && reply_) {
    for (const ServiceUpdateProductPtr &product : reply_->getProducts()) {
      if (product->getSize() == -1) {
        result_ = kUnusableReply;
        reply_.reset();
        break;
      }
      if (product->getSize() != 0)
        continue;
      try {
        FileDownloadTaskPtr task = FileDownloadTask::create();
        task->setUrl(product->getFileUrl());
        task->setUserAgent(getUserAgent());
        task->setLimits(settings_.limits);
        task->finished.connect(FileDownloadTask::FinishedSlot([this, product](FileDownloadTask &sized) {
                                 onProductSized(sized, product);
                               }).track_foreign(weak_from_this()));
        // Holding the task keeps it alive until its finished slot runs.
        sizingTask_ = task;
        task->startInfo();
        return;
      } catch (const LibcurlInitializationException &) {
        result_ = kTransferFailed;
        reply_.reset();
        break;
      }
    }
  }
  finishCheck();
}

void ServerCommunicator::onProductSized(FileDownloadTask &task, const ServiceUpdateProductPtr &product) {
  Lock lock(updateLock());
  // If downloads were approved in the meantime the size is not stored; the following pass then
  // skips sizing and finishes the check.
  if (downloadState_ == kNothingApproved) {
    const bool known =
        (task.getInfoFlags() & FileDownloadTask::kLengthKnown) != 0 && task.getContentLength() > 0;
    product->setSize(known ? task.getContentLength() : -1);
  }
  sizingTask_.reset();
  sizeNextProduct();
}

void ServerCommunicator::finishCheck() {
  lastMode_ = requestedMode_;
  requestedMode_ = 0;
  currentCheck_.reset();
  // An unusable reply still counts as checked; only no result or a failed transfer counts as
  // failed.
  checkState_ = result_ == kNoResult || result_ == kTransferFailed ? kCheckFailed : kChecked;
  checkFinished();
  stateChanged();
  // Moving the handle into a local releases it on return, after both signals have fired.
  TrackedTaskHandle tracked = std::move(tracked_);
}

// Offers already in the contract are left as they are; new ones are added as not approved. Nothing
// is saved here.
void ServerCommunicator::mergeOfferedProducts() {
  Lock lock(updateLock());
  if (result_ != kUpdatesOffered || !reply_ || !contract_)
    return;
  for (const ServiceUpdateProductPtr &product : reply_->getProducts())
    if (!contract_->contains(product->getId()))
      contract_->addOffer(*product, false);
}

void ServerCommunicator::addDownload(const UpdateContractProductPtr &entry, std::int64_t size) {
  DownloadedProductPtr download = downloads_->addProduct(
      entry->getName(), entry->getVersion(), entry->getSourceUrl(), entry->getDestinationFilePath());
  download->setTotalSize(size);
  std::u16string path = download->getFilePath();
  if (!path.empty())
    entry->setDestinationFilePath(path);
}

void ServerCommunicator::approveAllOffered(bool approve) {
  Lock lock(updateLock());
  // Passing false changes nothing, so a refusal of all offers is not recorded.
  if (!approve || result_ != kUpdatesOffered || !reply_ || reply_->isError())
    return;
  downloads_->startDownloads();
  for (const ServiceUpdateProductPtr &product : reply_->getProducts()) {
    UpdateContractProductPtr entry = contract_->addOffer(*product, true);
    entry->setApprovedForDownload(true);
    if (!entry->isDownloaded())
      addDownload(entry, product->getSize());
  }
  updateDownloadState();
}

void ServerCommunicator::approveSelected(const std::map<std::u16string, bool> &approvals) {
  Lock lock(updateLock());
  if (result_ != kUpdatesOffered || !reply_ || reply_->isError())
    return;
  downloads_->startDownloads();
  // Ids missing from the reply are skipped, and a false entry is recorded as declined. With {"a":
  // true, "b": false, "z": true} and no "z" offered, only "a" can be queued, and only if it is not
  // yet downloaded.
  for (const auto &[id, approve] : approvals) {
    ServiceUpdateProductPtr product = reply_->findProduct(id);
    if (!product)
      continue;
    UpdateContractProductPtr entry = contract_->addOffer(*product, approve);
    entry->setApprovedForDownload(approve);
    if (approve && !entry->isDownloaded())
      addDownload(entry, product->getSize());
  }
  updateDownloadState();
}

void ServerCommunicator::onProductDownloaded() {
  Lock lock(updateLock());
  // Entries are matched by name. Any state other than downloaded clears the flag.
  for (const DownloadedProductPtr &download : downloads_->getProducts()) {
    UpdateContractProductPtr entry = contract_->findProduct(download->getName());
    if (!entry)
      continue;
    entry->setDownloaded(download->getState() == DownloadedProduct::kDownloaded);
    std::u16string path = download->getFilePath();
    if (!path.empty())
      entry->setDestinationFilePath(path);
  }
  updateDownloadState();
}

void ServerCommunicator::requeueFailedDownloads() {
  if (downloadState_ != kDownloading)
    return;
  bool queued = false;
  for (const DownloadedProductPtr &download : downloads_->getProducts()) {
    const int state = download->getState();
    if (state != DownloadedProduct::kFailed && state != DownloadedProduct::kFileError)
      continue;
    // The failed product is queued again with an empty version, under the same URL and path.
    downloads_->addProduct(download->getName(), Version(), download->getUrl(), download->getFilePath());
    queued = true;
  }
  if (queued)
    updateDownloadState();
}

void ServerCommunicator::updateDownloadState() {
  // The contract is saved first, on every state update, even when the state does not change.
  saveUpdateContract();
  const int before = downloadState_;
  const DownloadFailure failedBefore = downloadFailure_;
  bool anyApproved = false;
  bool allDownloaded = true;
  for (const UpdateContractProductPtr &entry : *contract_) {
    if (!entry->isApprovedForDownload())
      continue;
    anyApproved = true;
    allDownloaded = allDownloaded && entry->isDownloaded();
  }
  // With two approved entries and one of them downloaded the state is downloading. With none
  // approved, all downloads are cancelled and the download folder is emptied.
  if (anyApproved) {
    downloadState_ = allDownloaded ? kAllDownloaded : kDownloading;
  } else {
    downloadState_ = kNothingApproved;
    downloads_->cancelAll();
    downloads_->clearDownloadFolder();
  }
  // A failure is reported only while downloading; any other state shows none.
  downloadFailure_ = downloadState_ == kDownloading ? downloads_->getFailure() : DownloadFailure::kNone;
  if (downloadState_ != before || downloadFailure_ != failedBefore)
    stateChanged();
}

bool ServerCommunicator::loadUpdateContract() {
  Lock lock(updateLock());
  bool read = false;
  UpdateContractPtr loaded;
  std::string bytes;
  // A contract in a folder that is not the user's alone is not trusted.
  if (!contractFile_.empty() && openPrivateFolder(privateFolder_) &&
      platform::file_read_regular(contractFile_.c_str(), bytes)) {
    try {
      XmlObjectPtr root = parseXmlObject(MemoryView(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
      if (!root)
        throw std::runtime_error("Error parsing ProductUpdateContract.xml");
      XmlObjectReader reader(root);
      loaded = readUpdateContract(reader);
      read = true;
    } catch (const std::exception &) {
      loaded.reset();
    }
  }
  // An existing contract is never replaced. Reloading only reports whether the file parsed.
  if (!contract_)
    contract_ = loaded ? loaded : std::make_shared<UpdateContract>();
  return read;
}

bool ServerCommunicator::saveUpdateContract() {
  Lock lock(updateLock());
  if (contractFile_.empty() || !openPrivateFolder(privateFolder_))
    return false;
  std::string text;
  if (contract_) {
    try {
      // A serialization error returns false without touching the file.
      text = platform::utf16_to_utf8(writeUpdateContract(*contract_)->toXml());
    } catch (const std::exception &) {
      return false;
    }
  }
  // The whole file is replaced. A null contract writes empty text.
  return platform::file_replace_contents(contractFile_.c_str(), text.data(), text.size());
}

void ServerCommunicator::startContentRefresh() {
  Lock lock(updateLock());
  // Connected before refresh so that a change during the refresh reaches onContentChanged. Each
  // call adds another connection.
  content_->changed.connect(Slot([this] { onContentChanged(); }).track_foreign(weak_from_this()));
  if (IApplicationServices *s = services())
    if (ProductList *list = s->getProductList(profileKey()))
      list->setContentManager(content_);
  content_->refresh();
}

void ServerCommunicator::onContentChanged() {
  // The product list lives on the main thread.
  std::weak_ptr<ServerCommunicator> weak = weak_from_this();
  auto apply = [weak] {
    auto self = weak.lock();
    if (!self)
      return;
    {
      Lock lock(updateLock());
      if (IApplicationServices *s = services())
        if (ProductList *list = s->getProductList(self->profileKey()))
          list->applyContent(self->content_->getContent());
    }
    self->stateChanged();
  };
  if (offMainThread())
    MessageLoop::invokeOnMain(apply);
  else
    apply();
}

} // namespace manager

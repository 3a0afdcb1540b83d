// The server side of one profile: the update check against the update
// service, the sizes of offered packages, the user's approvals in the update
// contract, the package downloads, the hand-over of downloaded packages to
// the launcher, and the product content. One communicator per profile, kept
// for the program's run.
//
// Every operation that reads or writes a communicator takes the process-wide
// update lock (recursive). Signals fire on the main thread or on transfer
// and installer threads; subscribers that touch windows re-post themselves
// to the main loop.
#pragma once

#include <boost/signals2.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/app/task_tracker.h"
#include "tavro/products/file_download_task.h"
#include "tavro/products/product_content_manager.h"
#include "tavro/products/product_download_manager.h"
#include "tavro/products/product_list.h"
#include "tavro/products/service_update.h"
#include "tavro/products/update_contract.h"
#include "tavro/products/update_settings.h"

namespace manager {

class ProductUpdateCheckTask;

// The lock every communicator operation takes.
std::recursive_mutex &updateLock();

// The process's install mutex, which lets one launcher run at a time: made
// at the application's start and closed at its end. Without it nothing is
// installed.
void createInstallMutex();
void closeInstallMutex();

class ServerCommunicator : public std::enable_shared_from_this<ServerCommunicator> {
public:
  enum CheckState { kNoCheck = 0, kChecking = 1, kChecked = 2, kCheckFailed = 3 };
  enum DownloadState { kNothingApproved = 0, kDownloading = 1, kAllDownloaded = 2, kInstalling = 3 };
  enum CheckResult {
    kNoResult = 0,
    kTransferFailed = 1, // the query's transfer failed (or could not start)
    kUnusableReply = 2,  // empty or unreadable, a vendor or integration that is no safe name, or a
                         // package whose size stays unknown
    kErrorReply = 3,
    kNoUpdates = 4,
    kUpdatesOffered = 5,
  };
  // Feedback modes of a check: automatic, or asked for by the user.
  enum FeedbackMode { kNonInvasive = 1, kInvasive = 2 };

  ~ServerCommunicator();
  ServerCommunicator(const ServerCommunicator &) = delete;
  ServerCommunicator &operator=(const ServerCommunicator &) = delete;

  const std::u16string &getVendor() const { return vendor_; }
  const std::u16string &getIntegration() const { return integration_; }
  const std::shared_ptr<ProductDownloadManager> &getDownloadManager() const { return downloads_; }
  const std::shared_ptr<ProductContentManager> &getContentManager() const { return content_; }
  // The contract file (native); empty when the profile's names are not
  // safe, and then nothing is written.
  const std::string &getContractFile() const { return contractFile_; }

  int getCheckState() const;
  int getDownloadState() const;
  // While downloading (state 1): why the downloads failed once none is
  // pending or running and one ended failed; kNone otherwise.
  DownloadFailure getDownloadFailure() const;
  void getLastCheckResult(int &feedbackMode, int &result, ServiceUpdatePtr &reply) const;
  UpdateContractPtr getUpdateContract() const;

  // Starts a check, or joins the running one with the feedback mode (the
  // finished check reports the highest mode asked for). Postpones the next
  // automatic check. Failed downloads are queued again, each continuing its
  // file where the file's record allows. Called on another thread, it hands
  // itself to the main loop.
  void checkForUpdates(int feedbackMode);
  // Adds every offered product that the contract lacks, unapproved.
  void mergeOfferedProducts();
  // With approve and an offer at hand: approves every offered product and
  // downloads those not downloaded yet.
  void approveAllOffered(bool approve);
  // Approves or withdraws the offered products named (in ascending id
  // order); only approved ones are downloaded. Withdrawing every approval
  // stops the downloads and empties the download folder.
  void approveSelected(const std::map<std::u16string, bool> &approvals);
  // With confirmed and every approved package downloaded: hands them to the
  // launcher on a thread of its own (download state 3). A launcher that
  // ends with 0 installed them: the contract is emptied, the user told and
  // the updates checked again. A launcher that could not start or failed
  // installed nothing: the contract and files stay and the state goes back
  // to 2.
  void installDownloaded(bool confirmed);
  // Connects the content manager, makes it the profile's product list's
  // content and reads or fetches the content. Main thread, once.
  void startContentRefresh();

  // Reads the contract file (a missing or unreadable one gives an empty
  // contract); true when it was read.
  bool loadUpdateContract();
  // Writes the contract (through a temporary file); false when it was not
  // written.
  bool saveUpdateContract();

  boost::signals2::signal<void()> checkFinished;
  // The check state, the download state, the download failure or the
  // content changed.
  boost::signals2::signal<void()> stateChanged;

private:
  friend std::shared_ptr<ServerCommunicator>
  makeServerCommunicator(const std::u16string &, const std::u16string &, const UpdateSettings &);
  ServerCommunicator(const std::u16string &vendor, const std::u16string &integration,
                     const UpdateSettings &settings);
  void connectAndLoad();
  std::u16string profileKey() const;
  void onCheckTaskFinished(ProductUpdateCheckTask *check);
  void sizeNextProduct();
  void onProductSized(FileDownloadTask &task, const ServiceUpdateProductPtr &product);
  void finishCheck();
  void addDownload(const UpdateContractProductPtr &entry, std::int64_t size);
  void onProductDownloaded();
  void updateDownloadState();
  void requeueFailedDownloads();
  void onContentChanged();
  void runInstaller();
  bool startLauncher(const std::u16string &vendor, const std::u16string &integration,
                     const std::vector<std::u16string> &packages);
  void finishInstallation(bool installed, const std::u16string &vendor, const std::u16string &integration);

  const std::u16string vendor_;
  const std::u16string integration_;
  const UpdateSettings settings_;
  std::string privateFolder_;
  std::string contractFile_;
  int checkState_ = kNoCheck;
  int downloadState_ = kNothingApproved;
  DownloadFailure downloadFailure_ = DownloadFailure::kNone;
  std::shared_ptr<ProductUpdateCheckTask> currentCheck_;
  FileDownloadTaskPtr sizingTask_;
  int requestedMode_ = 0;
  int lastMode_ = 0;
  int result_ = kNoResult;
  ServiceUpdatePtr reply_;
  TrackedTaskHandle tracked_;
  std::shared_ptr<ProductDownloadManager> downloads_;
  std::shared_ptr<ProductContentManager> content_;
  UpdateContractPtr contract_;
};

using ServerCommunicatorPtr = std::shared_ptr<ServerCommunicator>;

// The communicator of the profile of vendor and integration (both empty
// for the default profile), its contract loaded.
ServerCommunicatorPtr makeServerCommunicator(const std::u16string &vendor, const std::u16string &integration,
                                             const UpdateSettings &settings = {});

// The update service's query: the profile's link "Links.UpdateService" with
// "&vendor=" and "&integration=" (a vendor profile), "&protocol=1.0", the
// program's own "&PROD-TAVRO_CENTER-2=" parameter, one "&PROD-" parameter
// per product (the program itself skipped, "VOICE_...2" sent without its
// "2", the newest player after the others) and "&AU=" 1 or 0; values
// percent-encoded.
std::u16string buildUpdateQuery(const ProductList::Products &products, bool automatic,
                                const std::u16string &vendor, const std::u16string &integration);

// The launcher's arguments after its own path for the packages: per
// package its path, "/S" and, with a vendor and an integration, "/VENDOR="
// and "/INTEGRATION=" items; "@" between packages.
std::vector<std::string> buildLauncherArguments(const std::vector<std::u16string> &packages,
                                                const std::u16string &vendor,
                                                const std::u16string &integration);

} // namespace manager

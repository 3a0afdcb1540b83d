// The hand-over of downloaded packages to the launcher.
#include <thread>

#include "profile_files.h"
#include "tavro/app/application_services.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/path.h"
#include "tavro/platform/process.h"
#include "tavro/platform/text.h"
#include "tavro/products/server_communicator.h"

namespace manager {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

std::mutex g_installMutexLock;
// One launcher at a time, whichever profile started it.
std::shared_ptr<std::mutex> g_installMutex;

std::shared_ptr<std::mutex> installMutex() {
  std::lock_guard<std::mutex> lock(g_installMutexLock);
  return g_installMutex;
}

// "runwarden" in the program's folder.
std::string defaultLauncher() {
  std::string native;
  std::uint32_t error = 0;
  Path::moduleDirectory().combine(u"runwarden").toNative(native, error);
  return native;
}

} // namespace

void createInstallMutex() {
  std::lock_guard<std::mutex> lock(g_installMutexLock);
  if (!g_installMutex)
    g_installMutex = std::make_shared<std::mutex>();
}

void closeInstallMutex() {
  std::lock_guard<std::mutex> lock(g_installMutexLock);
  g_installMutex.reset();
}

std::vector<std::string> buildLauncherArguments(const std::vector<std::u16string> &packages,
                                                const std::u16string &vendor,
                                                const std::u16string &integration) {
  std::vector<std::string> arguments;
  for (const std::u16string &package : packages) {
    if (!arguments.empty())
      arguments.push_back("@");
    arguments.push_back(platform::utf16_to_utf8(package));
    arguments.push_back("/S");
    if (!vendor.empty() && !integration.empty()) {
      arguments.push_back("/VENDOR=" + platform::utf16_to_utf8(vendor));
      arguments.push_back("/INTEGRATION=" + platform::utf16_to_utf8(integration));
    }
  }
  return arguments;
}

void ServerCommunicator::installDownloaded(bool confirmed) {
  if (!confirmed)
    return;
  Lock lock(updateLock());
  if (downloadState_ != kAllDownloaded)
    return;
  downloadState_ = kInstalling;
  std::thread([self = shared_from_this()] { self->runInstaller(); }).detach();
  stateChanged();
}

void ServerCommunicator::runInstaller() {
  // The reply and the contract are read under the update lock, so that a
  // check or an approval at the same time does not change them underfoot.
  std::u16string vendor;
  std::u16string integration;
  std::vector<std::u16string> packages;
  {
    Lock lock(updateLock());
    if (reply_) {
      vendor = reply_->getVendor();
      integration = reply_->getIntegration();
    }
    for (const UpdateContractProductPtr &entry : *contract_)
      if (entry->isDownloaded())
        packages.push_back(entry->getDestinationFilePath());
  }
  bool installed = false;
  try {
    installed = startLauncher(vendor, integration, packages);
  } catch (const std::exception &) {
    installed = false;
  }
  finishInstallation(installed, vendor, integration);
}

// Runs the launcher once the install mutex is ours; true when it ran and
// ended with 0.
bool ServerCommunicator::startLauncher(const std::u16string &vendor, const std::u16string &integration,
                                       const std::vector<std::u16string> &packages) {
  // The names reach the packages' command lines: checked again here.
  if ((!vendor.empty() && !isSafeProfileName(vendor)) ||
      (!integration.empty() && !isSafeProfileName(integration)))
    return false;
  std::shared_ptr<std::mutex> mutex = installMutex();
  if (!mutex || packages.empty())
    return false;
  const std::string launcher = settings_.launcherPath.empty() ? defaultLauncher() : settings_.launcherPath;
  std::lock_guard<std::mutex> hold(*mutex);
  // The launcher raises its own rights; it exits with 0 once it has run
  // every package, else with -1 or -2 (refused elevation, a stop, any other
  // failure), when it installed nothing or only some.
  platform::ProcessResult ran =
      platform::process_run(launcher, buildLauncherArguments(packages, vendor, integration));
  return ran.end == platform::ProcessEnd::kExited && ran.exit_code == 0;
}

void ServerCommunicator::finishInstallation(bool installed, const std::u16string &vendor,
                                            const std::u16string &integration) {
  Lock lock(updateLock());
  if (!installed) {
    // Nothing was installed: the packages wait for the next confirmation.
    downloadState_ = kAllDownloaded;
    stateChanged();
    return;
  }
  MessageLoop::invokeOnMain([vendor, integration] {
    if (ITavroCenterApplication *application = Singleton<ITavroCenterApplication>::getInstance())
      application->onInstallFinished(vendor, integration);
  });
  if (ITavroCenterApplication *application = Singleton<ITavroCenterApplication>::getInstance())
    application->postUpdatesReadyCheck(makeProfileKey(vendor, integration));
  downloadState_ = kNothingApproved;
  contract_ = std::make_shared<UpdateContract>();
  updateDownloadState();
  checkForUpdates(kNonInvasive);
}

} // namespace manager

// The update service's tests: a temporary registry that names the tests' CA
// as the extra certificate file, a temporary folder for the private files,
// the manager's services with a recording application, the fault server
// over TLS, and short time-outs and waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "products_registry.h"
#include "tavro/app/application_configuration.h"
#include "tavro/app/task_tracker.h"
#include "tavro/common/locale_table.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/text.h"
#include "tavro/products/product_list.h"
#include "tavro/products/server_communicator.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/test_certs.h"
#include "tavro/testsupport/test_launcher.h"
#include "tavro/testsupport/wait.h"
#include "test_services.h"

namespace updatetest {

using namespace manager;

inline std::string u8(const std::u16string &text) { return platform::utf16_to_utf8(text); }
inline std::u16string u16(const std::string &text) { return platform::utf8_to_utf16(text); }

// Bytes that differ at every offset a cut may hit.
inline std::string packageBytes(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char &c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// An update reply offering packages (label, version, file URL); vendor and
// integration on "products" when given.
struct Offer {
  std::string label;
  std::string version;
  std::string url;
};
inline std::string updateReply(const std::vector<Offer> &offers, const std::string &vendor = "",
                               const std::string &integration = "") {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update protocol=\"1.0\"><products";
  if (!vendor.empty())
    out += " vendor=\"" + vendor + "\"";
  if (!integration.empty())
    out += " integration=\"" + integration + "\"";
  out += ">";
  for (const Offer &o : offers)
    out +=
        "<prod label=\"" + o.label + "\" version=\"" + o.version + "\" file=\"" + o.url + "\" demo=\"0\"/>";
  return out + "</products></update>\n";
}

// The manager's services and the application's call-backs, recorded.
class UpdateServices : public productstest::TestServices, public ITavroCenterApplication {
public:
  TaskTracker *getTaskTracker() override { return &tracker; }
  ProductList *getProductList(const std::u16string &profileKey) override {
    auto it = lists.find(profileKey);
    return it != lists.end() ? it->second.get() : nullptr;
  }
  ApplicationConfiguration *getConfiguration() override { return configuration.get(); }
  void restartUpdateTimer() override { ++timerRestarts; }

  std::u16string getDefaultProfileBrand() override { return u"Tavro"; }
  std::u16string getDefaultProfileEdition() override { return edition; }
  void postUpdatesReadyCheck(const std::u16string &profileKey) override {
    std::lock_guard<std::mutex> lock(lock_);
    readyChecks.push_back(u8(profileKey));
  }
  void onInstallFinished(const std::u16string &vendor, const std::u16string &integration) override {
    std::lock_guard<std::mutex> lock(lock_);
    installNotices.push_back(u8(vendor) + "/" + u8(integration));
  }

  std::vector<std::string> recordedReadyChecks() {
    std::lock_guard<std::mutex> lock(lock_);
    return readyChecks;
  }
  std::vector<std::string> recordedNotices() {
    std::lock_guard<std::mutex> lock(lock_);
    return installNotices;
  }

  TaskTracker tracker;
  std::map<std::u16string, std::unique_ptr<ProductList>, ProfileKeyLess> lists;
  std::shared_ptr<ApplicationConfiguration> configuration;
  int timerRestarts = 0;
  std::u16string edition;

private:
  std::mutex lock_;
  std::vector<std::string> readyChecks;
  std::vector<std::string> installNotices;
};

// Counts a signal's firings on any thread and lets the test wait for them.
class SignalCounter {
public:
  void connect(boost::signals2::signal<void()> &signal) {
    connections_.push_back(signal.connect([this] { bump(); }));
  }
  void bump() {
    std::lock_guard<std::mutex> lock(lock_);
    ++count_;
    changed_.notify_all();
  }
  int count() {
    std::lock_guard<std::mutex> lock(lock_);
    return count_;
  }
  // Waits until the signal has fired n times in all; false after a minute,
  // stretched (only a hang takes that long).
  bool waitFor(int n) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, testsupport::run_limit(std::chrono::minutes(1)),
                             [&] { return count_ >= n; });
  }
  ~SignalCounter() {
    for (auto &c : connections_)
      c.disconnect();
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
  std::vector<boost::signals2::scoped_connection> connections_;
};

// Waits for what another thread brings about.
using testsupport::eventually;

class UpdateTest : public productstest::ProductsRegistryTest {
protected:
  // Whether the download has ended: downloaded or failed. A retry may have
  // begun by the time a handler reads the state of an interrupted attempt,
  // so "not pending" does not tell.
  static bool hasEnded(const DownloadedProductPtr &entry) {
    const int state = entry->getState();
    return state != DownloadedProduct::kPending && state != DownloadedProduct::kDownloading;
  }

  void SetUp() override {
    ProductsRegistryTest::SetUp();
    import("[HKLM\\SOFTWARE\\TAVRO\\TAVRO Pilothub]\n\"ExtraCaFile\"=\"" + testsupport::test_cert("ca") +
           "\"\n");
    settings.tempFolder = temp.path().string();
    settings.launcherPath = TAVRO_TEST_LAUNCHER;
    settings.contentCacheFolder = temp.file("cache");
    std::filesystem::create_directory(settings.contentCacheFolder);
    settings.limits.connectTimeoutMs = testsupport::run_limit_ms(std::chrono::seconds(5));
    settings.limits.lowSpeedSeconds = 1;
    settings.retryWait = std::chrono::milliseconds(20);
    settings.contentDelay = std::chrono::milliseconds(10);
    services.addProfile(u"", u"", 1033);
    services.addProfile(u"Acme", u"Demo", 1033);
    setUpdateService(u"", "/update");
    setUpdateService(makeProfileKey(u"Acme", u"Demo"), "/update-acme");
    createInstallMutex();
  }
  void TearDown() override {
    closeInstallMutex();
    ProductsRegistryTest::TearDown();
  }

  // The profile's update service is the server's path (with a query of its
  // own, as the service links have).
  void setUpdateService(const std::u16string &profileKey, const std::string &path) {
    services.setPhrase(profileKey, u"Links.UpdateService", u16(server.url(path) + "?client=test"));
  }

  // The private folder's path.
  std::string privateFolder() const { return temp.file("TavroCenter-" + std::to_string(::geteuid())); }

  // A download manager of the default profile with its folders made.
  std::shared_ptr<ProductDownloadManager> downloadsWithFolder(const UpdateSettings &s) {
    auto downloads = ProductDownloadManager::create(u"", u"", s);
    EXPECT_TRUE(platform::private_folder(privateFolder(), platform::PrivateFolderMode::kRefuse));
    EXPECT_TRUE(
        platform::private_folder(downloads->getDownloadFolder(), platform::PrivateFolderMode::kRefuse));
    return downloads;
  }
  std::shared_ptr<ProductDownloadManager> downloadsWithFolder() { return downloadsWithFolder(settings); }

  // The GET requests of a path, in order.
  std::vector<testsupport::FaultRequest> gets(const std::string &path) const {
    std::vector<testsupport::FaultRequest> out;
    for (const testsupport::FaultRequest &r : server.log())
      if (r.method == "GET" && r.path == path)
        out.push_back(r);
    return out;
  }

  // A check of the communicator, waited for; its result.
  int checkAndWait(ServerCommunicator &communicator, int mode = ServerCommunicator::kInvasive) {
    SignalCounter finished;
    finished.connect(communicator.checkFinished);
    communicator.checkForUpdates(mode);
    EXPECT_TRUE(finished.waitFor(1));
    int lastMode = 0;
    int result = 0;
    ServiceUpdatePtr reply;
    communicator.getLastCheckResult(lastMode, result, reply);
    return result;
  }

  // Waits until the communicator's download state is the one given.
  bool waitForDownloadState(ServerCommunicator &communicator, int state) {
    return eventually([&] { return communicator.getDownloadState() == state; });
  }

  LocaleTable locales;
  UpdateServices services;
  testsupport::TempDir temp;
  testsupport::FaultServer server{testsupport::test_tls("server")};
  UpdateSettings settings;
};

} // namespace updatetest

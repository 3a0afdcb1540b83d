// The product content of a profile: cache and fetch.
#include "tavro/products/product_content_manager.h"

#include <condition_variable>

#include "query_values.h"
#include "tavro/app/application_configuration.h"
#include "tavro/app/application_services.h"
#include "tavro/app/environment.h"
#include "tavro/common/exceptions.h"
#include "tavro/common/xml_object.h"
#include "tavro/platform/file.h"
#include "tavro/platform/text.h"
#include "tavro/products/message_registry.h"
#include "tavro/products/service_content.h"

namespace manager {

namespace {

// The content of a reply's bytes; null when they do not read as one.
ServiceContent2Ptr readContent(const std::string &bytes) {
  try {
    XmlObjectPtr root = parseXmlObject(MemoryView(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    if (!root)
      return nullptr;
    return MessageReaderRegistry<ServiceContent2>::read(root);
  } catch (const std::exception &) {
    return nullptr;
  }
}

ApplicationConfiguration *configuration() {
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  return services != nullptr ? services->getConfiguration() : nullptr;
}

} // namespace

// The wait before a fetched content is announced, on the transfer's thread;
// the manager's end cuts it short.
class ContentDelay {
public:
  // Waits for the delay; false when it was cut short.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(lock_);
    return !cut_.wait_for(lock, delay, [this] { return ended_; });
  }
  void end() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ended_ = true;
    }
    cut_.notify_all();
  }

private:
  std::mutex lock_;
  std::condition_variable cut_;
  bool ended_ = false;
};

// One fetch of the content service's reply.
class ProductContentTask : public std::enable_shared_from_this<ProductContentTask> {
public:
  // Fetches the query into memory; the reply that reads as a content is
  // written to the cache file. Throws LibcurlInitializationException.
  void start(const std::u16string &url, const std::string &cacheFile, const TransferLimits &limits) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    cacheFile_ = cacheFile;
    download_ = FileDownloadTask::create();
    download_->setUserAgent(getUserAgent());
    download_->setUrl(url);
    download_->setLimits(limits);
    download_->finished.connect(FileDownloadTask::FinishedSlot([this](FileDownloadTask &task) {
                                  onDownloaded(task);
                                }).track_foreign(weak_from_this()));
    download_->startToMemory();
  }

  ServiceContent2Ptr getContent() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return content_;
  }

  // Fired on the transfer's thread with the task's lock held.
  boost::signals2::signal<void()> finished;

private:
  void onDownloaded(FileDownloadTask &task) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (task.getResult() == FileDownloadTask::kSucceeded && task.getDownloadedBytes() > 0) {
      SharedBuffer data = task.getData();
      std::string bytes(reinterpret_cast<const char *>(data.data()), data.size());
      if (ServiceContent2Ptr content = readContent(bytes)) {
        if (DiagnosticMode::isExtended())
          DiagnosticMode::showExtended(platform::utf8_to_utf16(bytes).c_str(), 0);
        // The cache holds the reply's very bytes; one that cannot be
        // written is skipped.
        platform::file_replace_contents(cacheFile_.c_str(), bytes.data(), bytes.size());
        content_ = std::move(content);
      }
    }
    finished();
  }

  mutable std::recursive_mutex lock_;
  FileDownloadTaskPtr download_;
  std::string cacheFile_;
  ServiceContent2Ptr content_;
};

std::shared_ptr<ProductContentManager> ProductContentManager::create(const UpdateSettings &settings) {
  return std::shared_ptr<ProductContentManager>(new ProductContentManager(settings));
}

ProductContentManager::ProductContentManager(const UpdateSettings &settings)
    : settings_(settings), delay_(std::make_shared<ContentDelay>()) {}

ProductContentManager::~ProductContentManager() { delay_->end(); }

std::string ProductContentManager::getCacheFile() const {
  std::string folder = settings_.contentCacheFolder.empty()
                           ? platform::utf16_to_utf8(getApplicationDataFolder())
                           : settings_.contentCacheFolder;
  return folder + "/content.xml";
}

ServiceContent2Ptr ProductContentManager::getContent() const {
  std::lock_guard<std::mutex> lock(lock_);
  return content_;
}

void ProductContentManager::refresh() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (task_)
      return;
  }
  const std::string cacheFile = getCacheFile();
  // A cache that cannot be read counts as absent.
  std::string bytes;
  ServiceContent2Ptr cached;
  if (platform::file_read_regular(cacheFile.c_str(), bytes))
    cached = readContent(bytes);
  if (cached) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      content_ = cached;
    }
    changed();
    ApplicationConfiguration *config = configuration();
    if (config == nullptr || !config->contentCheckDue)
      return;
  }
  auto task = std::make_shared<ProductContentTask>();
  // The wait holds no reference to the manager, whose end then cuts it
  // short: a quit does not wait for it.
  task->finished.connect(
      boost::signals2::signal<void()>::slot_type([manager = weak_from_this(), delay = delay_,
                                                  wait = settings_.contentDelay, fetch = task.get()] {
        if (!delay->wait(wait))
          return;
        if (std::shared_ptr<ProductContentManager> self = manager.lock())
          self->onTaskFinished(fetch);
      }).track_foreign(std::weak_ptr<ProductContentTask>(task)));
  {
    std::lock_guard<std::mutex> lock(lock_);
    task_ = task;
  }
  try {
    task->start(buildContentQuery(), cacheFile, settings_.limits);
  } catch (const LibcurlInitializationException &) {
    std::lock_guard<std::mutex> lock(lock_);
    task_.reset();
  }
}

void ProductContentManager::onTaskFinished(ProductContentTask *task) {
  ServiceContent2Ptr content = task->getContent();
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (task_.get() == task)
      task_.reset();
    if (content)
      content_ = content;
  }
  if (!content)
    return;
  if (ApplicationConfiguration *config = configuration())
    config->storeContentCheckTime();
  changed();
}

std::u16string buildContentQuery() {
  std::u16string brand;
  std::u16string edition;
  if (ITavroCenterApplication *application = Singleton<ITavroCenterApplication>::getInstance()) {
    brand = application->getDefaultProfileBrand();
    edition = application->getDefaultProfileEdition();
  }
  return translate(u"Links.ContentService", u"") + u"&ap=TPH&m=" + escapeQueryValue(brand) + u"-" +
         escapeQueryValue(edition);
}

} // namespace manager

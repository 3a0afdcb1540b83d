// The product content of a profile: cache and fetch.
#include "tavro/products/product_content_manager.h"

#include <thread>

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

ProductContentManager::ProductContentManager(const UpdateSettings &settings) : settings_(settings) {}

ProductContentManager::~ProductContentManager() = default;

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
  task->finished.connect(
      boost::signals2::signal<void()>::slot_type([this, fetch = task.get()] { onTaskFinished(fetch); })
          .track_foreign(weak_from_this())
          .track_foreign(std::weak_ptr<ProductContentTask>(task)));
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
  std::this_thread::sleep_for(settings_.contentDelay);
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

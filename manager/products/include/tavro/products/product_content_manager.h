// A profile's product content: the content service's last reply, cached in
// "content.xml" of the application data folder. The cache is announced at
// once; a fresh reply is fetched when there is no readable cache or the
// content check is due, saved, and announced after a short wait, which the
// manager's end cuts short (the content is then not announced).
#pragma once

#include <boost/signals2.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "tavro/products/content_source.h"
#include "tavro/products/file_download_task.h"
#include "tavro/products/update_settings.h"

namespace manager {

class ContentDelay;
class ProductContentTask;

class ProductContentManager : public ProductContentSource,
                              public std::enable_shared_from_this<ProductContentManager> {
public:
  static std::shared_ptr<ProductContentManager> create(const UpdateSettings &settings = {});
  ~ProductContentManager() override;

  // Reads the cache and starts a fetch when one is due; nothing while a
  // fetch runs. Main thread.
  void refresh();
  // The current content; null when there is none. Any thread.
  ServiceContent2Ptr getContent() const override;
  // The cache file's path (native).
  std::string getCacheFile() const;

  // Fired when a content was read from the cache or fetched: on the calling
  // thread for the cache, on the transfer's thread for a fetch. A failed
  // fetch keeps the current content and fires nothing.
  boost::signals2::signal<void()> changed;

private:
  explicit ProductContentManager(const UpdateSettings &settings);
  void onTaskFinished(ProductContentTask *task);

  UpdateSettings settings_;
  mutable std::mutex lock_;
  ServiceContent2Ptr content_;
  std::shared_ptr<ProductContentTask> task_;
  // The wait of the fetches, ended with the manager.
  std::shared_ptr<ContentDelay> delay_;
};

// The content service's query: the default profile's link "Links.ContentService"
// followed by "&ap=TPH&m=", the default profile's brand, "-" and its edition
// (values percent-encoded).
std::u16string buildContentQuery();

} // namespace manager

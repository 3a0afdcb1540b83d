// One update check: the update query fetched into memory and its reply
// read.
#pragma once

#include <boost/signals2.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "tavro/products/file_download_task.h"
#include "tavro/products/service_update.h"

namespace manager {

class ProductUpdateCheckTask : public std::enable_shared_from_this<ProductUpdateCheckTask> {
public:
  // Sends the query of the profile's products (main thread: it reads the
  // product list). Throws LibcurlInitializationException.
  void start(bool automatic, const std::u16string &vendor, const std::u16string &integration,
             const TransferLimits &limits);
  // The communicator's result code and the reply (null for results 1 and
  // 2).
  void getResult(int &result, ServiceUpdatePtr &reply) const;

  // Fired on the transfer's thread with the task's lock held.
  boost::signals2::signal<void()> finished;

private:
  void onReplyDownloaded(FileDownloadTask &task);

  mutable std::recursive_mutex lock_;
  FileDownloadTaskPtr download_;
  int result_ = 0;
  ServiceUpdatePtr reply_;
};

// The result of a reply's bytes (2 to 5) and the reply kept with it.
int readUpdateReply(const std::string &bytes, ServiceUpdatePtr &reply);

} // namespace manager

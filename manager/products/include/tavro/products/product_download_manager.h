// A profile's package downloads: a queue of approved packages fetched one
// at a time into the profile's private download folder, each continuing the
// partial file it has when the file's record holds a strong validator of
// the resource its bytes are of. An interrupted download is tried again
// after a wait that doubles, a refused range at once in a new file; an
// attempt that does not make the file longer under the same record is no
// progress, and a download that makes none in retryTries attempts in a row
// fails. The profile's communicator records each outcome in the update
// contract.
#pragma once

#include <boost/signals2.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/common/file.h"
#include "tavro/common/version.h"
#include "tavro/products/file_download_task.h"
#include "tavro/products/update_settings.h"

namespace manager {

// Why a download failed, as the user is told: no room for the package
// (ENOSPC, EDQUOT, EFBIG), a download folder that cannot be used (any other
// file error), or a package that could not be fetched.
enum class DownloadFailure { kNone = 0, kNoRoom = 1, kFolderUnusable = 2, kNotFetched = 3 };

// One queued package; every field is read and written under its lock.
class DownloadedProduct {
public:
  enum State { kPending = 1, kDownloading = 2, kDownloaded = 3, kFailed = 4, kFileError = 5 };

  DownloadedProduct(std::u16string name, std::u16string url, std::u16string filePath);

  // The offered product's id.
  std::u16string getName() const;
  std::u16string getUrl() const;
  int getState() const;
  void getSizes(std::int64_t &downloaded, std::int64_t &total) const;
  void setTotalSize(std::int64_t total);
  // The package file (a native path), empty until one is chosen.
  std::u16string getFilePath() const;
  // Why the last attempt failed (state 4 or 5); kNone otherwise.
  DownloadFailure getFailure() const;

private:
  friend class ProductDownloadManager;
  mutable std::mutex lock_;
  std::u16string name_;
  std::u16string url_;
  std::u16string filePath_;
  int state_ = kPending;
  DownloadFailure failure_ = DownloadFailure::kNone;
  std::int64_t downloaded_ = 0;
  std::int64_t total_ = 0;
  // Attempts in a row without progress; the length the running attempt
  // continues its file from (-1: it begins the file from 0); the earliest
  // time of the next attempt.
  int quietAttempts_ = 0;
  std::int64_t resumedFrom_ = -1;
  std::int64_t notBeforeMs_ = 0;
  // The file a refused range left, removed with its record when the next
  // file begins.
  std::string refusedFile_;
};

using DownloadedProductPtr = std::shared_ptr<DownloadedProduct>;

class ProductDownloadManager : public std::enable_shared_from_this<ProductDownloadManager> {
public:
  // The download folder of the profile of vendor and integration; downloads
  // start disabled.
  static std::shared_ptr<ProductDownloadManager> create(const std::u16string &vendor,
                                                        const std::u16string &integration,
                                                        const UpdateSettings &settings = {});
  ~ProductDownloadManager();
  ProductDownloadManager(const ProductDownloadManager &) = delete;
  ProductDownloadManager &operator=(const ProductDownloadManager &) = delete;

  // Queues a pending package (a name already queued gives the queued entry,
  // sent back to pending when it had failed) and starts the next download.
  // filePath names a partial file to continue; it is kept only for a
  // regular file directly in the download folder, and continued only where
  // its record holds a strong validator (else it starts again from 0).
  DownloadedProductPtr addProduct(const std::u16string &name, const Version &version,
                                  const std::u16string &url, const std::u16string &filePath);
  // Enables downloads and starts the next one.
  void startDownloads();
  // Disables downloads and cancels the running one (its entry goes back to
  // pending with its file).
  void stopDownloads();
  // stopDownloads, then empties the queue (a running transfer still ends).
  void cancelAll();

  std::vector<DownloadedProductPtr> getProducts() const;
  // Sums over every queued entry.
  void getProgressTotals(std::int64_t &downloaded, std::int64_t &total) const;
  // Once no entry is pending or downloading: why the first entry (in queue
  // order) that failed did; kNone while one is, or when none failed.
  DownloadFailure getFailure() const;
  // Deletes the regular files of the download folder.
  void clearDownloadFolder();
  // The download folder (native); empty when the profile's names are not
  // safe.
  const std::string &getDownloadFolder() const { return downloadFolder_; }

  // Fired when a download attempt of an entry has ended, on the transfer's
  // thread (or on the caller's when the file could not be prepared), never
  // with the manager's lock held.
  boost::signals2::signal<void(const DownloadedProductPtr &)> productDownloaded;

private:
  struct RetryClock;
  ProductDownloadManager(const std::u16string &vendor, const std::u16string &integration,
                         const UpdateSettings &settings);
  void downloadNext();
  // Opens the current entry's file and starts its transfer; why that
  // failed, or kNone.
  DownloadFailure startTransfer(const DownloadedProductPtr &entry);
  // Chooses and opens the entry's file and reads its record (kept, and
  // whether the file's bytes go on); false when the file could not be had.
  bool prepareFile(DownloadedProduct &entry, File &file, DownloadRecord &kept, bool &resume);
  // Removes the file a refused range left and its record, when both are the
  // user's own regular files (or the record is missing) directly in the
  // download folder; nothing otherwise.
  void removeRefusedFile(const std::string &path);
  void onDownloadFinished(FileDownloadTask &task, const DownloadedProductPtr &entry);
  void armRetry(std::int64_t dueMs);

  UpdateSettings settings_;
  std::string privateFolder_;
  std::string downloadFolder_;
  mutable std::recursive_mutex lock_;
  std::vector<DownloadedProductPtr> queue_;
  bool enabled_ = false;
  DownloadedProductPtr current_;
  File currentFile_;
  FileDownloadTaskPtr currentTask_;
  std::shared_ptr<RetryClock> retry_;
};

} // namespace manager

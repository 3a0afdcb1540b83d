// The download queue of a profile.
#include "tavro/products/product_download_manager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

#include "profile_files.h"
#include "tavro/app/environment.h"
#include "tavro/common/exceptions.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"

namespace manager {

namespace {

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Whether path names a regular file (not a link) directly in folder.
bool isRegularFileIn(const std::string &path, const std::string &folder) {
  // Takes the name after the last slash and accepts it only when everything before that slash is
  // exactly folder. For folder "/d": "/d/x" passes (slash 2 equals the folder's size 2),
  // "/d/sub/x" fails (slash 6) and "/d/" fails (nothing after the slash).
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size() || path.compare(0, slash, folder) != 0 ||
      slash != folder.size())
    return false;
  // lstat does not follow links, so a symbolic link is reported as a link, not as the regular file
  // it aims at, and is refused.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The failure of a file operation that failed with the system error number.
DownloadFailure fileFailure(std::uint32_t error) {
  // Only a full disk or a file too large count as no room; every other error, including the access
  // denied that prepareFile sets for a missing folder, counts as an unusable folder.
  return error == platform::kErrorDiskFull || error == platform::kErrorFileTooLarge
             ? DownloadFailure::kNoRoom
             : DownloadFailure::kFolderUnusable;
}

} // namespace

// Wakes the queue when the earliest waiting retry is due; one thread at a
// time sleeps for it.
struct ProductDownloadManager::RetryClock {
  std::mutex lock;
  std::condition_variable wake;
  // Due times are nowMs values, so they are on the same steady clock as each entry's notBeforeMs_.
  std::int64_t dueMs = 0; // 0: nothing waits
  // True while a sleeper thread exists; armRetry starts one only when this is false.
  bool running = false;
  // Set by the manager's destructor; the sleeper then exits and later arms are ignored.
  bool closed = false;
};

DownloadedProduct::DownloadedProduct(std::u16string name, std::u16string url, std::u16string filePath)
    : name_(std::move(name)), url_(std::move(url)), filePath_(std::move(filePath)) {}

// Each getter copies under the entry's own lock, because the progress and finish callbacks write
// these fields on the transfer's thread.
std::u16string DownloadedProduct::getName() const {
  std::lock_guard<std::mutex> lock(lock_);
  return name_;
}

std::u16string DownloadedProduct::getUrl() const {
  std::lock_guard<std::mutex> lock(lock_);
  return url_;
}

int DownloadedProduct::getState() const {
  std::lock_guard<std::mutex> lock(lock_);
  return state_;
}

// Both sizes are read under one lock, so the pair always comes from the same moment.
void DownloadedProduct::getSizes(std::int64_t &downloaded, std::int64_t &total) const {
  std::lock_guard<std::mutex> lock(lock_);
  downloaded = downloaded_;
  total = total_;
}

void DownloadedProduct::setTotalSize(std::int64_t total) {
  std::lock_guard<std::mutex> lock(lock_);
  total_ = total;
}

std::u16string DownloadedProduct::getFilePath() const {
  std::lock_guard<std::mutex> lock(lock_);
  return filePath_;
}

DownloadFailure DownloadedProduct::getFailure() const {
  std::lock_guard<std::mutex> lock(lock_);
  return failure_;
}

// The manager must be owned by a shared_ptr: startTransfer and armRetry use weak_from_this so that
// callbacks and the retry thread can find out that it has gone.
std::shared_ptr<ProductDownloadManager> ProductDownloadManager::create(const std::u16string &vendor,
                                                                       const std::u16string &integration,
                                                                       const UpdateSettings &settings) {
  return std::shared_ptr<ProductDownloadManager>(new ProductDownloadManager(vendor, integration, settings));
}

// The retry clock is shared so that a detached sleeper thread can keep it alive after the manager
// is destroyed.
ProductDownloadManager::ProductDownloadManager(const std::u16string &vendor,
                                               const std::u16string &integration,
                                               const UpdateSettings &settings)
    : settings_(settings), retry_(std::make_shared<RetryClock>()) {
  ProfileFiles files = profileFiles(settings.tempFolder, vendor, integration);
  privateFolder_ = files.privateFolder;
  downloadFolder_ = files.downloadFolder;
}

// The sleeper holds its own reference to the clock, so closing it here under the clock's lock is
// enough to make the thread end without touching the manager.
ProductDownloadManager::~ProductDownloadManager() {
  std::lock_guard<std::mutex> lock(retry_->lock);
  retry_->closed = true;
  retry_->wake.notify_all();
}

// Entries are keyed by name alone; the version is ignored. A queued entry that is pending,
// downloading or downloaded is returned as it is. A failed one is put back to pending with its
// counters cleared, and its url and path are kept from the first add.
DownloadedProductPtr ProductDownloadManager::addProduct(const std::u16string &name, const Version &,
                                                        const std::u16string &url,
                                                        const std::u16string &filePath) {
  DownloadedProductPtr entry;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto queued = std::find_if(queue_.begin(), queue_.end(),
                               [&](const DownloadedProductPtr &e) { return e->getName() == name; });
    if (queued == queue_.end()) {
      entry = std::make_shared<DownloadedProduct>(name, url, filePath);
      queue_.push_back(entry);
    } else {
      entry = *queued;
      // Lock order is the manager's lock, then the entry's lock; downloadNext follows the same
      // order.
      std::lock_guard<std::mutex> entryLock(entry->lock_);
      if (entry->state_ != DownloadedProduct::kFailed && entry->state_ != DownloadedProduct::kFileError)
        return entry;
      // A failed download is tried again, from where its file allows.
      entry->state_ = DownloadedProduct::kPending;
      entry->failure_ = DownloadFailure::kNone;
      entry->quietAttempts_ = 0;
      entry->notBeforeMs_ = 0;
    }
  }
  downloadNext();
  return entry;
}

void ProductDownloadManager::startDownloads() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    enabled_ = true;
  }
  downloadNext();
}

// The task is copied under the lock so that it stays alive while it is cancelled after the lock is
// released.
void ProductDownloadManager::stopDownloads() {
  FileDownloadTaskPtr task;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    enabled_ = false;
    task = currentTask_;
  }
  if (task)
    task->cancel();
}

// Only the queue is cleared; the cancelled task's finish callback still holds its own entry and
// updates it.
void ProductDownloadManager::cancelAll() {
  stopDownloads();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  queue_.clear();
}

std::vector<DownloadedProductPtr> ProductDownloadManager::getProducts() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return queue_;
}

// Each entry is read under its own lock, so the sums are not one snapshot of the whole queue.
void ProductDownloadManager::getProgressTotals(std::int64_t &downloaded, std::int64_t &total) const {
  downloaded = 0;
  total = 0;
  for (const DownloadedProductPtr &entry : getProducts()) {
    std::int64_t d = 0;
    std::int64_t t = 0;
    entry->getSizes(d, t);
    downloaded += d;
    total += t;
  }
}

// While any entry is pending or downloading, no failure is reported. Otherwise the result is the
// first failure in queue order. For example, [failed kNoRoom, downloaded, file error
// kFolderUnusable] gives kNoRoom, and an empty queue gives kNone.
DownloadFailure ProductDownloadManager::getFailure() const {
  DownloadFailure first = DownloadFailure::kNone;
  for (const DownloadedProductPtr &entry : getProducts()) {
    std::lock_guard<std::mutex> entryLock(entry->lock_);
    if (entry->state_ == DownloadedProduct::kPending || entry->state_ == DownloadedProduct::kDownloading)
      return DownloadFailure::kNone;
    if (first == DownloadFailure::kNone &&
        (entry->state_ == DownloadedProduct::kFailed || entry->state_ == DownloadedProduct::kFileError))
      first = entry->failure_;
  }
  return first;
}

void ProductDownloadManager::clearDownloadFolder() {
  // Never through a folder that is not the user's alone: a link there would
  // aim the deletions elsewhere.
  if (downloadFolder_.empty() || !openPrivateFolder(privateFolder_) || !openPrivateFolder(downloadFolder_))
    return;
  // The names are collected first and the files are removed only after the directory is closed, so
  // the deletions do not disturb the listing. "." and ".." are directories and are skipped by the
  // regular-file test.
  DIR *dir = ::opendir(downloadFolder_.c_str());
  if (dir == nullptr)
    return;
  std::vector<std::string> files;
  while (dirent *e = ::readdir(dir)) {
    std::string path = downloadFolder_ + "/" + e->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files.push_back(std::move(path));
  }
  ::closedir(dir);
  // A file that does not go stays; the others still do.
  for (const std::string &path : files)
    platform::file_remove(path.c_str());
}

// At most one transfer runs at a time. The first pending entry in queue order whose time has come
// is started. Otherwise the queue arms a retry at the earliest wait. For example, with now=1000
// and pending entries due at 1500 and 1200, nothing starts and armRetry(1200) is called. A
// notBeforeMs_ of 0 is always due.
void ProductDownloadManager::downloadNext() {
  DownloadedProductPtr unprepared;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!enabled_ || currentTask_ || current_)
      return;
    const std::int64_t now = nowMs();
    std::int64_t earliestWait = 0;
    DownloadedProductPtr entry;
    for (const DownloadedProductPtr &queued : queue_) {
      std::lock_guard<std::mutex> entryLock(queued->lock_);
      if (queued->state_ != DownloadedProduct::kPending)
        continue;
      if (queued->notBeforeMs_ <= now) {
        entry = queued;
        break;
      }
      if (earliestWait == 0 || queued->notBeforeMs_ < earliestWait)
        earliestWait = queued->notBeforeMs_;
    }
    if (!entry) {
      if (earliestWait != 0)
        armRetry(earliestWait);
      return;
    }
    {
      std::lock_guard<std::mutex> entryLock(entry->lock_);
      entry->state_ = DownloadedProduct::kDownloading;
    }
    current_ = entry;

    // startTransfer runs with the manager's lock held, so no other thread can start a second
    // transfer in between.
    if (const DownloadFailure failure = startTransfer(entry); failure != DownloadFailure::kNone) {
      // Whatever thread prepares it, an entry without a file or a transfer
      // ends as a file error; the queue waits for the next add or start.
      {
        std::lock_guard<std::mutex> entryLock(entry->lock_);
        entry->state_ = DownloadedProduct::kFileError;
        entry->failure_ = failure;
      }
      current_.reset();
      unprepared = entry;
    }
  }
  // The failure is announced only after the manager's lock is released.
  if (unprepared)
    productDownloaded(unprepared);
}

DownloadFailure ProductDownloadManager::startTransfer(const DownloadedProductPtr &entry) {
  File file;
  DownloadRecord kept;
  bool resume = false;
  if (!prepareFile(*entry, file, kept, resume))
    return fileFailure(platform::get_last_error());
  try {
    FileDownloadTaskPtr task = FileDownloadTask::create();
    task->setUserAgent(getUserAgent());
    task->setUrl(entry->getUrl());
    task->setLimits(settings_.limits);
    // The record is passed so that the task can validate the resumed bytes against it.
    task->setRecord(kept, downloadRecordPath(platform::utf16_to_utf8(entry->getFilePath())));
    task->progress.connect(
        [entry](FileDownloadTask &, std::int64_t received, std::int64_t, const MemoryView &) {
          std::lock_guard<std::mutex> entryLock(entry->lock_);
          entry->downloaded_ = received;
        });
    task->finished.connect(FileDownloadTask::FinishedSlot([this, entry](FileDownloadTask &t) {
                             onDownloadFinished(t, entry);
                           }).track_foreign(weak_from_this()));
    const std::int64_t resumed = resume ? file.getSize() : 0;
    {
      // The resumed part counts from the start.
      std::lock_guard<std::mutex> entryLock(entry->lock_);
      entry->downloaded_ = resumed;
      // -1 marks a transfer that starts from 0; onDownloadFinished counts progress only against a
      // resumed length.
      entry->resumedFrom_ = resume ? resumed : -1;
    }
    // The file stays open in currentFile_ until the transfer finishes and is closed in
    // onDownloadFinished.
    currentFile_ = file;
    currentTask_ = task;
    // A file whose bytes no record vouches for starts again from 0.
    task->startToFile(file, resume);
    return DownloadFailure::kNone;
  } catch (const FileException &e) {
    // A file whose size cannot be read or that cannot be emptied.
    currentFile_.close();
    currentTask_.reset();
    return fileFailure(e.error());
  } catch (const std::exception &) {
    // No libcurl.
    currentFile_.close();
    currentTask_.reset();
    return DownloadFailure::kNotFetched;
  }
}

// A bare file name is placed in the download folder, so "a.bin" becomes downloadFolder_ +
// "/a.bin". Only an existing regular file directly in that folder is reopened; anything else gets
// a new unique file. Resuming needs a usable record next to the file.
bool ProductDownloadManager::prepareFile(DownloadedProduct &entry, File &file, DownloadRecord &kept,
                                         bool &resume) {
  if (downloadFolder_.empty()) {
    platform::set_last_error(platform::kErrorAccessDenied);
    return false;
  }
  if (!openPrivateFolder(privateFolder_) || !openPrivateFolder(downloadFolder_))
    return false;
  std::string path = platform::utf16_to_utf8(entry.getFilePath());
  if (!path.empty() && path.find('/') == std::string::npos)
    path = downloadFolder_ + "/" + path;
  platform::File *opened = nullptr;
  if (isRegularFileIn(path, downloadFolder_))
    opened = platform::file_open(path.c_str(), platform::kFileWrite, platform::FileCreation::kOpenExisting);
  // The outputs are reset so that no record from a previous call is reused.
  kept = DownloadRecord();
  resume = false;
  if (opened != nullptr) {
    // Read in the folder checked above, which is the user's alone.
    if (std::optional<DownloadRecord> record = readDownloadRecord(downloadRecordPath(path)))
      kept = *record;
    resume = kept.isUsable();
  } else {
    opened = platform::file_create_unique(downloadFolder_, "TCD", path);
  }
  if (opened == nullptr)
    return false;
  file = File(opened);
  std::string refused;
  {
    std::lock_guard<std::mutex> entryLock(entry.lock_);
    entry.filePath_ = platform::utf8_to_utf16(path);
    // The refused file is removed only when the new path differs from it; if the same name was
    // reopened, the refusal stays recorded and nothing is deleted.
    if (entry.refusedFile_ != path)
      refused = std::exchange(entry.refusedFile_, std::string());
  }
  if (!refused.empty())
    removeRefusedFile(refused);
  return true;
}

// The record goes first, and the data file is removed only once the record is gone, so a record is
// never left behind without its file. An lstat failure other than an absent file leaves both in
// place.
void ProductDownloadManager::removeRefusedFile(const std::string &path) {
  // Only what the manager made: the user's own regular files, directly in
  // the folder checked by the caller; anything else at either name stays.
  const std::string record = downloadRecordPath(path);
  struct stat file {};
  struct stat kept {};
  if (!isRegularFileIn(path, downloadFolder_) || ::lstat(path.c_str(), &file) != 0 ||
      file.st_uid != ::geteuid())
    return;
  const bool recorded = ::lstat(record.c_str(), &kept) == 0;
  if (!recorded && errno != ENOENT)
    return;
  if (recorded && (!S_ISREG(kept.st_mode) || kept.st_uid != ::geteuid()))
    return;
  if (recorded && !platform::file_remove(record.c_str()))
    return;
  platform::file_remove(path.c_str());
}

// The entry is updated under its own lock, the manager's current slot is freed, then the result is
// announced and the queue moves on.
void ProductDownloadManager::onDownloadFinished(FileDownloadTask &task, const DownloadedProductPtr &entry) {
  const int result = task.getResult();
  std::int64_t retryAt = 0;
  {
    std::lock_guard<std::mutex> entryLock(entry->lock_);
    switch (result) {
    case FileDownloadTask::kSucceeded:
      entry->state_ = DownloadedProduct::kDownloaded;
      entry->quietAttempts_ = 0;
      break;
    case FileDownloadTask::kAborted:
      // A cancel returns the entry to the queue without counting it as an attempt.
      entry->state_ = DownloadedProduct::kPending;
      break;
    case FileDownloadTask::kRangeRefused:
      // The next attempt starts a new file from the beginning, at once; the
      // refused file goes when it begins. No progress all the same: a
      // server that refuses every range ends the download.
      entry->refusedFile_ = platform::utf16_to_utf8(entry->filePath_);
      entry->filePath_.clear();
      entry->downloaded_ = 0;
      entry->notBeforeMs_ = 0;
      // With retryTries=3, the third refused range in a row fails the entry.
      if (++entry->quietAttempts_ >= settings_.retryTries) {
        entry->state_ = DownloadedProduct::kFailed;
        entry->failure_ = DownloadFailure::kNotFetched;
        break;
      }
      entry->state_ = DownloadedProduct::kPending;
      break;
    case FileDownloadTask::kFileError:
      // A file error is not retried; only a new add resets it.
      entry->state_ = DownloadedProduct::kFileError;
      entry->failure_ = fileFailure(task.getFileError());
      break;
    case FileDownloadTask::kInterrupted: {
      // Tried again with its file. Progress is a file made longer under the
      // record it had: a file begun again from 0 (a restart, or no strong
      // validator to resume with) and a reply cut before its body are none.
      // Attempts in a row without progress wait twice as long each time, and
      // too many of them fail it.
      const bool progressed =
          entry->resumedFrom_ >= 0 && !task.hasBegunAnew() && task.getDownloadedBytes() > entry->resumedFrom_;
      entry->quietAttempts_ = progressed ? 0 : entry->quietAttempts_ + 1;
      if (entry->quietAttempts_ >= settings_.retryTries) {
        entry->state_ = DownloadedProduct::kFailed;
        entry->failure_ = DownloadFailure::kNotFetched;
        break;
      }
      entry->state_ = DownloadedProduct::kPending;
      // The wait is retryWait doubled once for each quiet attempt after the first, with at most 20
      // doublings. With retryWait 2000 ms, quiet attempts 1, 2 and 3 wait 2000, 4000 and 8000 ms.
      // An attempt with progress resets the count to 0 and waits retryWait.
      const int doublings = std::min(std::max(entry->quietAttempts_ - 1, 0), 20);
      entry->notBeforeMs_ = nowMs() + settings_.retryWait.count() * (std::int64_t{1} << doublings);
      retryAt = entry->notBeforeMs_;
      break;
    }
    default:
      entry->state_ = DownloadedProduct::kFailed;
      entry->failure_ = DownloadFailure::kNotFetched;
      break;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A finish from a task that is no longer current does not clear a newer transfer.
    if (currentTask_.get() == &task) {
      currentTask_.reset();
      currentFile_.close();
      current_.reset();
    }
  }
  if (retryAt != 0)
    armRetry(retryAt);
  productDownloaded(entry);
  downloadNext();
}

// The clock keeps only the earliest due time, and notify_all makes a sleeping thread wait again
// with that time. The thread holds only a weak reference, so it never keeps the manager alive.
void ProductDownloadManager::armRetry(std::int64_t dueMs) {
  std::shared_ptr<RetryClock> clock = retry_;
  std::lock_guard<std::mutex> lock(clock->lock);
  if (clock->closed)
    return;
  if (clock->dueMs == 0 || dueMs < clock->dueMs)
    clock->dueMs = dueMs;
  clock->wake.notify_all();
  if (clock->running)
    return;
  clock->running = true;
  std::weak_ptr<ProductDownloadManager> weak = weak_from_this();
  std::thread([clock, weak] {
    std::unique_lock<std::mutex> held(clock->lock);
    while (!clock->closed && clock->dueMs != 0) {
      if (nowMs() < clock->dueMs) {
        // wait_for can return early, so the loop checks the due time again.
        clock->wake.wait_for(held, std::chrono::milliseconds(clock->dueMs - nowMs()));
        continue;
      }
      // The due time is cleared before the clock's lock is released. downloadNext can call
      // armRetry, which takes this non-recursive lock and may set a new time that the loop then
      // sleeps for.
      clock->dueMs = 0;
      held.unlock();
      if (auto self = weak.lock())
        self->downloadNext();
      held.lock();
    }
    // The flag is cleared under the lock, so a later armRetry starts a new thread.
    clock->running = false;
  }).detach();
}

} // namespace manager

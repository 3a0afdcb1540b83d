// One HTTPS transfer on a worker thread of its own: a HEAD request for the
// length, then (unless only the length is wanted) a GET into memory or onto
// the end of a file, continuing the bytes the file holds already. The reply's
// status (and, for a file with a record, its validator and length) is
// judged before any byte is kept. Progress and the end are told by signals
// on the worker thread; the outcome is read through the getters.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/signals2.hpp>
#include <cstdint>
#include <mutex>
#include <string>

#include "tavro/common/file.h"
#include "tavro/common/memory.h"
#include "tavro/products/download_record.h"

namespace manager {

// The time-outs and caps of a transfer.
struct TransferLimits {
  // Connecting (TLS included) may take this long.
  std::int64_t connectTimeoutMs = 30000;
  // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is
  // ended (interrupted).
  long lowSpeedBytes = 1;
  long lowSpeedSeconds = 60;
  // A reply kept in memory may hold this many bytes.
  std::uint32_t memoryCap = 4u * 1024 * 1024;
};

class FileDownloadTask;
using FileDownloadTaskPtr = boost::intrusive_ptr<FileDownloadTask>;

class FileDownloadTask {
public:
  enum Mode { kModeNone = 0, kModeInfo = 1, kModeFile = 2, kModeMemory = 3 };
  enum RunState { kCreated = 0, kStarted = 1, kReceiving = 2, kFinished = 3 };
  enum InfoFlags { kLengthKnown = 1, kTypeKnown = 2, kMemoryComplete = 4 };
  enum Result {
    kNoResult = 0,
    kSucceeded = 1,       // the whole resource is there (or only its length was asked)
    kAborted = 2,         // cancelled
    kRangeRefused = 3,    // the server did not continue at the file's end
    kFileError = 4,       // a write to the file failed
    kHostNotResolved = 5, // the host name did not resolve
    kFailed = 6,          // any other failure: a refused certificate, protocol or status, an oversized reply
    kInterrupted = 7,     // no connection, or the transfer was cut, stalled or ended early
  };

  // A new task, not started. Throws LibcurlInitializationException when
  // libcurl cannot be initialised.
  static FileDownloadTaskPtr create();
  ~FileDownloadTask();
  FileDownloadTask(const FileDownloadTask &) = delete;
  FileDownloadTask &operator=(const FileDownloadTask &) = delete;

  // Set before a start.
  void setUrl(const std::u16string &url);
  void setUserAgent(const std::u16string &agent);
  void setLimits(const TransferLimits &limits);

  // File mode: the record of the file's bytes (kept: what the reply that
  // began them told, not usable when nothing is known) and the path of the
  // record file. A resume then sends If-Range with the kept validator, and a
  // reply of another resource ends as a range refused (result 3), also when
  // it is cut before its body; a reply whose body begins the file writes
  // its own record there (through a temporary file) before the file gets
  // its first byte; a record that cannot be written ends as a file error,
  // or as a range refused when a link, folder, pipe or device holds its
  // name (which is never replaced); a transfer that ends with more
  // bytes than the length in force ends as a range refused, with fewer as
  // interrupted. Set before startToFile; without it a resumed file is
  // judged by the offset alone.
  void setRecord(const DownloadRecord &kept, const std::string &recordFile);

  // Fetches the body into memory.
  void startToMemory();
  // Continues the file from its size (resume) or from an empty file; the
  // task holds its share of the file until it ends.
  void startToFile(const File &file, bool resume);
  // Asks only the length (HEAD).
  void startInfo();
  // Stops the transfer (result 2) at its next chunk or, while none comes,
  // within about a second; a cancel before the request starts none.
  void cancel();

  int getResult() const;
  int getInfoFlags() const;
  int getRunState() const;
  // The HEAD reply's length, 0 when unknown.
  std::int64_t getContentLength() const;
  std::u16string getContentType() const;
  // In file mode the bytes of the whole file, the resumed part included.
  std::int64_t getDownloadedBytes() const;
  // With a file error (result 4): the system error number of the write
  // that failed (of the file or of its record); 0 otherwise.
  std::uint32_t getFileError() const;
  // File mode with a record: whether a reply began the file's bytes from 0
  // under a record of its own (so that none of the bytes the file had
  // before are in it).
  bool hasBegunAnew() const;
  // The body of a memory transfer that succeeded (empty otherwise).
  SharedBuffer getData() const;

  // Fired on the worker thread, without the task's lock: each chunk kept
  // (task, bytes so far, length or 0, the chunk), and the end, once per
  // start, with the result final.
  boost::signals2::signal<void(FileDownloadTask &, std::int64_t, std::int64_t, const MemoryView &)> progress;
  boost::signals2::signal<void(FileDownloadTask &)> finished;
  // A slot of finished; receivers bind themselves by track_foreign, so that
  // a slot whose receiver is gone is skipped and one that runs keeps it.
  using FinishedSlot = boost::signals2::signal<void(FileDownloadTask &)>::slot_type;

private:
  struct Transfer;
  FileDownloadTask();
  void start(int mode);
  // Whether the task was cancelled or the process is exiting.
  bool cancelled() const;
  void threadMain();
  void run();
  int runGet(const std::string &url, const std::string &agent, std::int64_t offset,
             const TransferLimits &limits, const std::string &extraCaFile);
  bool judge(Transfer &transfer);
  // Puts a new record in place for a body that begins the file; false (with
  // the failure noted) when it cannot be written.
  bool beginRecord(Transfer &transfer, const DownloadRecord &record);
  std::size_t onBody(Transfer &transfer, const char *data, std::size_t size);

  friend void intrusive_ptr_add_ref(FileDownloadTask *task) { task->references_.fetch_add(1); }
  friend void intrusive_ptr_release(FileDownloadTask *task) {
    if (task->references_.fetch_sub(1) == 1)
      delete task;
  }

  std::atomic<int> references_{0};
  mutable std::recursive_mutex lock_;
  std::u16string url_;
  std::u16string agent_;
  TransferLimits limits_;
  int mode_ = kModeNone;
  int runState_ = kCreated;
  int infoFlags_ = 0;
  int result_ = kNoResult;
  std::u16string contentType_;
  std::int64_t contentLength_ = 0;
  ChunkedBuffer memory_;
  File file_;
  bool cancel_ = false;
  std::int64_t received_ = 0;
  DownloadRecord keptRecord_;
  std::string recordFile_;
  std::uint32_t fileError_ = 0;
  bool begunAnew_ = false;
};

} // namespace manager

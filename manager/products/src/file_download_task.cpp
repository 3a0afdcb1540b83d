// The download task: HEAD, then GET with resume, on a worker thread.
#include "tavro/products/file_download_task.h"

#include <climits>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "extra_ca_file.h"
#include "tavro/common/exceptions.h"
#include "tavro/common/text.h"
#include "tavro/net/curl_policy.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"
#include "transfer_reply.h"

namespace manager {

namespace {

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

net::CurlPolicy policyOf(const TransferLimits &limits, const std::string &extraCaFile) {
  net::CurlPolicy policy;
  policy.protocols = "https";
  policy.redirect_protocols = "https";
  policy.max_redirects = 10;
  policy.extra_ca_file = extraCaFile;
  policy.connect_timeout_ms = static_cast<long>(limits.connectTimeoutMs);
  policy.low_speed_bytes = limits.lowSpeedBytes;
  policy.low_speed_seconds = limits.lowSpeedSeconds;
  return policy;
}

// A handle with the policy, the URL and the agent set, or null.
Handle newHandle(const net::CurlPolicy &policy, const std::string &url, const std::string &agent) {
  Handle handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle || net::curl_apply_policy(handle.get(), policy) != CURLE_OK ||
      curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, agent.c_str()) != CURLE_OK)
    return Handle(nullptr, curl_easy_cleanup);
  return handle;
}

// Asks libcurl for its progress call-back, which runs at least about once a
// second even while no byte arrives, so that a cancel ends a stalled
// transfer too.
template <typename Callback> void watchProgress(CURL *handle, Callback callback, void *user) {
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, callback);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, user);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

} // namespace

// The state of one GET while it runs on the worker thread.
struct FileDownloadTask::Transfer {
  FileDownloadTask *task = nullptr;
  CURL *handle = nullptr;
  std::int64_t offset = 0;
  std::int64_t knownLength = 0;
  std::uint32_t memoryCap = 0;
  // The headers of the reply being read ("" when it has none).
  std::string contentRange;
  std::string contentLength;
  std::string etag;
  std::string lastModified;
  std::string date;
  // File mode with a record: the record of the file's bytes, the kept one
  // until a reply begins the file anew.
  bool recorded = false;
  DownloadRecord inForce;

  // The reply's status and headers, for judging it.
  ReplyHeaders headers(long status) const {
    ReplyHeaders reply;
    reply.status = status;
    reply.contentRange = contentRange;
    reply.contentLength = contentLength;
    reply.etag = etag;
    reply.lastModified = lastModified;
    return reply;
  }
  bool judged = false;
  // A result decided by the reply's status; 0 while none.
  int verdictResult = 0;
  bool cancelled = false;
  bool fileFailed = false;
  bool oversized = false;
};

FileDownloadTask::FileDownloadTask() {
  if (!net::curl_initialize())
    throw LibcurlInitializationException();
}

FileDownloadTask::~FileDownloadTask() = default;

FileDownloadTaskPtr FileDownloadTask::create() { return FileDownloadTaskPtr(new FileDownloadTask()); }

void FileDownloadTask::setUrl(const std::u16string &url) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  url_ = url;
}

void FileDownloadTask::setUserAgent(const std::u16string &agent) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  agent_ = agent;
}

void FileDownloadTask::setLimits(const TransferLimits &limits) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  limits_ = limits;
}

void FileDownloadTask::setRecord(const DownloadRecord &kept, const std::string &recordFile) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  keptRecord_ = kept;
  recordFile_ = recordFile;
}

void FileDownloadTask::startToMemory() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  received_ = 0;
  start(kModeMemory);
}

void FileDownloadTask::startToFile(const File &file, bool resume) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  file_ = file;
  if (resume) {
    received_ = file_.getSize();
  } else {
    received_ = 0;
    file_.truncate();
  }
  start(kModeFile);
}

void FileDownloadTask::startInfo() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  received_ = 0;
  start(kModeInfo);
}

void FileDownloadTask::start(int mode) {
  mode_ = mode;
  runState_ = kStarted;
  // The worker ends last, after the task may have gone.
  std::thread([self = FileDownloadTaskPtr(this), worker = net::CurlWorker()]() mutable {
    net::CurlWorker ending = std::move(worker);
    FileDownloadTaskPtr task = std::move(self);
    task->threadMain();
  }).detach();
}

void FileDownloadTask::cancel() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  cancel_ = true;
}

bool FileDownloadTask::cancelled() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return cancel_ || net::curl_exiting();
}

bool FileDownloadTask::hasBegunAnew() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return begunAnew_;
}

int FileDownloadTask::getResult() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return result_;
}

int FileDownloadTask::getInfoFlags() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return infoFlags_;
}

int FileDownloadTask::getRunState() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return runState_;
}

std::int64_t FileDownloadTask::getContentLength() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return contentLength_;
}

std::u16string FileDownloadTask::getContentType() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return contentType_;
}

std::int64_t FileDownloadTask::getDownloadedBytes() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return received_;
}

std::uint32_t FileDownloadTask::getFileError() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return fileError_;
}

SharedBuffer FileDownloadTask::getData() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return memory_.toSharedBuffer();
}

void FileDownloadTask::threadMain() {
  try {
    run();
  } catch (...) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    result_ = kFailed;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    runState_ = kFinished;
    file_.close();
  }
  finished(*this);
}

void FileDownloadTask::run() {
  std::string url;
  std::string agent;
  std::int64_t offset;
  TransferLimits limits;
  int mode;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    url = toNarrowString(url_, TextEncoding::Ansi);
    agent = toNarrowString(agent_, TextEncoding::Ansi);
    offset = received_;
    limits = limits_;
    mode = mode_;
  }
  const std::string extraCaFile = readExtraCaFile();
  const net::CurlPolicy policy = policyOf(limits, extraCaFile);
  // A cancel before the first request starts none.
  if (cancelled()) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    result_ = kAborted;
    return;
  }

  Handle head = newHandle(policy, url, agent);
  if (!head)
    throw std::runtime_error("curl_easy_init");
  curl_easy_setopt(head.get(), CURLOPT_NOBODY, 1L);
  watchProgress(
      head.get(),
      +[](void *task, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<FileDownloadTask *>(task)->cancelled() ? 1 : 0;
      },
      this);
  CURLcode code = curl_easy_perform(head.get());
  if (code != CURLE_OK) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    result_ = code == CURLE_ABORTED_BY_CALLBACK ? kAborted : transferFailureResult(code);
    return;
  }
  // Only a successful HEAD tells the length and type; any other status
  // (405 included) leaves them unknown.
  long status = 0;
  curl_easy_getinfo(head.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    curl_off_t length = -1;
    curl_easy_getinfo(head.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const char *type = nullptr;
    curl_easy_getinfo(head.get(), CURLINFO_CONTENT_TYPE, &type);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // 2 GiB and more count as unknown.
    if (length > 0 && length <= INT_MAX) {
      contentLength_ = length;
      infoFlags_ |= kLengthKnown;
    }
    if (type != nullptr && type[0] != '\0') {
      contentType_ = toWideString(std::string(type, ::strnlen(type, 32)), TextEncoding::Ansi);
      infoFlags_ |= kTypeKnown;
    }
  }
  head.reset();

  if (mode == kModeInfo || cancelled()) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    result_ = mode == kModeInfo ? kSucceeded : kAborted;
    return;
  }
  if (offset > INT_MAX)
    throw std::overflow_error("resume offset");
  const int result = runGet(url, agent, offset, limits, extraCaFile);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  result_ = result;
  if (mode == kModeMemory) {
    if (result == kSucceeded)
      infoFlags_ |= kMemoryComplete;
    else
      memory_ = ChunkedBuffer();
  }
}

int FileDownloadTask::runGet(const std::string &url, const std::string &agent, std::int64_t offset,
                             const TransferLimits &limits, const std::string &extraCaFile) {
  const net::CurlPolicy policy = policyOf(limits, extraCaFile);
  Handle get = newHandle(policy, url, agent);
  if (!get)
    throw std::runtime_error("curl_easy_init");
  Transfer transfer;
  transfer.task = this;
  transfer.handle = get.get();
  transfer.offset = offset;
  transfer.memoryCap = limits.memoryCap;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    transfer.knownLength = (infoFlags_ & kLengthKnown) != 0 ? contentLength_ : 0;
    transfer.recorded = mode_ == kModeFile && !recordFile_.empty();
    transfer.inForce = keptRecord_;
  }
  auto onHeader = +[](char *data, std::size_t size, std::size_t count, void *user) -> std::size_t {
    auto *t = static_cast<Transfer *>(user);
    std::string_view line(data, size * count);
    // Each reply (a redirect's too) starts with its status line.
    if (line.starts_with("HTTP/")) {
      t->contentRange.clear();
      t->contentLength.clear();
      t->etag.clear();
      t->lastModified.clear();
      t->date.clear();
      return size * count;
    }
    const struct {
      std::string_view name;
      std::string Transfer::*value;
    } kept[] = {{"content-range:", &Transfer::contentRange},
                {"content-length:", &Transfer::contentLength},
                {"etag:", &Transfer::etag},
                {"last-modified:", &Transfer::lastModified},
                {"date:", &Transfer::date}};
    for (const auto &header : kept)
      if (platform::starts_with_ascii_nocase(line, header.name))
        t->*header.value = trimHeaderValue(line.substr(header.name.size()));
    return size * count;
  };
  auto onBody = +[](char *data, std::size_t size, std::size_t count, void *user) -> std::size_t {
    auto *t = static_cast<Transfer *>(user);
    return t->task->onBody(*t, data, size * count);
  };
  curl_easy_setopt(get.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(get.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(get.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(get.get(), CURLOPT_WRITEDATA, &transfer);
  watchProgress(
      get.get(),
      +[](void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        auto *t = static_cast<Transfer *>(user);
        if (!t->task->cancelled())
          return 0;
        t->cancelled = true;
        return 1;
      },
      &transfer);
  std::string range;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> ifRange(nullptr, curl_slist_free_all);
  if (offset > 0) {
    // Asked as a plain range, so that every reply reaches judge.
    range = std::to_string(offset) + "-";
    curl_easy_setopt(get.get(), CURLOPT_RANGE, range.c_str());
    // The rest of the resource the file began, or the whole of another.
    if (transfer.recorded && transfer.inForce.kind != DownloadRecord::Validator::kNone) {
      ifRange.reset(curl_slist_append(nullptr, ("If-Range: " + transfer.inForce.validator).c_str()));
      if (!ifRange)
        throw std::bad_alloc();
      curl_easy_setopt(get.get(), CURLOPT_HTTPHEADER, ifRange.get());
    }
  }
  if (mode_ == kModeMemory)
    curl_easy_setopt(get.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.memoryCap));
  const CURLcode code = curl_easy_perform(get.get());

  // A reply without a body is judged now; so is one whose transfer failed
  // after its headers, whose status then tells more than the failure: a
  // refused reply fails, and a range of another resource is a refused range
  // even when no byte of it came.
  if (!transfer.judged) {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) {
      judge(transfer);
    } else if (status != 0) {
      const ReplyVerdict verdict = judgeReply(transfer.headers(status), offset, transfer.knownLength,
                                              transfer.recorded ? &transfer.inForce : nullptr);
      if (verdict == ReplyVerdict::kRefused)
        transfer.verdictResult = kFailed;
      else if (verdict == ReplyVerdict::kRangeRefused)
        transfer.verdictResult = kRangeRefused;
    }
  }
  if (transfer.verdictResult != 0)
    return transfer.verdictResult;
  if (transfer.cancelled)
    return kAborted;
  if (transfer.fileFailed)
    return kFileError;
  if (transfer.oversized || code == CURLE_FILESIZE_EXCEEDED)
    return kFailed;
  if (code != CURLE_OK)
    return transferFailureResult(code);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Fewer bytes than the resource has: the connection ended early.
  if (transfer.knownLength > 0 && received_ < transfer.knownLength)
    return kInterrupted;
  // The file's own length: more bytes are another resource's.
  if (transfer.recorded && transfer.inForce.length >= 0 && received_ != transfer.inForce.length)
    return received_ < transfer.inForce.length ? kInterrupted : kRangeRefused;
  return kSucceeded;
}

// Decides, once per GET, whether the reply's body is kept; false (with the
// result set) when it is not. A 200 to a resumed request starts the file
// again; a body that begins the file gets its record first.
bool FileDownloadTask::judge(Transfer &transfer) {
  transfer.judged = true;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  const ReplyHeaders reply = transfer.headers(status);
  const DownloadRecord kept = transfer.inForce;
  const DownloadRecord fresh =
      recordOfReply(transfer.etag, transfer.lastModified, transfer.date, replyResourceLength(reply));
  switch (judgeReply(reply, transfer.offset, transfer.knownLength, transfer.recorded ? &kept : nullptr)) {
  case ReplyVerdict::kAppend:
    return transfer.offset > 0 || beginRecord(transfer, fresh);
  case ReplyVerdict::kRestart: {
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      try {
        // Emptied before the new record is in place, so that no record
        // ever describes bytes of another resource.
        if (mode_ == kModeFile)
          file_.truncate();
      } catch (const FileException &e) {
        fileError_ = e.error();
        transfer.fileFailed = true;
        return false;
      }
      received_ = 0;
    }
    return beginRecord(transfer, fresh);
  }
  case ReplyVerdict::kComplete:
    transfer.verdictResult = kSucceeded;
    return false;
  case ReplyVerdict::kRangeRefused:
    transfer.verdictResult = kRangeRefused;
    return false;
  case ReplyVerdict::kRefused:
    break;
  }
  transfer.verdictResult = kFailed;
  return false;
}

bool FileDownloadTask::beginRecord(Transfer &transfer, const DownloadRecord &record) {
  if (!transfer.recorded)
    return true;
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    path = recordFile_;
  }
  if (!writeDownloadRecord(path, record)) {
    const std::uint32_t error = platform::get_last_error();
    // Something other than a file at the record's name (a link, a folder, a
    // pipe, a device) is never replaced: this name cannot serve, and the
    // package goes to another, as after a refused range.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      transfer.verdictResult = kRangeRefused;
      return false;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    fileError_ = error;
    transfer.fileFailed = true;
    return false;
  }
  transfer.inForce = record;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  begunAnew_ = true;
  return true;
}

std::size_t FileDownloadTask::onBody(Transfer &transfer, const char *data, std::size_t size) {
  if (size == 0)
    return 0;
  if (!transfer.judged && !judge(transfer))
    return 0;
  const MemoryView chunk(data, static_cast<std::uint32_t>(size));
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    runState_ = kReceiving;
  }
  // The file is written outside the lock, so a slow disk does not hold up
  // the getters; only this thread writes it while the transfer runs.
  if (mode_ == kModeFile) {
    try {
      file_.append(chunk);
    } catch (const FileException &e) {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      fileError_ = e.error();
      transfer.fileFailed = true;
      return 0;
    }
  }
  std::int64_t received;
  std::int64_t length;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (mode_ == kModeFile) {
      received_ += static_cast<std::int64_t>(size);
      if (cancel_) {
        transfer.cancelled = true;
        return 0;
      }
    } else {
      if (cancel_) {
        transfer.cancelled = true;
        return 0;
      }
      if (received_ + static_cast<std::int64_t>(size) > transfer.memoryCap) {
        transfer.oversized = true;
        return 0;
      }
      received_ += static_cast<std::int64_t>(size);
      memory_.append(chunk);
    }
    received = received_;
    length = contentLength_;
  }
  progress(*this, received, length, chunk);
  return size;
}

} // namespace manager

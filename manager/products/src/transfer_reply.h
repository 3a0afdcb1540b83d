// How a download task judges the final reply to its GET before it keeps any
// byte of it (against the record of the file's bytes when it has one), and
// what a failed transfer means; pure functions, so that the fuzz target
// reaches them directly.
#pragma once

#include <cstdint>
#include <string_view>

#include "tavro/products/download_record.h"
#include "tavro/products/file_download_task.h"

namespace manager {

// What becomes of a reply's body.
enum class ReplyVerdict {
  kAppend,       // it continues the data at the resume offset: a 200 to a
                 // request from 0, or a 206 whose range starts at the offset
  kRestart,      // a 200 to a resumed request: the data starts again at 0
  kComplete,     // a 416 at the known length: nothing was missing
  kRangeRefused, // the resume offset was not honoured
  kRefused,      // any other reply: its body is kept nowhere
};

// A Content-Range value: "bytes first-last/total", "bytes first-last/*" or
// "bytes */total" (unsatisfied). total is -1 when unknown.
struct ContentRange {
  bool valid = false;
  bool unsatisfied = false;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = -1;
};

// Parses the value (blanks around it allowed); invalid for anything else,
// numbers that do not fit included.
ContentRange parseContentRange(std::string_view value);

// A header's value without the blanks and the line end around it.
std::string_view trimHeaderValue(std::string_view value);

// What the download task reads of a final reply: its status and the
// values of its headers ("" when absent).
struct ReplyHeaders {
  long status = 0;
  std::string_view contentRange;
  std::string_view contentLength;
  std::string_view etag;
  std::string_view lastModified;
};

// The verdict on a final reply to a request from resumeOffset, the
// resource's length being knownLength (the HEAD's; 0 when unknown) and kept
// the record of the file's bytes (null when there is none). A range can
// only be refused when one was asked (offset > 0); a range reply to a
// request from 0 that does not start at 0 is refused outright. With a
// record, a resumed reply must also be of the resource the file began:
//   - a 206 is refused as a range refused when its total (unless "*")
//     differs from the kept length, when the kept validator is an entity
//     tag and the reply's ETag is not that very tag (absent included: a 206
//     carries the ETag a 200 would), or when the kept validator is a date
//     and the reply's Last-Modified is another;
//   - a 416 says the file is whole only when the offset is the kept length
//     and neither its total nor a validator it carries says otherwise.
ReplyVerdict judgeReply(const ReplyHeaders &reply, std::int64_t resumeOffset, std::int64_t knownLength,
                        const DownloadRecord *kept = nullptr);

// The resource's length as a reply whose body begins the file tells it: a
// 200's Content-Length, a 206's Content-Range total; -1 when unknown.
std::int64_t replyResourceLength(const ReplyHeaders &reply);

// The task result of a libcurl failure code (not CURLE_OK) of either
// request: kHostNotResolved; kInterrupted (a connection refused or timed
// out, a transfer cut, stalled or ended early); kFailed for anything else (a
// refused certificate, protocol or TLS version included).
FileDownloadTask::Result transferFailureResult(int curlCode);

} // namespace manager

// How a download task judges the final reply to its GET before it keeps any
// byte of it, and what a failed transfer means; pure functions, so that the
// fuzz target reaches them directly.
#pragma once

#include <cstdint>
#include <string_view>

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

// The verdict on a final reply of that status and Content-Range value (""
// when absent) to a request from resumeOffset, the resource's length being
// knownLength (0 when unknown). A range can only be refused when one was
// asked (offset > 0); a range reply to a request from 0 that does not start
// at 0 is refused outright.
ReplyVerdict judgeReply(long status, std::string_view contentRange, std::int64_t resumeOffset,
                        std::int64_t knownLength);

// The task result of a libcurl failure code (not CURLE_OK) of either
// request: kHostNotResolved; kInterrupted (a connection refused or timed
// out, a transfer cut, stalled or ended early); kFailed for anything else (a
// refused certificate, protocol or TLS version included).
FileDownloadTask::Result transferFailureResult(int curlCode);

} // namespace manager

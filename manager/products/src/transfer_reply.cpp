// Judging replies and failures of the download task.
#include "transfer_reply.h"

#include <curl/curl.h>

#include "tavro/platform/numbers.h"

namespace manager {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A non-negative decimal number of the whole text, without a sign.
bool number(std::string_view text, std::int64_t &out) {
  return !text.empty() && platform::digit_value(text.front()) < 10 && platform::parse_int64(text, out);
}

} // namespace

ContentRange parseContentRange(std::string_view value) {
  ContentRange range;
  value = trim(value);
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit))
    return range;
  value = trim(value.substr(unit.size()));
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos)
    return range;
  std::string_view span = value.substr(0, slash);
  std::string_view total = value.substr(slash + 1);
  if (total != "*" && !number(total, range.total))
    return range;
  if (span == "*") {
    // An unsatisfied range names the length.
    range.unsatisfied = true;
    range.valid = range.total >= 0;
    return range;
  }
  std::size_t dash = span.find('-');
  if (dash == std::string_view::npos || !number(span.substr(0, dash), range.first) ||
      !number(span.substr(dash + 1), range.last) || range.last < range.first ||
      (range.total >= 0 && range.last >= range.total))
    return range;
  range.valid = true;
  return range;
}

ReplyVerdict judgeReply(long status, std::string_view contentRange, std::int64_t resumeOffset,
                        std::int64_t knownLength) {
  const bool resumed = resumeOffset > 0;
  const ReplyVerdict unmet = resumed ? ReplyVerdict::kRangeRefused : ReplyVerdict::kRefused;
  switch (status) {
  case 200:
    return resumed ? ReplyVerdict::kRestart : ReplyVerdict::kAppend;
  case 206: {
    ContentRange range = parseContentRange(contentRange);
    return range.valid && !range.unsatisfied && range.first == resumeOffset ? ReplyVerdict::kAppend : unmet;
  }
  case 416: {
    if (!resumed)
      return ReplyVerdict::kRefused;
    ContentRange range = parseContentRange(contentRange);
    bool atEnd = (knownLength > 0 && resumeOffset == knownLength) ||
                 (range.valid && range.unsatisfied && range.total == resumeOffset);
    return atEnd ? ReplyVerdict::kComplete : ReplyVerdict::kRangeRefused;
  }
  default:
    return ReplyVerdict::kRefused;
  }
}

FileDownloadTask::Result transferFailureResult(int curlCode) {
  switch (curlCode) {
  case CURLE_COULDNT_RESOLVE_HOST:
    return FileDownloadTask::kHostNotResolved;
  case CURLE_COULDNT_CONNECT:
  case CURLE_OPERATION_TIMEDOUT:
  case CURLE_PARTIAL_FILE:
  case CURLE_GOT_NOTHING:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_HTTP2_STREAM:
    return FileDownloadTask::kInterrupted;
  default:
    return FileDownloadTask::kFailed;
  }
}

} // namespace manager

// Judging replies and failures of the download task.
#include "transfer_reply.h"

#include <curl/curl.h>

#include "tavro/platform/numbers.h"

namespace manager {

namespace {

// A non-negative decimal number of the whole text, without a sign.
bool number(std::string_view text, std::int64_t &out) {
  // The first character must be a digit by digit_value, so a leading sign or blank is refused
  // before parse_int64 sees the text. An empty text is refused before front() is read.
  return !text.empty() && platform::digit_value(text.front()) < 10 && platform::parse_int64(text, out);
}

} // namespace

std::string_view trimHeaderValue(std::string_view text) {
  // Only spaces and tabs are stripped in front, but the end also loses CR and LF, so a raw header
  // value such as " 42\r\n" becomes "42".
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

ContentRange parseContentRange(std::string_view value) {
  ContentRange range;
  value = trimHeaderValue(value);
  constexpr std::string_view unit = "bytes ";
  // The unit is matched case-sensitively with its one space; any further blanks after it are
  // trimmed on the next line.
  if (!value.starts_with(unit))
    return range;
  value = trimHeaderValue(value.substr(unit.size()));
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos)
    return range;
  std::string_view span = value.substr(0, slash);
  std::string_view total = value.substr(slash + 1);
  // A total of "*" leaves total at -1; any other total must be a plain number, or the whole value
  // is invalid.
  if (total != "*" && !number(total, range.total))
    return range;
  if (span == "*") {
    // An unsatisfied range names the length.
    range.unsatisfied = true;
    range.valid = range.total >= 0;
    return range;
  }
  std::size_t dash = span.find('-');
  // For example, "bytes 100-199/200" gives first 100, last 199, total 200 and is valid, while
  // "bytes 100-200/200" fails because last must be below a known total. On failure, fields parsed
  // so far may be set, but valid stays false.
  if (dash == std::string_view::npos || !number(span.substr(0, dash), range.first) ||
      !number(span.substr(dash + 1), range.last) || range.last < range.first ||
      (range.total >= 0 && range.last >= range.total))
    return range;
  range.valid = true;
  return range;
}

namespace {

// Whether a reply of the resource the record describes cannot carry these
// validators. requireTag: the kept entity tag must be there (a 206 sends
// it); otherwise only a validator present can differ.
bool validatorDiffers(const ReplyHeaders &reply, const DownloadRecord &kept, bool requireTag) {
  switch (kept.kind) {
  case DownloadRecord::Validator::kEntityTag:
    // With requireTag, the tags are compared even when the reply has no ETag. Without it, an
    // absent ETag is never a difference.
    return requireTag || !reply.etag.empty() ? reply.etag != kept.validator : false;
  case DownloadRecord::Validator::kLastModified:
    return !reply.lastModified.empty() && reply.lastModified != kept.validator;
  case DownloadRecord::Validator::kNone:
    // With no kept validator there is nothing to compare, so the reply never differs.
    break;
  }
  return false;
}

} // namespace

ReplyVerdict judgeReply(const ReplyHeaders &reply, std::int64_t resumeOffset, std::int64_t knownLength,
                        const DownloadRecord *kept) {
  // An offset of 0 or below counts as a fresh request.
  const bool resumed = resumeOffset > 0;
  const ReplyVerdict unmet = resumed ? ReplyVerdict::kRangeRefused : ReplyVerdict::kRefused;
  // Clearing kept here confines every record check below to resumed requests.
  if (!resumed)
    kept = nullptr; // a file begun anew is judged by nothing it held
  switch (reply.status) {
  case 200:
    // A 200 carries the body from byte 0. A fresh request simply appends it at 0, but a resumed
    // one has to start the file again.
    return resumed ? ReplyVerdict::kRestart : ReplyVerdict::kAppend;
  case 206: {
    ContentRange range = parseContentRange(reply.contentRange);
    // The range must start exactly at the offset. With offset 500, "bytes 500-999/1000" passes and
    // "bytes 0-999/1000" gives kRangeRefused. With offset 0, a mismatch gives kRefused.
    if (!range.valid || range.unsatisfied || range.first != resumeOffset)
      return unmet;
    // A total of "*" is judged by the validator alone.
    if (kept != nullptr && ((kept->length >= 0 && range.total >= 0 && range.total != kept->length) ||
                            validatorDiffers(reply, *kept, true)))
      return ReplyVerdict::kRangeRefused;
    // Reached when the range starts at the offset and, with a record, any known total equals the
    // kept length and the kept validator agrees.
    return ReplyVerdict::kAppend;
  }
  case 416: {
    // A 416 to a request from 0 cannot mean that a resume is already complete.
    if (!resumed)
      return ReplyVerdict::kRefused;
    ContentRange range = parseContentRange(reply.contentRange);
    const bool totalGiven = range.valid && range.unsatisfied;
    if (kept != nullptr && kept->length >= 0) {
      const bool whole = resumeOffset == kept->length && (!totalGiven || range.total == kept->length) &&
                         !validatorDiffers(reply, *kept, false);
      return whole ? ReplyVerdict::kComplete : ReplyVerdict::kRangeRefused;
    }
    // A record without a known length can still refuse the reply through its validator.
    if (kept != nullptr && validatorDiffers(reply, *kept, false))
      return ReplyVerdict::kRangeRefused;
    bool atEnd =
        (knownLength > 0 && resumeOffset == knownLength) || (totalGiven && range.total == resumeOffset);
    return atEnd ? ReplyVerdict::kComplete : ReplyVerdict::kRangeRefused;
  }
  default:
    // Every other status, redirects and errors alike, keeps no body.
    return ReplyVerdict::kRefused;
  }
}

std::int64_t replyResourceLength(const ReplyHeaders &reply) {
  std::int64_t length = -1;
  if (reply.status == 200) {
    // A missing, signed or non-numeric Content-Length gives -1.
    if (!number(trimHeaderValue(reply.contentLength), length))
      return -1;
    return length;
  }
  if (reply.status == 206) {
    ContentRange range = parseContentRange(reply.contentRange);
    // A total of "*" or an invalid range gives -1.
    return range.valid ? range.total : -1;
  }
  // Other statuses, 416 included, tell no length of a body that begins the file.
  return -1;
}

FileDownloadTask::Result transferFailureResult(int curlCode) {
  // Only the codes listed below are told apart; every other libcurl code falls to kFailed.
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

// Fuzz target: the download task's judgement of a reply. The input is text:
// "<status> <resume offset> <known length> <kept length> <kept kind>", then
// lines: the Content-Range, Content-Length, ETag and Last-Modified values
// and the kept validator. Kept kind 0 judges without a record, 1 with an
// entity tag, 2 with a date, 3 with no validator.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer_reply.h"

using namespace manager;

namespace {

// The next blank-separated number; 0 when there is none. The harness's own
// split of its input, signed and of 64 bits, which no platform reader gives.
std::int64_t next(std::string_view &text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return error == std::errc() ? value : 0;
}

// The next line (without its line feed); the rest when there is no more.
std::string_view line(std::string_view &text) {
  std::size_t end = text.find('\n');
  std::string_view out = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return out;
}

void require(bool condition) {
  if (!condition)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  ReplyHeaders reply;
  reply.status = static_cast<long>(next(text));
  const std::int64_t offset = next(text);
  const std::int64_t known = next(text);
  DownloadRecord kept;
  kept.length = next(text);
  const std::int64_t kind = next(text);
  line(text);
  reply.contentRange = line(text);
  reply.contentLength = line(text);
  reply.etag = line(text);
  reply.lastModified = line(text);
  kept.validator = line(text);
  kept.kind = kind == 1   ? DownloadRecord::Validator::kEntityTag
              : kind == 2 ? DownloadRecord::Validator::kLastModified
                          : DownloadRecord::Validator::kNone;
  const DownloadRecord *record = kind >= 1 && kind <= 3 ? &kept : nullptr;

  const ContentRange range = parseContentRange(reply.contentRange);
  if (range.valid && !range.unsatisfied)
    require(range.first >= 0 && range.first <= range.last && (range.total < 0 || range.last < range.total));
  if (range.valid && range.unsatisfied)
    require(range.total >= 0);
  require(replyResourceLength(reply) >= -1);

  // A resumed reply of another resource never continues the file.
  const bool checked = record != nullptr && offset > 0;
  switch (judgeReply(reply, offset, known, record)) {
  case ReplyVerdict::kAppend:
    // Kept bytes always continue the data where it ends.
    require(reply.status == 200 ? offset <= 0 : reply.status == 206 && range.valid && range.first == offset);
    if (checked && reply.status == 206) {
      require(kept.length < 0 || range.total < 0 || range.total == kept.length);
      if (kept.kind == DownloadRecord::Validator::kEntityTag)
        require(reply.etag == kept.validator);
      if (kept.kind == DownloadRecord::Validator::kLastModified)
        require(reply.lastModified.empty() || reply.lastModified == kept.validator);
    }
    break;
  case ReplyVerdict::kRestart:
    require(reply.status == 200 && offset > 0);
    break;
  case ReplyVerdict::kComplete:
    require(reply.status == 416 && offset > 0);
    if (checked && kept.length >= 0)
      require(offset == kept.length);
    break;
  case ReplyVerdict::kRangeRefused:
    // A range can only be refused when one was asked.
    require(offset > 0);
    break;
  case ReplyVerdict::kRefused:
    require(reply.status != 200);
    break;
  }
  return 0;
}

// Fuzz target: the download task's judgement of a reply. The input is text:
// "<status> <resume offset> <known length> <Content-Range value>".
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

void require(bool condition) {
  if (!condition)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  const long status = static_cast<long>(next(text));
  const std::int64_t offset = next(text);
  const std::int64_t known = next(text);

  const ContentRange range = parseContentRange(text);
  if (range.valid && !range.unsatisfied)
    require(range.first >= 0 && range.first <= range.last && (range.total < 0 || range.last < range.total));
  if (range.valid && range.unsatisfied)
    require(range.total >= 0);

  switch (judgeReply(status, text, offset, known)) {
  case ReplyVerdict::kAppend:
    // Kept bytes always continue the data where it ends.
    require(status == 200 ? offset <= 0 : status == 206 && range.valid && range.first == offset);
    break;
  case ReplyVerdict::kRestart:
    require(status == 200 && offset > 0);
    break;
  case ReplyVerdict::kComplete:
    require(status == 416 && offset > 0);
    break;
  case ReplyVerdict::kRangeRefused:
    // A range can only be refused when one was asked.
    require(offset > 0);
    break;
  case ReplyVerdict::kRefused:
    require(status != 200);
    break;
  }
  return 0;
}

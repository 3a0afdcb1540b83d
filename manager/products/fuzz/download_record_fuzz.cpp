// Fuzz target: the record file of a package download. Whatever the reader
// accepts is written back to the very same text, and what a reply's headers
// give reads back as itself. The input is the record file's text; its
// first four lines also serve as a reply's ETag, Last-Modified, Date and
// length.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavro/platform/numbers.h"
#include "tavro/products/download_record.h"

using namespace manager;

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

std::string_view line(std::string_view &text) {
  std::size_t end = text.find('\n');
  std::string_view out = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (std::optional<DownloadRecord> record = parseDownloadRecord(text)) {
    require(formatDownloadRecord(*record) == text);
    require(record->length >= -1);
    require((record->kind == DownloadRecord::Validator::kNone) == record->validator.empty());
    if (record->kind == DownloadRecord::Validator::kEntityTag)
      require(isStrongEntityTag(record->validator));
    if (record->kind == DownloadRecord::Validator::kLastModified)
      require(parseHttpDate(record->validator) >= 0);
    // Only a strong validator resumes.
    require(record->isUsable() == (record->kind != DownloadRecord::Validator::kNone));
  }

  std::string_view rest = text;
  const std::string_view etag = line(rest);
  const std::string_view lastModified = line(rest);
  const std::string_view date = line(rest);
  std::int64_t length = -1;
  platform::parse_int64(line(rest), length);
  const DownloadRecord fromReply = recordOfReply(etag, lastModified, date, length);
  std::optional<DownloadRecord> back = parseDownloadRecord(formatDownloadRecord(fromReply));
  require(back.has_value() && *back == fromReply);
  // The validator goes into a request header: never a line break.
  require(fromReply.validator.find_first_of("\r\n") == std::string::npos);
  // A date is kept only when the reply's own is a second or more later.
  if (fromReply.kind == DownloadRecord::Validator::kLastModified)
    require(fromReply.validator == lastModified && parseHttpDate(date) - parseHttpDate(lastModified) >= 1 &&
            parseHttpDate(lastModified) >= 0);
  return 0;
}

// The record file of a package download.
#include "tavro/products/download_record.h"

#include <curl/curl.h>

#include "tavro/common/file.h"
#include "tavro/platform/file.h"
#include "tavro/platform/numbers.h"

namespace manager {

namespace {

// The header line; a file whose first line differs parses as no record.
constexpr std::string_view kFirstLine = "TAVRO download record 2";
// Line keys; the value follows the key's trailing space directly.
constexpr std::string_view kEntityTagKey = "ETag: ";
constexpr std::string_view kLastModifiedKey = "Last-Modified: ";
constexpr std::string_view kLengthKey = "Length: ";
// A record is three short lines; a larger file is none.
constexpr std::int64_t kMaxRecordBytes = 4096;

// Uses the same checks as recordOfReply, so a date stored from a reply reads back as valid.
bool isDate(std::string_view text) { return parseHttpDate(text) >= 0; }

// Plain decimal digits without a needless leading zero, within 64 bits.
bool parseLength(std::string_view text, std::int64_t &out) {
  // A lone 0 passes, but 007 and an empty value fail. Signs and spaces fail in the loop, and range
  // is left to parse_int64.
  if (text.empty() || (text.size() > 1 && text.front() == '0'))
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  return platform::parse_int64(text, out);
}

} // namespace

// Accepts only a quoted tag whose inside is printable ASCII other than space and double quote. The
// weak form W/"x" fails on its first character, while "" with nothing inside passes.
bool isStrongEntityTag(std::string_view text) {
  if (text.size() < 2 || text.size() > kMaxValidatorLength || text.front() != '"' || text.back() != '"')
    return false;
  for (char c : text.substr(1, text.size() - 2))
    if (c != 0x21 && (c < 0x23 || c > 0x7e))
      return false;
  return true;
}

std::int64_t parseHttpDate(std::string_view text) {
  // Leading or trailing spaces and control or non-ASCII bytes are refused before curl_getdate sees
  // the text, and its failure result is reported as -1.
  if (text.empty() || text.size() > kMaxValidatorLength || text.front() == ' ' || text.back() == ' ')
    return -1;
  for (char c : text)
    if (c < 0x20 || c > 0x7e)
      return -1;
  const time_t seconds = curl_getdate(std::string(text).c_str(), nullptr);
  return seconds < 0 ? -1 : static_cast<std::int64_t>(seconds);
}

// A strong ETag wins over Last-Modified; with neither usable the record has no validator. A
// Last-Modified of 10:00:00 with a Date of 10:00:01 qualifies, but both at 10:00:00 do not. A
// negative length is stored as -1.
DownloadRecord recordOfReply(std::string_view etag, std::string_view lastModified, std::string_view date,
                             std::int64_t length) {
  DownloadRecord record;
  if (isStrongEntityTag(etag)) {
    record.kind = DownloadRecord::Validator::kEntityTag;
    record.validator = etag;
  } else if (const std::int64_t modified = parseHttpDate(lastModified), sent = parseHttpDate(date);
             modified >= 0 && sent >= 0 && sent - modified >= 1) {
    // A resource changed twice within its Last-Modified second has one
    // date for both: only a date a second or more before the reply's own
    // tells this one alone.
    record.kind = DownloadRecord::Validator::kLastModified;
    record.validator = lastModified;
  }
  record.length = length >= 0 ? length : -1;
  return record;
}

// The validator line comes before Length and every line ends in a line feed, the order and ending
// parseDownloadRecord demands. For example: the header, then ETag: "a1", then Length: 1234.
std::string formatDownloadRecord(const DownloadRecord &record) {
  std::string text(kFirstLine);
  text += '\n';
  if (record.kind == DownloadRecord::Validator::kEntityTag)
    text += std::string(kEntityTagKey) + record.validator + "\n";
  else if (record.kind == DownloadRecord::Validator::kLastModified)
    text += std::string(kLastModifiedKey) + record.validator + "\n";
  if (record.length >= 0)
    text += std::string(kLengthKey) + platform::format_int(record.length) + "\n";
  return text;
}

// Any of these rejects the whole record: empty text, a last line without a line feed, an unknown
// or repeated line, a second validator, or a validator after Length. The header alone yields a
// record with neither validator nor length line.
std::optional<DownloadRecord> parseDownloadRecord(std::string_view text) {
  DownloadRecord record;
  bool first = true;
  bool lengthSeen = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
      return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != kFirstLine)
        return std::nullopt;
      first = false;
    } else if (line.starts_with(kEntityTagKey) && record.kind == DownloadRecord::Validator::kNone &&
               !lengthSeen) {
      record.validator = line.substr(kEntityTagKey.size());
      // Values are checked again on read, so an edited file with a malformed tag or date counts as
      // no record.
      if (!isStrongEntityTag(record.validator))
        return std::nullopt;
      record.kind = DownloadRecord::Validator::kEntityTag;
    } else if (line.starts_with(kLastModifiedKey) && record.kind == DownloadRecord::Validator::kNone &&
               !lengthSeen) {
      record.validator = line.substr(kLastModifiedKey.size());
      if (!isDate(record.validator))
        return std::nullopt;
      record.kind = DownloadRecord::Validator::kLastModified;
    } else if (line.starts_with(kLengthKey) && !lengthSeen) {
      if (!parseLength(line.substr(kLengthKey.size()), record.length))
        return std::nullopt;
      lengthSeen = true;
    } else {
      return std::nullopt;
    }
  }
  if (first)
    return std::nullopt;
  return record;
}

// The record lies beside its package: pkg.exe gets pkg.exe.rec.
std::string downloadRecordPath(const std::string &packageFile) { return packageFile + ".rec"; }

bool writeDownloadRecord(const std::string &path, const DownloadRecord &record) {
  const std::string text = formatDownloadRecord(record);
  return platform::file_write_named(path.c_str(), text.data(), text.size(), platform::kFilePrivate);
}

std::optional<DownloadRecord> readDownloadRecord(const std::string &path) {
  // Refuses a link, a pipe or a device before anything is read.
  File file(
      platform::file_open_outside(path.c_str(), platform::kFileRead, platform::FileCreation::kOpenExisting));
  if (!file.isOpen())
    return std::nullopt;
  const std::int64_t size = platform::file_size(file.handle());
  // A failed size query gives a negative size and is refused like an oversized file.
  if (size < 0 || size > kMaxRecordBytes)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  // A short read rejects. An empty file skips the read and then fails parsing, since it has no
  // header.
  if (size > 0 && platform::file_read(file.handle(), text.data(), text.size()) != size)
    return std::nullopt;
  return parseDownloadRecord(text);
}

} // namespace manager

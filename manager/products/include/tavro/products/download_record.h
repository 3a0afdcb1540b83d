// What a package file holds the bytes of: the validator and the length that
// the reply which began the file gave. Each package file has a record file
// of its own beside it, written whole before the first byte of that reply's
// body, so that a resume continues only the resource the file began.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace manager {

struct DownloadRecord {
  enum class Validator { kNone, kEntityTag, kLastModified };
  Validator kind = Validator::kNone;
  // A strong entity tag with its quotes, or a strong Last-Modified date;
  // empty with kNone.
  std::string validator;
  // The resource's length in bytes; -1 when the reply did not tell it.
  std::int64_t length = -1;

  // Whether a file of this record may be continued: only a strong
  // validator tells that a later reply is of the same resource.
  bool isUsable() const { return kind != Validator::kNone; }
  bool operator==(const DownloadRecord &) const = default;
};

// The longest validator kept.
inline constexpr std::size_t kMaxValidatorLength = 256;

// Whether the text is a strong entity tag of at most kMaxValidatorLength
// characters: a double quote, the characters 0x21 and 0x23 to 0x7E, a
// double quote. A weak tag ("W/...") is none.
bool isStrongEntityTag(std::string_view text);

// The seconds since 1970 of an HTTP date of 1 to kMaxValidatorLength
// characters of 0x20 to 0x7E (libcurl's curl_getdate reads it); -1 when it
// is none.
std::int64_t parseHttpDate(std::string_view text);

// The record of a reply that begins a file: its ETag when that is a strong
// entity tag; else its Last-Modified date when that is strong, that is when
// the same reply's Date is at least one second later (both read by
// parseHttpDate: a date that does not parse is no validator, and neither
// is a Last-Modified without a Date); else no validator. And the length
// (below 0: unknown).
DownloadRecord recordOfReply(std::string_view etag, std::string_view lastModified, std::string_view date,
                             std::int64_t length);

// The record file's text, lines ending in a line feed:
//   "TAVRO download record 2"
//   "ETag: <tag>" or "Last-Modified: <date>", when there is a validator
//   "Length: <decimal>", when the length is known
// Records of the first version could hold a weak date: they are none.
std::string formatDownloadRecord(const DownloadRecord &record);

// The record of a text that formatDownloadRecord could have written;
// nullopt for anything else (another first line, an unknown, repeated or
// unterminated line, a validator recordOfReply would not keep, a length
// that is not plain decimal digits or does not fit in 64 bits).
std::optional<DownloadRecord> parseDownloadRecord(std::string_view text);

// The record file of a package file: its path + ".rec".
std::string downloadRecordPath(const std::string &packageFile);

// Writes the record through a temporary file renamed over path, for the
// user alone; false with the last-error word set.
bool writeDownloadRecord(const std::string &path, const DownloadRecord &record);

// The record at path: nullopt unless it is a regular file (not a link) of
// at most 4096 bytes whose text parses. The caller has checked the folder.
std::optional<DownloadRecord> readDownloadRecord(const std::string &path);

} // namespace manager

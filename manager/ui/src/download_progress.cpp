// The updates dialog's progress line.
#include "download_progress.h"

#include <algorithm>
#include <climits>

#include "tavro/platform/text.h"

namespace manager {
namespace {

std::u16string number(std::int64_t n) { return platform::utf8_to_utf16(std::to_string(n)); }

// Rounding up is for the total, so that a partial last KiB still counts: 1500 bytes gives 2 with
// rounding up and 1 without. The result is clamped to 0..INT_MAX, so a negative count gives 0 and
// a huge one fits an int.
int kibibytes(std::int64_t bytes, bool roundUp) {
  const std::int64_t k = roundUp ? bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0) : bytes / 1024;
  return static_cast<int>(std::clamp<std::int64_t>(k, 0, INT_MAX));
}

} // namespace

DownloadProgress downloadProgress(const std::u16string &statusText, std::int64_t done, std::int64_t total) {
  if (total <= 0)
    total = 1;
  DownloadProgress p;
  // The percent truncates toward zero: 1023 of 1024 bytes shows 99, and 1536 of 3072 shows 50.
  const int percent = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100);
  p.rangeMaximum = std::max(kibibytes(total, true), 1);
  // The position rounds down and is capped at the range, so a done count past the total fills the
  // bar without going past it.
  p.position = std::min(kibibytes(done, false), p.rangeMaximum);
  p.text = statusText + u" " + number(percent) + u"% (" + number(done / 1024) + u" / " +
           number(total / 1024) + u" KB)";
  return p;
}

const char16_t *downloadFailurePhrase(DownloadFailure failure) {
  switch (failure) {
  case DownloadFailure::kNoRoom:
    return u"PilothubForm.UpdateStatus.DownloadFailedNoRoom";
  case DownloadFailure::kFolderUnusable:
    return u"PilothubForm.UpdateStatus.DownloadFailedFolder";
  // Covers kNotFetched and any other reason without its own phrase.
  default:
    return u"PilothubForm.UpdateStatus.DownloadFailed";
  }
}

} // namespace manager

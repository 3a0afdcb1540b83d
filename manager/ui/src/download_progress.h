// What the updates dialog and the updates panel show of the downloads: the
// bar's range and position and the status line, from the bytes done and in
// all, and the words for a failed download.
#pragma once

#include <cstdint>
#include <string>

#include "tavro/products/product_download_manager.h"

namespace manager {

struct DownloadProgress {
  // The bar counts KiB, so a total past 2 GiB keeps its true fraction; a
  // total below one KiB still gives a range of one.
  int rangeMaximum = 1;
  int position = 0;
  // "<status> P% (D / T KB)": P the whole percent done, D and T the bytes
  // done and in all divided by 1024.
  std::u16string text;
};

// A total of 0 or less counts as 1 byte (so nothing divides by zero).
DownloadProgress downloadProgress(const std::u16string &statusText, std::int64_t done, std::int64_t total);

// The phrase key that says why the downloads failed (not kNone).
const char16_t *downloadFailurePhrase(DownloadFailure failure);

} // namespace manager

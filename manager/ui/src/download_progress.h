// What the updates dialog shows of its downloads: the bar's range and
// position and the status line, from the bytes done and in all.
#pragma once

#include <cstdint>
#include <string>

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

} // namespace manager

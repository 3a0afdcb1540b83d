// The updates dialog's progress: the bar in KiB and the status line, from
// nothing to totals past what 32 bits hold.
#include <gtest/gtest.h>

#include "download_progress.h"
#include "tavro/platform/text.h"

namespace {

using manager::downloadProgress;

// Each case gives the done and total bytes, the expected bar range maximum and position in KiB,
// the status text and the reason. For example, 1024 of 4096 gives range 4, position 1 and 25%.
TEST(DownloadProgress, BarAndLine) {
  constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
  struct Case {
    std::int64_t done, total;
    int rangeMaximum, position;
    const char *text;
    const char *why;
  } cases[] = {
      {0, 0, 1, 0, "Downloading 0% (0 / 0 KB)", "a total of 0 counts as 1 byte"},
      {0, -5, 1, 0, "Downloading 0% (0 / 0 KB)", "so does a negative one"},
      {512, 1000, 1, 0, "Downloading 51% (0 / 0 KB)", "below one KiB the bar still has a range"},
      {1024, 4096, 4, 1, "Downloading 25% (1 / 4 KB)", ""},
      {4095, 4096, 4, 3, "Downloading 99% (3 / 4 KB)", "whole percents, truncated"},
      {3 * kGiB / 2, 3 * kGiB, 3145728, 1572864, "Downloading 50% (1572864 / 3145728 KB)",
       "3 GiB: the bar keeps its true fraction"},
      {3 * kGiB, 3 * kGiB, 3145728, 3145728, "Downloading 100% (3145728 / 3145728 KB)", ""},
      {5000, 4096, 4, 4, "Downloading 122% (4 / 4 KB)", "more than the total: the bar stays full"},
  };
  // Every case is checked on its own, and a failure message names its done/total pair and the
  // reason.
  for (const Case &c : cases) {
    manager::DownloadProgress p = downloadProgress(u"Downloading", c.done, c.total);
    EXPECT_EQ(p.rangeMaximum, c.rangeMaximum) << c.done << "/" << c.total << " " << c.why;
    EXPECT_EQ(p.position, c.position) << c.done << "/" << c.total << " " << c.why;
    EXPECT_EQ(platform::utf16_to_utf8(p.text), c.text) << c.why;
  }
}

} // namespace

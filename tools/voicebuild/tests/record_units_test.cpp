// Cutting recordings into units between the marks nearest the phones'
// middles, each sharing its last frame with the next.
#include <gtest/gtest.h>

#include "record_units.h"

namespace voicebuild {
namespace {

TEST(RecordUnits, CutsAtTheMarksNearestTheMiddles) {
  // Marks every 100 samples at 1000 Hz: one mark per 0.1 s.
  std::vector<int> marks{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
  struct Case {
    std::vector<std::pair<double, double>> segments;
    std::vector<int> cuts;
  };
  const Case cases[] = {
      {{{0.0, 0.2}, {0.2, 0.6}, {0.6, 1.0}}, {1, 4, 8}},
      // Two short phones whose middles are nearest the same mark share it.
      {{{0.0, 0.25}, {0.25, 0.33}, {0.33, 0.35}, {0.35, 1.0}}, {1, 3, 3, 7}},
      // Halfway between two marks takes the earlier; a middle at the end
      // stays before the last mark.
      {{{0.0, 0.5}, {0.5, 1.0}, {1.0, 1.0}}, {2, 7, 9}},
      // Never backwards.
      {{{0.0, 0.9}, {0.1, 0.2}}, {4, 4}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cut_marks(marks, c.segments, 1000), c.cuts);
  EXPECT_THROW(cut_marks({0}, {{0.0, 1.0}}, 1000), std::runtime_error);
}

TEST(RecordUnits, UnitsShareOneFrameWithTheNext) {
  std::vector<std::int16_t> samples(1000);
  for (std::size_t i = 0; i < samples.size(); i++)
    samples[i] = static_cast<std::int16_t>(i);
  std::vector<int> marks{0, 100, 250, 300, 400, 600, 700, 1000};
  std::vector<int> cuts{1, 3, 5};
  UnitAudio u0 = cut_unit(samples, marks, cuts, 0);
  // From mark 1 (100) to mark 3 (300), plus the frame 300..400.
  EXPECT_EQ(u0.samples.front(), 100);
  EXPECT_EQ(u0.samples.size(), 300u);
  EXPECT_EQ(u0.ends, (std::vector<std::uint32_t>{150, 200, 300}));
  UnitAudio u1 = cut_unit(samples, marks, cuts, 1);
  EXPECT_EQ(u1.samples.front(), 300); // its first frame is u0's last
  EXPECT_EQ(u1.ends, (std::vector<std::uint32_t>{100, 300, 400}));
  // The last phone's unit runs to the end of the recording.
  UnitAudio u2 = cut_unit(samples, marks, cuts, 2);
  EXPECT_EQ(u2.samples.front(), 600);
  EXPECT_EQ(u2.ends, (std::vector<std::uint32_t>{100, 400}));
  // Played back to back without their shared frames, the units are the
  // recording from the first cut on.
  std::vector<std::int16_t> joined(u0.samples.begin(), u0.samples.begin() + u0.ends[u0.ends.size() - 2]);
  joined.insert(joined.end(), u1.samples.begin(), u1.samples.begin() + u1.ends[u1.ends.size() - 2]);
  joined.insert(joined.end(), u2.samples.begin(), u2.samples.end());
  EXPECT_EQ(joined, std::vector<std::int16_t>(samples.begin() + 100, samples.end()));
}

} // namespace
} // namespace voicebuild

// Pitch-mark tracks: frame bookkeeping, silence insertion, copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/core/heap.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/val.h"
#include "track_fixtures.h"

namespace {

using fixtures::lengths_of;
using fixtures::make_track;
using fixtures::samples_of;

// The frames hold 100, 150 and 50 samples, so their ends are 100, 250 and 300.
track *three_frames() {
  return make_track(16000, {std::vector<std::int16_t>(100, 1), std::vector<std::int16_t>(150, 2),
                            std::vector<std::int16_t>(50, 3)});
}

TEST(Track, FrameBookkeeping) {
  track *t = three_frames();
  EXPECT_EQ(track_frame_start(t, 0), 0);
  // Frame 2 starts at the end of frame 1. The span of frames 1 to 2 is 300 - 100 = 200.
  EXPECT_EQ(track_frame_start(t, 2), 250);
  EXPECT_EQ(track_frame_len(t, 0), 100); // frame 0's length is its end
  EXPECT_EQ(track_frame_len(t, 1), 150);
  EXPECT_EQ(track_span_len(t, 0, 2), 300);
  EXPECT_EQ(track_span_len(t, 1, 2), 200);
  EXPECT_EQ(track_length(t), 300);
  track_free(t);
}

// A position belongs to the first frame whose end is at or past it. Positions beyond the
// second-to-last end, including all of the last frame, give -1. That is why a one-frame track
// answers only position 0.
TEST(Track, FrameAtPosition) {
  track *t = three_frames(); // ends 100, 250, 300
  struct Case {
    int position;
    int frame;
  } cases[] = {
      {0, 0},    {1, 0},     {100, 0},  // a frame's end belongs to that frame
      {101, 1},  {250, 1},   {251, -1}, // positions in the last frame give -1
      {300, -1}, {5000, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(track_frame_at(t, c.position), c.frame) << c.position;
  track_free(t);

  track *one = make_track(16000, {std::vector<std::int16_t>(10, 0)});
  EXPECT_EQ(track_frame_at(one, 0), 0);
  EXPECT_EQ(track_frame_at(one, 5), -1);
  track_free(one);
}

TEST(Track, ResizeKeepsLeadingFramesAndZeroesNewOnes) {
  track *t = three_frames();
  // Shrinking keeps the leading frames and their samples. Growing adds frames with end 0 and no
  // buffer.
  track_resize(t, 2);
  EXPECT_EQ(t->num_frames, 2);
  EXPECT_EQ(lengths_of(t), (std::vector<int>{100, 150}));
  track_resize(t, 4);
  EXPECT_EQ(t->ends[3], 0u);
  EXPECT_EQ(t->frames[2], nullptr);
  EXPECT_EQ(t->frames[0][0], 1);
  track_free(t);
}

TEST(Track, InsertSilenceAddsWholeTenMillisecondFrames) {
  track *t = make_track(16000, {std::vector<std::int16_t>(100, 1000), std::vector<std::int16_t>(120, 1000)});
  // At 16000 Hz, 10 ms is 160 samples, and 560 / 160 gives 3 whole frames. The ends become 100,
  // 260, 420, 580 and 700.
  track_insert_silence(t, 1, 560); // 35 ms: three frames of 160, the last 80 samples dropped
  ASSERT_EQ(t->num_frames, 5);
  EXPECT_EQ(lengths_of(t), (std::vector<int>{100, 160, 160, 160, 120}));
  EXPECT_EQ(t->ends[4], 700u);
  for (int i = 1; i <= 3; ++i)
    for (int j = 0; j < 160; ++j)
      ASSERT_EQ(t->frames[i][j], 0);
  // The frame before falls from full level to nearly 0, the one after rises.
  EXPECT_EQ(t->frames[0][0], 1000);
  EXPECT_LT(t->frames[0][99], 10);
  EXPECT_EQ(t->frames[4][0], 0);
  EXPECT_GT(t->frames[4][119], 990);
  for (int j = 1; j < 100; ++j)
    ASSERT_LE(t->frames[0][j], t->frames[0][j - 1]);
  track_free(t);
}

TEST(Track, InsertSilenceBeforeFirstFrameFadesOnlyThatFrameIn) {
  track *t = make_track(16000, {std::vector<std::int16_t>(100, -2000)});
  // Silence put before frame 0 only fades in the frame that follows it.
  track_insert_silence(t, 0, 160);
  ASSERT_EQ(t->num_frames, 2);
  EXPECT_EQ(lengths_of(t), (std::vector<int>{160, 100}));
  EXPECT_EQ(t->frames[1][0], 0);
  EXPECT_LT(t->frames[1][99], -1980);
  track_free(t);
}

TEST(Track, InsertSilenceAfterLastFrameFadesItOut) {
  track *t = make_track(16000, {std::vector<std::int16_t>(100, 500)});
  // Silence after the last frame only fades out the frame before it. 320 samples make two frames
  // of 160.
  track_insert_silence(t, 1, 320);
  EXPECT_EQ(lengths_of(t), (std::vector<int>{100, 160, 160}));
  EXPECT_EQ(t->frames[0][0], 500);
  EXPECT_LT(t->frames[0][99], 5);
  track_free(t);
}

// At rate 50, 10 ms is half a sample, which rounds to no whole frame. Sizes of zero or less, and
// positions outside 0 to num_frames, leave the track untouched.
TEST(Track, InsertSilenceDoesNothingWithoutAWholeFrame) {
  struct Case {
    int rate;
    int samples;
    int frame;
  } cases[] = {
      {16000, 159, 1},                                                        // shorter than 10 ms
      {0, 1000, 1},                                                           // no rate: no frame length
      {50, 1000, 1},                                                          // 10 ms is less than one sample
      {16000, 0, 1},   {16000, -500, 1}, {16000, 1000, 3}, {16000, 1000, -1}, // bad sizes and positions
  };
  for (const Case &c : cases) {
    track *t = make_track(c.rate, {std::vector<std::int16_t>(100, 7), std::vector<std::int16_t>(50, 7)});
    track_insert_silence(t, c.frame, c.samples);
    EXPECT_EQ(lengths_of(t), (std::vector<int>{100, 50})) << c.rate << " " << c.samples << " " << c.frame;
    EXPECT_EQ(t->frames[1][0], 7);
    track_free(t);
  }
}

TEST(Track, SubRebasesEndsAndCopiesSamples) {
  track *t = three_frames();
  // Frames 1 to 2 hold 150 and 50 samples, so their ends are rebased to 150 and 200. The samples
  // go into new buffers.
  track *s = track_sub(t, 1, 2);
  EXPECT_EQ(s->sample_rate, 16000);
  ASSERT_EQ(s->num_frames, 2);
  EXPECT_EQ(s->ends[0], 150u);
  EXPECT_EQ(s->ends[1], 200u);
  EXPECT_NE(s->frames[0], t->frames[1]);
  EXPECT_EQ(s->frames[0][0], 2);

  // A copy has its own sample buffers: writing into it leaves the source unchanged.
  track *c = track_copy(t);
  EXPECT_EQ(samples_of(c), samples_of(t));
  c->frames[0][0] = 9;
  EXPECT_EQ(t->frames[0][0], 1);
  track_free(c);
  track_free(s);
  track_free(t);
}

TEST(Track, FrameCopyIsNullWithoutABuffer) {
  track *t = three_frames();
  // The copy is heap-allocated and owned by the caller. A frame with no buffer, or an index out of
  // range, gives null.
  std::int16_t *c = track_frame_copy(t, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[49], 3);
  heap_free(c);
  track_resize(t, 4);
  EXPECT_EQ(track_frame_copy(t, 3), nullptr);
  EXPECT_EQ(track_frame_copy(t, 9), nullptr);
  track_free(t);
}

TEST(Track, PrintListsTheMarks) {
  track *t = three_frames();
  testing::internal::CaptureStdout();
  track_print(t);
  std::string out = testing::internal::GetCapturedStdout();
  // The format is one line for the frame count, one for the rate and one for the marks, which are
  // the frame ends.
  EXPECT_EQ(out, "num_frames = 3\nsample_rate = 16000\npms = {100, 250, 300}\n");
  track_free(t);
}

} // namespace

namespace {

TEST(TrackValue, OwnsItsTrack) {
  track *t = three_frames();
  // The value takes ownership of the track, and releasing the value frees it.
  val *v = tval_from_track(t);
  EXPECT_EQ(tval_as_track(v), t);
  tval_release(v); // frees the track (the leak check of the sanitizer build sees it)
}

TEST(TrackValue, WrongTypeEndsTheProcess) {
  val *v = tval_from_int(3);
  // Reading a track out of an int value (type 1) exits with status 255.
  EXPECT_EXIT(tval_as_track(v), testing::ExitedWithCode(255), "VAL: tried to access track in 1 type val\n");
  tval_release(v);
}

} // namespace

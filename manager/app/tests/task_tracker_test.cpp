// The task tracker: the highest live level, and the signal when it drops.
#include <gtest/gtest.h>

#include <thread>

#include "tavro/app/task_tracker.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/timer.h"
#include "tavro/platform/thread.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/wait.h"

using namespace manager;

namespace {

TEST(TaskTracker, HighestLevelOfTheLiveTasks) {
  struct Case {
    std::vector<std::int32_t> levels;
    std::int32_t highest;
  } cases[] = {{{}, 0}, {{5}, 5}, {{5, 7}, 7}, {{7, 5, 7}, 7}, {{-3}, -3}, {{-3, -1}, -1}};
  for (const Case &c : cases) {
    TaskTracker tracker;
    std::vector<TrackedTaskHandle> handles;
    for (std::int32_t level : c.levels)
      handles.push_back(tracker.track(level));
    EXPECT_EQ(tracker.getHighestLevel(), c.highest) << testing::PrintToString(c.levels);
    handles.clear();
    EXPECT_EQ(tracker.getHighestLevel(), 0);
  }
}

// The signal fires when the highest level drops, not when a task below it or
// beside it ends; a copy of a handle keeps the task.
TEST(TaskTracker, SignalsOnlyALowerHighestLevel) {
  TaskTracker tracker;
  int fired = 0;
  tracker.highestLevelLowered.connect([&] { ++fired; });
  TrackedTaskHandle five = tracker.track(5);
  TrackedTaskHandle sevenA = tracker.track(7);
  TrackedTaskHandle sevenB = tracker.track(7);
  TrackedTaskHandle copy = sevenA;
  five.reset();
  EXPECT_EQ(fired, 0) << "below the highest";
  sevenA.reset();
  EXPECT_EQ(fired, 0) << "a copy still holds it";
  copy.reset();
  EXPECT_EQ(fired, 0) << "another task of the same level lives";
  sevenB.reset();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(tracker.getHighestLevel(), 0);
}

TEST(TaskTracker, HandlesOutliveTheTracker) {
  TrackedTaskHandle handle;
  {
    TaskTracker tracker;
    handle = tracker.track(5);
  }
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle.use_count(), 1) << "the handle alone keeps the task once the tracker is gone";
  std::weak_ptr<TrackedTask> task = handle;
  // It only frees itself: a touch of the gone tracker fails here under ASan.
  handle.reset();
  EXPECT_TRUE(task.expired());
}

// A task ended on another thread announces the drop on the tracker's thread,
// through the main loop.
TEST(TaskTracker, ReleaseOnAWorkerSignalsOnTheMainThread) {
  testsupport::testApplication();
  MessageLoop loop;
  TaskTracker tracker;
  std::vector<std::uint32_t> firedOn;
  tracker.highestLevelLowered.connect([&] {
    firedOn.push_back(platform::thread_current_id());
    loop.quit(0);
  });
  TrackedTaskHandle handle = tracker.track(5);
  std::thread([&] { handle.reset(); }).join();
  EXPECT_EQ(tracker.getHighestLevel(), 0) << "the set changes at once";
  EXPECT_TRUE(firedOn.empty()) << "the signal waits for the loop";
  Timer limit;
  limit.elapsed.connect([&] { loop.quit(1); });
  limit.startOnce(testsupport::run_limit_ms(std::chrono::minutes(1)));
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(firedOn, std::vector<std::uint32_t>{platform::thread_current_id()});
}

} // namespace

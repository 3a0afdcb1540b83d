// The task tracker: a locked set of live tasks, whose lowered highest level
// is announced on the tracker's own (main) thread.
#include "tavro/app/task_tracker.h"

#include <mutex>
#include <set>

#include "tavro/common/message_loop.h"
#include "tavro/platform/thread.h"

namespace manager {

struct TaskTracker::State {
  std::mutex lock;
  std::set<TrackedTask *> tasks;
  // Null once the tracker is gone; read and written on the tracker's thread.
  TaskTracker *tracker = nullptr;
  std::uint32_t thread = 0;

  std::int32_t highestLocked() const;
};

struct TrackedTask {
  std::weak_ptr<TaskTracker::State> state;
  std::int32_t level;

  static void remove(TrackedTask *task);
};

std::int32_t TaskTracker::State::highestLocked() const {
  std::int32_t highest = 0;
  bool any = false;
  for (const TrackedTask *t : tasks) {
    if (!any || t->level > highest)
      highest = t->level;
    any = true;
  }
  return any ? highest : 0;
}

// The handle's deleter: ends the task and announces a lowered level.
void TrackedTask::remove(TrackedTask *task) {
  std::shared_ptr<TaskTracker::State> state = task->state.lock();
  bool lowered = false;
  if (state) {
    std::lock_guard<std::mutex> lock(state->lock);
    std::int32_t before = state->highestLocked();
    state->tasks.erase(task);
    lowered = state->highestLocked() < before;
  }
  delete task;
  if (!lowered)
    return;
  if (platform::thread_current_id() == state->thread) {
    if (state->tracker != nullptr)
      state->tracker->fireLowered();
    return;
  }
  std::weak_ptr<TaskTracker::State> weak = state;
  MessageLoop::invokeOnMain([weak] {
    std::shared_ptr<TaskTracker::State> s = weak.lock();
    if (s && s->tracker != nullptr)
      s->tracker->fireLowered();
  });
}

TaskTracker::TaskTracker() : state_(std::make_shared<State>()) {
  state_->tracker = this;
  state_->thread = platform::thread_current_id();
}

TaskTracker::~TaskTracker() {
  std::lock_guard<std::mutex> lock(state_->lock);
  state_->tracker = nullptr;
  state_->tasks.clear();
}

TrackedTaskHandle TaskTracker::track(std::int32_t level) {
  auto *task = new TrackedTask{state_, level};
  TrackedTaskHandle handle(task, &TrackedTask::remove);
  std::lock_guard<std::mutex> lock(state_->lock);
  state_->tasks.insert(task);
  return handle;
}

std::int32_t TaskTracker::getHighestLevel() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->highestLocked();
}

void TaskTracker::fireLowered() { highestLevelLowered(); }

} // namespace manager

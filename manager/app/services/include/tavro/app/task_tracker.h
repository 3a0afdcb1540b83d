// Reasons for the manager to stay alive, each with a level: 5 for a resident
// start, a shown tray icon and a running update check, 7 for an open form.
// The program ends when the shutdown level asked for reaches the highest
// level of any live reason.
#pragma once

#include <boost/signals2.hpp>
#include <cstdint>
#include <memory>

namespace manager {

struct TrackedTask;
// A live reason; releasing the last copy of the handle ends it, on any
// thread.
using TrackedTaskHandle = std::shared_ptr<TrackedTask>;

class TaskTracker {
public:
  TaskTracker();
  // Live handles outlive the tracker harmlessly: they then only free
  // themselves.
  ~TaskTracker();
  TaskTracker(const TaskTracker &) = delete;
  TaskTracker &operator=(const TaskTracker &) = delete;

  // A new live task of the level; any thread.
  TrackedTaskHandle track(std::int32_t level);
  // The largest level of the live tasks (signed), 0 when none lives; any
  // thread.
  std::int32_t getHighestLevel() const;

  // Fired when the highest live level has become lower. It fires on the
  // main loop's thread: a task ended on another thread posts the emission
  // to the main loop (dropped when the tracker is gone by then).
  boost::signals2::signal<void()> highestLevelLowered;

private:
  friend struct TrackedTask;
  struct State;
  void fireLowered();
  std::shared_ptr<State> state_;
};

} // namespace manager

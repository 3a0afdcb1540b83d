// Window timers with fixed ids on Qt timers.
#include "tavro/ui/window_timers.h"

#include <QTimerEvent>

namespace manager {
namespace {

// A flag shared by every WindowTimers. While it is set, start registers the id but runs no Qt
// timer.
bool clockStopped = false;

} // namespace

// Parented to the window, so Qt deletes it together with the window.
WindowTimers::WindowTimers(QObject *window, std::function<void(std::uint32_t)> onTick)
    : QObject(window), onTick_(std::move(onTick)) {}

void WindowTimers::setClockStopped(bool stopped) { clockStopped = stopped; }

// The id's timer is stopped before restarting, so a repeated start resets the period. With the
// clock stopped, the id still counts as running for isRunning and step, yet it never fires.
void WindowTimers::start(std::uint32_t id, int milliseconds) {
  QBasicTimer &timer = timers_[id];
  timer.stop();
  if (!clockStopped)
    timer.start(milliseconds, Qt::PreciseTimer, this);
}

void WindowTimers::stop(std::uint32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end())
    return;
  it->second.stop();
  timers_.erase(it);
}

void WindowTimers::stopAll() {
  for (auto &entry : timers_)
    entry.second.stop();
  timers_.clear();
}

bool WindowTimers::isRunning(std::uint32_t id) const { return timers_.count(id) != 0; }

// Calls the handler as a tick would, but only for a registered id. This lets tests drive ticks by
// hand while the clock is stopped.
bool WindowTimers::step(std::uint32_t id) {
  if (!isRunning(id))
    return false;
  onTick_(id);
  return true;
}

void WindowTimers::timerEvent(QTimerEvent *event) {
  for (auto &[id, timer] : timers_) {
    // Matches by Qt timer id. A QBasicTimer repeats until it is stopped.
    if (timer.timerId() == event->timerId()) {
      // The handler may stop or restart timers: the id is copied first.
      std::uint32_t tick = id;
      onTick_(tick);
      return;
    }
  }
  QObject::timerEvent(event);
}

} // namespace manager

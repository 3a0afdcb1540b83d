// Timers of one window under fixed ids (as SetTimer on a window handle):
// the popup's fade and display timers and the updates dialog's progress
// timer. They go with the window. Tests stop the clock and step the timers
// themselves, so no test depends on how fast the machine is.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>

namespace manager {

class WindowTimers : public QObject {
public:
  // Ticks go to onTick with the timer's id; the window owns the timers.
  WindowTimers(QObject *window, std::function<void(std::uint32_t)> onTick);

  // (Re)starts the timer of the id with the period.
  void start(std::uint32_t id, int milliseconds);
  // No effect when it does not run.
  void stop(std::uint32_t id);
  void stopAll();
  bool isRunning(std::uint32_t id) const;
  // One tick of a running timer, as its period would give (false when the
  // timer does not run).
  bool step(std::uint32_t id);

  // With the clock stopped, started timers run but never tick by
  // themselves: only step makes them tick (tests).
  static void setClockStopped(bool stopped);

protected:
  void timerEvent(QTimerEvent *event) override;

private:
  std::function<void(std::uint32_t)> onTick_;
  // Id to the Qt timer (inactive while the clock is stopped).
  std::map<std::uint32_t, QBasicTimer> timers_;
};

} // namespace manager

// One-shot and periodic timers of the main thread: Qt timers of the
// application's target window, each expiry a signal. Ids come from one
// process-wide counter (the first is 101) and are never reused.
#pragma once

#include <QPointer>
#include <boost/signals2.hpp>
#include <cstdint>

class QObject;

namespace manager {

class TimerHost;

class Timer {
public:
  using Id = std::uintptr_t;
  // The message number a timer's expiry comes as.
  static constexpr std::uint32_t kTimerMessage = 0x113;

  // The window every later start uses (the application's target window);
  // before it is set, a timer belongs to the thread that starts it.
  static void setWindow(QObject *window);

  Timer() = default;
  ~Timer();
  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;

  void startOnce(std::uint32_t milliseconds) { start(milliseconds, true); }
  void startPeriodic(std::uint32_t milliseconds) { start(milliseconds, false); }
  // (Re)starts with a fresh id; a restart never fires the old period.
  // Throws std::exception when the timer cannot be made.
  void start(std::uint32_t milliseconds, bool oneShot);
  // No effect when not running.
  void stop();

  bool isRunning() const { return id_ != 0; }
  Id id() const { return id_; }

  boost::signals2::signal<void()> elapsed;

  // An expiry of the timer with the id on the window: fires it; an id no
  // running timer has (one stopped while its expiry was on the way) is
  // ignored.
  static void timerProc(QObject *window, std::uint32_t message, Id id, std::uint32_t time);

private:
  void fire();

  QObject *window_ = nullptr;
  QPointer<TimerHost> host_;
  Id id_ = 0;
  int qtId_ = 0;
  bool oneShot_ = false;
};

} // namespace manager

// Window timers on Qt timers.
#include "tavro/common/timer.h"

#include <QObject>
#include <QTimerEvent>
#include <atomic>
#include <exception>
#include <map>
#include <memory>

namespace manager {

// Starts the Qt timers of one window (as its child, so it lives on the
// window's thread and goes with it) or of one thread, and turns their events
// into timerProc calls with the timers' own ids.
class TimerHost : public QObject {
public:
  explicit TimerHost(QObject *window) : QObject(window), window_(window) {}

  int startQtTimer(std::uint32_t milliseconds, Timer::Id id) {
    int qtId =
        startTimer(static_cast<int>(std::min<std::uint32_t>(milliseconds, 0x7FFFFFFF)), Qt::PreciseTimer);
    if (qtId != 0)
      ids_[qtId] = id;
    return qtId;
  }
  void stopQtTimer(int qtId) {
    killTimer(qtId);
    ids_.erase(qtId);
  }

protected:
  void timerEvent(QTimerEvent *event) override {
    auto it = ids_.find(event->timerId());
    if (it != ids_.end())
      Timer::timerProc(window_, Timer::kTimerMessage, it->second, 0);
  }

private:
  QObject *window_;
  std::map<int, Timer::Id> ids_;
};

namespace {

QObject *timerWindow = nullptr;
std::atomic<std::uint32_t> idCounter{100};
std::map<Timer::Id, Timer *> timers;

// The host of the window's timers, made on first use.
TimerHost *hostOf(QObject *window) {
  if (window == nullptr) {
    thread_local std::unique_ptr<TimerHost> threadHost = std::make_unique<TimerHost>(nullptr);
    return threadHost.get();
  }
  static std::map<QObject *, QPointer<TimerHost>> hosts;
  QPointer<TimerHost> &host = hosts[window];
  if (host.isNull())
    host = new TimerHost(window);
  return host.data();
}

} // namespace

void Timer::setWindow(QObject *window) { timerWindow = window; }

Timer::~Timer() { stop(); }

void Timer::start(std::uint32_t milliseconds, bool oneShot) {
  stop();
  oneShot_ = oneShot;
  TimerHost *host = hostOf(timerWindow);
  Id id = ++idCounter;
  int qtId = host->startQtTimer(milliseconds, id);
  if (qtId == 0)
    throw std::exception();
  window_ = timerWindow;
  host_ = host;
  qtId_ = qtId;
  id_ = id;
  timers[id] = this;
}

void Timer::stop() {
  if (id_ == 0)
    return;
  if (!host_.isNull())
    host_->stopQtTimer(qtId_);
  timers.erase(id_);
  id_ = 0;
  qtId_ = 0;
  window_ = nullptr;
  host_.clear();
}

void Timer::timerProc(QObject *, std::uint32_t, Id id, std::uint32_t) {
  auto it = timers.find(id);
  if (it != timers.end())
    it->second->fire();
}

void Timer::fire() {
  // A one-shot timer is stopped first, so that its slot may start it again.
  if (oneShot_)
    stop();
  elapsed();
}

} // namespace manager

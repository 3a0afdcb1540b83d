// The message loop and command queue on Qt's event loop.
#include "tavro/common/message_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <map>

#include "tavro/platform/thread.h"

namespace manager {
namespace {

std::mutex registryLock;
std::map<std::uint32_t, MessageLoop *> loops;
std::uint32_t mainThreadId = 0;

// The wake-up event: it only makes the loop's wait return.
const QEvent::Type kWakeUp = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

boost::signals2::connection CommandQueue::invoke(const Callback &callback) {
  std::lock_guard<std::mutex> lock(enqueueLock_);
  return buffers_[active_].connect(callback);
}

bool CommandQueue::isEmpty() {
  std::lock_guard<std::mutex> lock(enqueueLock_);
  return buffers_[active_].empty();
}

void CommandQueue::runQueued() {
  std::lock_guard<std::mutex> fire(fireLock_);
  int old;
  {
    std::lock_guard<std::mutex> lock(enqueueLock_);
    old = active_;
    active_ = 1 - old;
  }
  // Emptied even when a callback throws: what ran must not run again.
  struct Emptier {
    boost::signals2::signal<void()> &buffer;
    ~Emptier() { buffer.disconnect_all_slots(); }
  } emptier{buffers_[old]};
  buffers_[old]();
}

// Lives on the loop's thread and receives the wake-up events.
class MessageLoop::Waker : public QObject {
public:
  explicit Waker(MessageLoop &loop) : loop_(loop) {}
  bool event(QEvent *e) override {
    if (e->type() != kWakeUp)
      return QObject::event(e);
    loop_.wake();
    return true;
  }

private:
  MessageLoop &loop_;
};

// The application's event filter while the loop runs on its thread.
class MessageLoop::Filter : public QObject {
public:
  explicit Filter(MessageLoop &loop) : loop_(loop) {}
  bool eventFilter(QObject *receiver, QEvent *event) override { return loop_.filterEvent(receiver, event); }

private:
  MessageLoop &loop_;
};

MessageLoop::MessageLoop()
    : threadId_(platform::thread_current_id()), waker_(std::make_unique<Waker>(*this)),
      eventFilter_(std::make_unique<Filter>(*this)) {
  std::lock_guard<std::mutex> lock(registryLock);
  if (mainThreadId == 0)
    mainThreadId = threadId_;
  loops.emplace(threadId_, this);
}

MessageLoop::~MessageLoop() {
  std::lock_guard<std::mutex> lock(registryLock);
  auto it = loops.find(threadId_);
  if (it != loops.end() && it->second == this)
    loops.erase(it);
}

boost::signals2::connection MessageLoop::invoke(const Callback &callback) {
  boost::signals2::connection connection = queue_.invoke(callback);
  QCoreApplication::postEvent(waker_.get(), new QEvent(kWakeUp));
  return connection;
}

bool MessageLoop::isInvokeRequired() const { return platform::thread_current_id() != threadId_; }

void MessageLoop::quit(int code) {
  exitCode_ = code;
  quit_ = true;
  QCoreApplication::postEvent(waker_.get(), new QEvent(kWakeUp));
}

int MessageLoop::run() {
  QEventLoop events;
  // Runs the queue while anything is queued: a zero timer fires each time
  // the event loop has nothing else to do.
  QTimer idleTimer;
  idleTimer.setInterval(0);
  QObject::connect(&idleTimer, &QTimer::timeout, [&] {
    // Whatever waits is delivered first; the queue runs when nothing does.
    events.processEvents(QEventLoop::AllEvents);
    if (quit_) {
      events.exit(exitCode_);
      return;
    }
    ++passes_;
    queue_.runQueued();
    idle();
    if (idle.empty() && queue_.isEmpty())
      idleTimer.stop();
  });
  QCoreApplication *application = QCoreApplication::instance();
  bool filtering = application != nullptr && application->thread() == QThread::currentThread();
  if (filtering)
    application->installEventFilter(eventFilter_.get());
  struct Running {
    MessageLoop &loop;
    QCoreApplication *application;
    ~Running() {
      if (application != nullptr)
        application->removeEventFilter(loop.eventFilter_.get());
      loop.events_ = nullptr;
      loop.idleTimer_ = nullptr;
      loop.quit_ = false;
    }
  } running{*this, filtering ? application : nullptr};
  events_ = &events;
  idleTimer_ = &idleTimer;
  // Looks at the queue and a quit that came before the loop ran, from inside
  // exec (an exit asked before exec would be forgotten).
  QCoreApplication::postEvent(waker_.get(), new QEvent(kWakeUp));
  return events.exec();
}

void MessageLoop::wake() {
  if (events_ == nullptr)
    return;
  if (quit_)
    events_->exit(exitCode_);
  else if (!idleTimer_->isActive() && (!idle.empty() || !queue_.isEmpty()))
    idleTimer_->start();
}

bool MessageLoop::filterEvent(QObject *receiver, QEvent *event) {
  // The loop's own machinery is no message.
  if (receiver == waker_.get() || receiver == idleTimer_)
    return false;
  Message message{receiver, event};
  if (!preTranslateMessage(message))
    return true;
  return filter_ && filter_(message);
}

void MessageLoop::addModelessDialog(QObject *dialog) { dialogs_.insert(dialog); }
void MessageLoop::removeModelessDialog(QObject *dialog) { dialogs_.erase(dialog); }

boost::signals2::connection
MessageLoop::connectPreTranslateMessage(const std::function<bool(Message &)> &slot) {
  return preTranslateMessage.connect(slot);
}

void MessageLoop::setFilter(std::function<bool(Message &)> filter) { filter_ = std::move(filter); }

MessageLoop *MessageLoop::findMainLoop() {
  std::lock_guard<std::mutex> lock(registryLock);
  auto it = loops.find(mainThreadId);
  return it == loops.end() ? nullptr : it->second;
}

boost::signals2::connection MessageLoop::invokeOnMain(const Callback &callback) {
  std::lock_guard<std::mutex> lock(registryLock);
  auto it = loops.find(mainThreadId);
  return it == loops.end() ? boost::signals2::connection() : it->second->invoke(callback);
}

} // namespace manager

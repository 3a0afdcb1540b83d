// The main loop of the manager and the launcher, on Qt's event loop, and the
// road by which any thread hands work to the loop's thread: callbacks join a
// command queue of two buffers and a posted wake-up event stirs the loop,
// which runs them once no event waits.
#pragma once

#include <atomic>
#include <boost/signals2.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

class QEvent;
class QEventLoop;
class QObject;
class QTimer;

namespace manager {

using Callback = std::function<void()>;

// Hands a callback to another thread. The connection cancels it while it
// has not run yet.
class IInvokable {
public:
  virtual boost::signals2::connection invoke(const Callback &callback) = 0;

protected:
  ~IInvokable() = default;
};

// Callbacks queued from any thread, run in the order they joined. The two
// buffers swap at each run: a callback queued while one runs (by itself or
// another thread) waits for the next run.
class CommandQueue : public IInvokable {
public:
  CommandQueue() = default;
  CommandQueue(const CommandQueue &) = delete;
  CommandQueue &operator=(const CommandQueue &) = delete;

  boost::signals2::connection invoke(const Callback &callback) override;
  bool isEmpty();
  // Runs every callback of the active buffer once (owning thread only).
  void runQueued();

private:
  std::mutex fireLock_;
  std::mutex enqueueLock_;
  int active_ = 0;
  boost::signals2::signal<void()> buffers_[2];
};

// An event as the loop's pre-translate slots and filter see it: before it
// reaches its receiver.
struct Message {
  QObject *receiver = nullptr;
  QEvent *event = nullptr;
};

class MessageLoop final : public IInvokable {
public:
  // Calls slots in order up to the first that returns false: false then,
  // else true (also without slots).
  struct PreTranslateMessageCombiner {
    using result_type = bool;
    template <typename Iterator> bool operator()(Iterator first, Iterator last) const {
      for (; first != last; ++first)
        if (!*first)
          return false;
      return true;
    }
  };

  // Belongs to the calling thread, which must have a Qt application (or be
  // its thread). The first loop of the process makes its thread the main
  // thread for good; a thread that has a loop already keeps that one
  // registered.
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop &) = delete;
  MessageLoop &operator=(const MessageLoop &) = delete;

  // Queues the callback and wakes the loop; any thread.
  boost::signals2::connection invoke(const Callback &callback) override;
  // Whether the calling thread is not the loop's.
  bool isInvokeRequired() const;

  // Runs until quit and returns its code. Queued callbacks run when no event
  // waits, then idle is emitted.
  int run();
  // Ends run with the code; any thread (a quit message posted to the loop).
  void quit(int code);

  // Modeless dialogs of the loop; Qt's dialogs handle their own keys, so the
  // set only records them.
  void addModelessDialog(QObject *dialog);
  void removeModelessDialog(QObject *dialog);

  // Slots see each event of the loop's thread before delivery, while run is
  // active there (the application's thread); the first false consumes it.
  boost::signals2::connection connectPreTranslateMessage(const std::function<bool(Message &)> &slot);
  // Sees each event after the pre-translate slots; true consumes it.
  void setFilter(std::function<bool(Message &)> filter);

  boost::signals2::signal<void()> idle;
  boost::signals2::signal<bool(Message &), PreTranslateMessageCombiner> preTranslateMessage;

  // The loop of the main thread, or null.
  static MessageLoop *findMainLoop();
  static MessageLoop *getMain() { return findMainLoop(); }
  // Invokes the callback on the main loop while holding it registered, so
  // the loop cannot go away meanwhile; an empty connection when there is
  // none.
  static boost::signals2::connection invokeOnMain(const Callback &callback);

  // How many times run has run the queue (for tests of its pacing).
  std::uint64_t passes() const { return passes_; }

private:
  class Waker;
  class Filter;
  friend class Filter;
  bool filterEvent(QObject *receiver, QEvent *event);
  // On the loop's thread: quits, or starts running the queue when needed.
  void wake();

  std::uint32_t threadId_;
  CommandQueue queue_;
  std::set<QObject *> dialogs_;
  std::function<bool(Message &)> filter_;
  std::unique_ptr<Waker> waker_;
  std::unique_ptr<Filter> eventFilter_;
  QEventLoop *events_ = nullptr;
  QTimer *idleTimer_ = nullptr;
  std::atomic<bool> quit_{false};
  std::atomic<int> exitCode_{0};
  std::uint64_t passes_ = 0;
};

} // namespace manager

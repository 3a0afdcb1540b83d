// The message loop and its command queue.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tavro/common/message_loop.h"
#include "tavro/platform/thread.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/wait.h"

using namespace manager;

namespace {

// A process-wide event type of its own, so Receiver can tell the test's events from any other
// event Qt delivers to it.
const QEvent::Type kTestEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Counts the test events it receives and runs a hook on each.
class Receiver : public QObject {
public:
  std::function<void()> onEvent;
  int received = 0;
  // Events of any other type go to QObject's own handling. A test event is counted before the hook
  // runs, so the hook sees a count that includes the current event.
  bool event(QEvent *e) override {
    if (e->type() != kTestEvent)
      return QObject::event(e);
    ++received;
    if (onEvent)
      onEvent();
    return true;
  }
};

class MessageLoopTest : public ::testing::Test {
protected:
  // Each test gets the shared test application before it makes a MessageLoop, because the loops
  // here deliver posted Qt events.
  void SetUp() override { testsupport::testApplication(); }
};

TEST_F(MessageLoopTest, RunReturnsTheQuitCode) {
  MessageLoop loop;
  // The quit is queued rather than called, so it runs inside run() and run returns its code, 7.
  loop.invoke([&] { loop.quit(7); });
  EXPECT_EQ(loop.run(), 7);
  // A quit asked before run, whose wake-up another loop took, still ends it.
  loop.quit(9);
  // Posted events are drained outside any run here, so the second run cannot rely on a posted
  // wake-up and has to honour the stored quit request with code 9.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(loop.run(), 9);
}

// With nothing queued no pass runs, however many events come.
TEST_F(MessageLoopTest, NoPassWhileNothingIsQueued) {
  MessageLoop loop;
  Receiver receiver;
  // The hook quits on the 50th event, so run returns 0 only after every posted event has been
  // delivered.
  receiver.onEvent = [&] {
    if (receiver.received == 50)
      loop.quit(0);
  };
  for (int i = 0; i < 50; ++i)
    QCoreApplication::postEvent(&receiver, new QEvent(kTestEvent));
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(receiver.received, 50);
  // No callback was ever invoked, so passes() stays 0 even though run delivered 50 events.
  EXPECT_EQ(loop.passes(), 0u);
}

// A callback that queues itself again runs once per pass, and an event
// posted meanwhile is delivered before the next pass.
TEST_F(MessageLoopTest, SelfReinvokingCallbackNeverStarvesAPostedEvent) {
  MessageLoop loop;
  Receiver receiver;
  int runs = 0;
  int runsWhenDelivered = -1;
  receiver.onEvent = [&] {
    // The event is posted during the third run of the callback. A value of 3 therefore means it
    // was delivered before the fourth pass began.
    runsWhenDelivered = runs;
    loop.quit(0);
  };
  std::function<void()> again = [&] {
    ++runs;
    if (runs == 3)
      QCoreApplication::postEvent(&receiver, new QEvent(kTestEvent));
    // Requeues itself on every run, so the queue never empties. If events were not delivered
    // between passes, the posted event would starve and run would never return.
    loop.invoke(again);
  };
  loop.invoke(again);
  loop.run();
  EXPECT_EQ(runsWhenDelivered, 3);
  EXPECT_EQ(receiver.received, 1);
}

TEST_F(MessageLoopTest, CallbackInvokedDuringAPassRunsInALaterPass) {
  MessageLoop loop;
  std::vector<std::pair<char, std::uint64_t>> ran;
  loop.invoke([&] {
    // 'a' and 'c' were queued before run, so both run in pass 1. 'b' is queued during pass 1 and
    // waits for pass 2, which gives {a,1},{c,1},{b,2}.
    ran.emplace_back('a', loop.passes());
    loop.invoke([&] {
      ran.emplace_back('b', loop.passes());
      loop.quit(0);
    });
  });
  loop.invoke([&] { ran.emplace_back('c', loop.passes()); });
  loop.run();
  EXPECT_EQ(ran, (std::vector<std::pair<char, std::uint64_t>>{{'a', 1}, {'c', 1}, {'b', 2}}));
}

TEST_F(MessageLoopTest, CancelledCallbackDoesNotRun) {
  MessageLoop loop;
  bool ran = false;
  // invoke returns a signals2 connection. Disconnecting it before the pass removes the callback,
  // so it never runs.
  boost::signals2::connection c = loop.invoke([&] { ran = true; });
  c.disconnect();
  loop.invoke([&] { loop.quit(0); });
  loop.run();
  EXPECT_FALSE(ran);
}

// Callbacks of two threads run on the loop's thread in the order they
// joined the queue.
TEST_F(MessageLoopTest, WorkFromOtherThreads) {
  MessageLoop loop;
  const std::uint32_t loopThread = platform::thread_current_id();
  std::mutex joinLock;
  std::vector<int> joined;
  std::vector<int> ran;
  std::atomic<int> wrongThread{0};
  std::atomic<int> requiredElsewhere{0};
  auto worker = [&](int base) {
    // Each worker asks from its own thread, where an invoke is expected to be required, so
    // requiredElsewhere should end at 2.
    if (loop.isInvokeRequired())
      ++requiredElsewhere;
    for (int i = 0; i < 200; ++i) {
      // The lock is held across both the push and the invoke. That makes joined record the exact
      // order in which the 400 callbacks entered the queue, and ran must match it.
      std::lock_guard<std::mutex> lock(joinLock);
      joined.push_back(base + i);
      loop.invoke([&, n = base + i] {
        if (platform::thread_current_id() != loopThread)
          ++wrongThread;
        ran.push_back(n);
      });
    }
  };
  // The workers start from inside the first pass, so they queue their callbacks while the loop is
  // already running on this thread.
  loop.invoke([&] {
    std::thread a(worker, 0);
    std::thread b(worker, 1000);
    a.join();
    b.join();
    // Queued after every callback of the workers.
    std::thread([&] { loop.invoke([&] { loop.quit(42); }); }).join();
  });
  EXPECT_FALSE(loop.isInvokeRequired());
  EXPECT_EQ(loop.run(), 42);
  EXPECT_EQ(requiredElsewhere, 2);
  EXPECT_EQ(wrongThread, 0);
  ASSERT_EQ(joined.size(), 400u);
  // ran is unlocked because every callback that touches it runs on the loop thread, which
  // wrongThread checks.
  EXPECT_EQ(ran, joined);
}

TEST_F(MessageLoopTest, QuitFromAnotherThreadWhileIdle) {
  MessageLoop loop;
  // The quit comes once the loop has gone idle, never before.
  std::promise<void> idled;
  bool first = true;
  // The idle signal may fire many times. std::exchange lets set_value run only once, since a
  // second set_value on the same promise would throw.
  loop.idle.connect([&] {
    if (std::exchange(first, false))
      idled.set_value();
  });
  std::atomic<bool> sawIdle = false;
  std::thread quitter([&, idle = idled.get_future()] {
    // The wait is bounded by the stretched 20-second limit. quit is called whether or not idle
    // came, so run always ends, and sawIdle records which case happened.
    sawIdle = idle.wait_for(testsupport::run_limit(std::chrono::seconds(20))) == std::future_status::ready;
    loop.quit(-3);
  });
  EXPECT_EQ(loop.run(), -3);
  quitter.join();
  EXPECT_TRUE(sawIdle) << "the loop quit before it went idle";
}

TEST_F(MessageLoopTest, PreTranslateSlotsAndFilterSeeEventsFirst) {
  MessageLoop loop;
  Receiver receiver;
  std::vector<std::string> seen;
  int posted = 0;
  auto sees = [&](const char *name, bool result) {
    // Each slot records its name only for the test event aimed at the test receiver, then returns
    // its fixed result. A false result stops later slots, so "refuses" keeps "never" from seeing
    // the event.
    return [&seen, &receiver, name, result](Message &m) {
      if (m.receiver == &receiver && m.event->type() == kTestEvent)
        seen.push_back(name);
      return result;
    };
  };
  loop.connectPreTranslateMessage(sees("first", true));
  boost::signals2::connection refusing = loop.connectPreTranslateMessage(sees("refuses", false));
  loop.connectPreTranslateMessage(sees("never", true));
  bool filterConsumes = true;
  // Returning true consumes the event, so Receiver only gets events for which the filter returns
  // false.
  loop.setFilter([&](Message &m) {
    if (m.receiver == &receiver && m.event->type() == kTestEvent)
      seen.push_back("filter");
    return filterConsumes;
  });
  // Trace: event 1 gives first and refuses. Event 2, after the disconnect, gives first, never and
  // filter, which consumes it. Event 3 passes the filter and is delivered. Step 4 quits, so
  // received is 1.
  std::function<void()> step = [&] {
    ++posted;
    if (posted == 2)
      refusing.disconnect();
    if (posted == 3)
      filterConsumes = false;
    if (posted == 4) {
      loop.quit(0);
      return;
    }
    QCoreApplication::postEvent(&receiver, new QEvent(kTestEvent));
    loop.invoke(step);
  };
  loop.invoke(step);
  loop.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "refuses", "first", "never", "filter", "first", "never",
                                            "filter"}));
  EXPECT_EQ(receiver.received, 1);
}

TEST_F(MessageLoopTest, OneRegisteredLoopPerThread) {
  // The main thread is the thread of the process's first loop: this one.
  {
    MessageLoop first;
    MessageLoop second;
    // getMain gives the first loop made on this thread. The second loop on the same thread does
    // not replace it.
    EXPECT_EQ(MessageLoop::getMain(), &first);
  }
  EXPECT_EQ(MessageLoop::findMainLoop(), nullptr);
  // Once the main loop is gone, invokeOnMain returns a connection that is not connected.
  EXPECT_FALSE(MessageLoop::invokeOnMain([] {}).connected());
  MessageLoop main;
  std::thread([&] {
    // Loops on another thread, nested or not, leave findMainLoop pointing at the main thread's
    // loop.
    MessageLoop first;
    {
      MessageLoop second;
      EXPECT_EQ(MessageLoop::findMainLoop(), &main);
    }
    EXPECT_EQ(MessageLoop::findMainLoop(), &main);
  }).join();
  bool ran = false;
  // The callback is queued from another thread and runs only when main.run processes its queue.
  std::thread([&] { MessageLoop::invokeOnMain([&] { ran = true; }); }).join();
  main.invoke([&] { main.quit(0); });
  main.run();
  EXPECT_TRUE(ran);
}

TEST(CommandQueue, RunsOnceInOrder) {
  CommandQueue queue;
  EXPECT_TRUE(queue.isEmpty());
  std::vector<int> ran;
  queue.invoke([&] {
    ran.push_back(1);
    // A callback queued while runQueued runs waits for the next runQueued, so the queue is not
    // empty after the first call.
    queue.invoke([&] { ran.push_back(3); });
  });
  queue.invoke([&] { ran.push_back(2); });
  EXPECT_FALSE(queue.isEmpty());
  queue.runQueued();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(queue.isEmpty());
  queue.runQueued();
  // A runQueued call on an empty queue runs nothing.
  queue.runQueued();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(queue.isEmpty());
}

// A callback that throws leaves the run; what was queued with it never runs
// twice.
TEST(CommandQueue, ThrowingCallbackEmptiesItsBuffer) {
  CommandQueue queue;
  int ran = 0;
  queue.invoke([&] { ++ran; });
  queue.invoke([] { throw std::runtime_error("callback"); });
  queue.invoke([&] { ++ran; });
  // The throw leaves runQueued after the first callback. The third callback, queued in the same
  // buffer, is dropped and not kept for later runs, so ran stays at 1.
  EXPECT_THROW(queue.runQueued(), std::runtime_error);
  EXPECT_EQ(ran, 1);
  queue.runQueued();
  queue.runQueued();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(queue.isEmpty());
}

} // namespace

// Window timers.
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <memory>

#include "tavro/common/message_loop.h"
#include "tavro/common/timer.h"
#include "tavro/platform/thread.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/wait.h"

using namespace manager;

namespace {

class TimerTest : public ::testing::Test {
protected:
  void SetUp() override {
    testsupport::testApplication();
    Timer::setWindow(&window_);
  }
  void TearDown() override { Timer::setWindow(nullptr); }

  // Runs the loop until a timer of the given length ends it.
  void runFor(std::uint32_t milliseconds) {
    Timer end;
    end.elapsed.connect([&] { loop_.quit(0); });
    end.startOnce(milliseconds);
    loop_.run();
  }

  QObject window_;
  MessageLoop loop_;
};

// Runs in a started copy only, where no timer started before.
TEST(TimerChild, DISABLED_FirstIdsOfTheProcess) {
  testsupport::testApplication();
  Timer a;
  Timer b;
  a.startOnce(1000);
  b.startPeriodic(1000);
  EXPECT_EQ(a.id(), 101u);
  EXPECT_EQ(b.id(), 102u);
  a.startOnce(1000);
  EXPECT_EQ(a.id(), 103u) << "a restart draws a fresh id";
}

TEST(Timer, FirstIdIs101) {
  pid_t child =
      testsupport::start_self_test("TimerChild.DISABLED_FirstIdsOfTheProcess", {}, "timer-child", false);
  ASSERT_GT(child, 0);
  EXPECT_EQ(testsupport::wait_exit_code(child), 0);
}

TEST_F(TimerTest, OneShotFiresOnceAndMayRestartItself) {
  Timer t;
  int fired = 0;
  t.elapsed.connect([&] {
    ++fired;
    EXPECT_FALSE(t.isRunning());
    if (fired == 1)
      t.startOnce(5);
  });
  t.startOnce(5);
  EXPECT_TRUE(t.isRunning());
  // Long enough (stretched) for both to fire, and for a wrong third.
  runFor(testsupport::run_limit_ms(std::chrono::milliseconds(200)));
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(t.isRunning());
}

TEST_F(TimerTest, PeriodicFiresUntilStopped) {
  Timer t;
  int fired = 0;
  t.elapsed.connect([&] {
    if (++fired == 3) {
      t.stop();
      loop_.quit(0);
    }
  });
  t.startPeriodic(5);
  Timer::Id id = t.id();
  loop_.run();
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(t.isRunning());
  // A late expiry of the stopped id does nothing.
  Timer::timerProc(&window_, Timer::kTimerMessage, id, 0);
  EXPECT_EQ(fired, 3);
}

TEST_F(TimerTest, RestartWithANewPeriodNeverFiresTheOld) {
  Timer t;
  int fired = 0;
  t.elapsed.connect([&] { ++fired; });
  t.startPeriodic(10);
  Timer::Id old = t.id();
  t.startPeriodic(60000);
  EXPECT_NE(t.id(), old);
  runFor(150);
  EXPECT_EQ(fired, 0);
  Timer::timerProc(&window_, Timer::kTimerMessage, old, 0);
  EXPECT_EQ(fired, 0);
  Timer::timerProc(&window_, Timer::kTimerMessage, t.id(), 0);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(t.isRunning()) << "a periodic timer stays running";
}

TEST_F(TimerTest, DestroyedTimerIsForgotten) {
  int fired = 0;
  Timer::Id id;
  {
    Timer t;
    t.elapsed.connect([&] { ++fired; });
    t.startOnce(5);
    id = t.id();
  }
  Timer::timerProc(&window_, Timer::kTimerMessage, id, 0);
  runFor(50);
  EXPECT_EQ(fired, 0);
}

// Before a window is set, a timer fires on the thread that started it (a
// thread Qt knows, as Qt timers need).
TEST(Timer, WithoutWindowBelongsToTheStartingThread) {
  testsupport::testApplication();
  std::uint32_t started = 0;
  std::uint32_t fired = 0;
  std::unique_ptr<QThread> thread(QThread::create([&] {
    MessageLoop loop;
    Timer t;
    t.elapsed.connect([&] {
      fired = platform::thread_current_id();
      loop.quit(0);
    });
    started = platform::thread_current_id();
    t.startOnce(5);
    loop.run();
  }));
  thread->start();
  ASSERT_TRUE(thread->wait(testsupport::run_limit_ms(std::chrono::seconds(10))));
  EXPECT_NE(started, 0u);
  EXPECT_EQ(fired, started);
}

} // namespace

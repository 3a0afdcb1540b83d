// The registry change watcher, with a temporary registry changed by
// another process (tavro-reg).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>

#include "tavro/common/message_loop.h"
#include "tavro/common/registry_watcher.h"
#include "tavro/common/timer.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/thread.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

using namespace manager;
using namespace platform;

namespace {

// Runs tavro-reg with the arguments; its exit code.
int tavroReg(const std::vector<std::string> &arguments) {
  return testsupport::run_program(TAVRO_REG_TOOL, arguments).status;
}

class RegistryWatcherTest : public ::testing::Test {
protected:
  void SetUp() override {
    testsupport::testApplication();
    ::setenv("TAVRO_REGISTRY_DIR", dir_.path().c_str(), 1);
    ASSERT_EQ(tavroReg({"add", "HKCU\\Software\\Watched\\Below"}), 0);
  }
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }

  // The watched key, opened with read and notify access only.
  static RegKey *openWatched() {
    RegKey *key = nullptr;
    EXPECT_EQ(reg_open_key(kHkeyCurrentUser, u"Software\\Watched", kKeyQueryValue | kKeyNotify, &key), 0u);
    return key;
  }
  // Runs the loop until quit, or fails after a minute (stretched): only a
  // hang, not a slow machine, may end it.
  void runLoop() {
    Timer limit;
    limit.elapsed.connect([&] { loop_.quit(1); });
    limit.startOnce(testsupport::run_limit_ms(std::chrono::minutes(1)));
    EXPECT_EQ(loop_.run(), 0) << "no change came";
  }

  testsupport::TempDir dir_;
  MessageLoop loop_;
};

TEST(RegistryWatcher, NotifyFilters) {
  struct Case {
    std::uint32_t change;
    std::uint32_t notify;
  } cases[] = {{0, 0}, {1, 5}, {2, 6}, {3, 7}, {4, 8}, {7, 15}};
  for (const Case &c : cases)
    EXPECT_EQ(RegistryChangeWatcher::notifyFilter(c.change), c.notify) << c.change;
}

TEST_F(RegistryWatcherTest, ChangeOfAnotherProcessArrivesOnTheMainThread) {
  const std::uint32_t mainThread = thread_current_id();
  RegistryChangeWatcher watcher(openWatched(), true, 3, true);
  std::uint32_t deliveredOn = 0;
  watcher.changed.connect([&] {
    deliveredOn = thread_current_id();
    loop_.quit(0);
  });
  std::thread writer([] {
    tavroReg({"add", "HKCU\\Software\\Watched\\Below", "--value", "v", "--data", "1"});
  });
  runLoop();
  writer.join();
  EXPECT_EQ(deliveredOn, mainThread);
}

TEST_F(RegistryWatcherTest, BurstGivesOneOrAFew) {
  RegistryChangeWatcher watcher(openWatched(), true, 3, true);
  int emissions = 0;
  watcher.changed.connect([&] { ++emissions; });
  constexpr int kWrites = 8;
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i)
      tavroReg({"add", "HKCU\\Software\\Watched", "--value", "n" + std::to_string(i), "--data", "x"});
    written = true;
  });
  // Once written and reported, with no emission left on the queue.
  Timer poll;
  poll.elapsed.connect([&] {
    if (written && emissions > 0 && watcher.queuedEmissions() == 0)
      loop_.quit(0);
  });
  poll.startPeriodic(20);
  runLoop();
  writer.join();
  EXPECT_GE(emissions, 1);
  EXPECT_LE(emissions, kWrites);
}

// Changes outside the watched key, or below it without subtree, are not
// reported.
TEST_F(RegistryWatcherTest, OnlyTheWatchedScope) {
  std::atomic<int> emissions{0};
  {
    RegistryChangeWatcher watcher(openWatched(), false, 3, false);
    watcher.changed.connect([&] { ++emissions; });
    ASSERT_EQ(tavroReg({"add", "HKCU\\Software\\Elsewhere", "--value", "v", "--data", "1"}), 0);
    ASSERT_EQ(tavroReg({"add", "HKCU\\Software\\Watched\\Below", "--value", "v", "--data", "1"}), 0);
    // The changes outside come first: an emission of theirs would come
    // before or beside the one of the watched key's change.
    ASSERT_EQ(tavroReg({"add", "HKCU\\Software\\Watched", "--value", "v", "--data", "1"}), 0);
    ASSERT_TRUE(testsupport::eventually([&] { return emissions > 0; }));
  }
  EXPECT_EQ(emissions, 1);
}

// A watch that cannot be armed: the constructor still returns, and the
// watcher is not watching from then on.
TEST_F(RegistryWatcherTest, WatchThatCannotBeArmedLeavesTheWatcherNotWatching) {
  struct Case {
    const char *why;
    std::uint32_t access;
    std::uint32_t changeFilter;
  } cases[] = {
      {"the key was opened without notify access", kKeyQueryValue, 3},
      {"the change filter asks for nothing", kKeyQueryValue | kKeyNotify, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    RegKey *key = nullptr;
    ASSERT_EQ(reg_open_key(kHkeyCurrentUser, u"Software\\Watched", c.access, &key), 0u);
    RegistryChangeWatcher watcher(key, true, c.changeFilter, false);
    EXPECT_FALSE(watcher.isWatching());
  }
}

TEST_F(RegistryWatcherTest, IdleWatcherIsDestroyedPromptly) {
  auto watcher = std::make_unique<RegistryChangeWatcher>(openWatched(), true, 3, true);
  EXPECT_TRUE(watcher->isWatching());
  auto begin = std::chrono::steady_clock::now();
  watcher.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, testsupport::run_limit(std::chrono::seconds(2)));
}

TEST_F(RegistryWatcherTest, DeletedKeyEndsTheThreadAfterAtMostOneEmission) {
  std::atomic<int> emissions{0};
  RegistryChangeWatcher watcher(openWatched(), true, 3, false);
  watcher.changed.connect([&] { ++emissions; });
  ASSERT_EQ(tavroReg({"delete", "HKCU\\Software\\Watched", "--tree"}), 0);
  ASSERT_TRUE(testsupport::eventually([&] { return !watcher.isWatching(); }));
  EXPECT_LE(emissions, 1);
  // The thread has ended, so the key made again is not watched.
  int before = emissions;
  ASSERT_EQ(tavroReg({"add", "HKCU\\Software\\Watched", "--value", "v", "--data", "1"}), 0);
  EXPECT_FALSE(watcher.isWatching());
  EXPECT_EQ(emissions, before);
}

// An emission queued for the main thread is dropped with its watcher.
TEST_F(RegistryWatcherTest, QueuedEmissionGoesWithTheWatcher) {
  int emissions = 0;
  {
    RegistryChangeWatcher watcher(openWatched(), true, 3, true);
    watcher.changed.connect([&] { ++emissions; });
    // Until the emission is on the main thread's queue, which has not run.
    ASSERT_EQ(tavroReg({"add", "HKCU\\Software\\Watched", "--value", "v", "--data", "1"}), 0);
    ASSERT_TRUE(testsupport::eventually([&] { return watcher.queuedEmissions() > 0; }));
  }
  loop_.invoke([&] { loop_.quit(0); });
  loop_.run();
  EXPECT_EQ(emissions, 0);
}

} // namespace

// A user's manager watches the machine's registry, which only root writes:
// it opens the product key for reading, so it gets the watcher, the timers
// and the install mutex, and root's changes reach it.
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_fixture.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/wait.h"

namespace apptest {
namespace {

constexpr std::uint32_t kNobody = 65534;

// Run by the test below in a process of its own, as another user: starts a
// resident manager and waits for a reload after a change root makes.
TEST(UserProcessChild, DISABLED_WatchesTheMachineHive) {
  ASSERT_EQ(::setgid(kNobody), 0);
  ASSERT_EQ(::setuid(kNobody), 0);
  testsupport::testApplication();
  TavroCenterApplication::Parts parts;
  auto products = std::make_unique<FakeProducts>();
  FakeProducts *fake = products.get();
  parts.products = std::move(products);
  parts.ui = makeHeadlessUiFactory();
  parts.resourcesFolder = Path(platform::utf8_to_utf16(TAVRO_APP_TEST_RESOURCES));
  parts.commandLine = u"tavro-pilothub --action=run-stealth";
  TavroCenterApplication app(std::move(parts));
  ASSERT_TRUE(app.initialize());
  ASSERT_TRUE(app.isWatchingRegistry());
  EXPECT_EQ(fake->installMutexCreated, 1);
  FakeBackend &backend = *fake->backends.at(u"");
  const int refreshes = backend.refreshes;
  testsupport::write_file(std::getenv("TAVRO_TEST_READY_FILE"), "ready");
  Timer poll, limit;
  poll.elapsed.connect([&] {
    if (backend.refreshes > refreshes)
      app.getMessageLoop()->quit(0);
  });
  limit.elapsed.connect([&] { app.getMessageLoop()->quit(1); });
  poll.startPeriodic(5);
  limit.startOnce(testsupport::run_limit_ms(std::chrono::minutes(1)));
  EXPECT_EQ(app.run(), 0) << "no reload came";
}

TEST_F(AppTest, AUserProcessGetsTheMachineHivesChanges) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  for (auto p = registry_.path().parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      GTEST_SKIP() << "other users cannot reach the temporary folder " << p;
  }
  setMachineString(registry::kTavroKey, u"language", u"english");
  ASSERT_EQ(::chmod(registry_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(runtime_.path().c_str(), kNobody, kNobody), 0);
  testsupport::TempDir exchange;
  ASSERT_EQ(::chmod(exchange.path().c_str(), 0777), 0);
  const std::string ready = exchange.file("ready");
  ::setenv("TAVRO_TEST_READY_FILE", ready.c_str(), 1);
  pid_t child = testsupport::start_self_test("UserProcessChild.DISABLED_WatchesTheMachineHive");
  ::unsetenv("TAVRO_TEST_READY_FILE");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(
      testsupport::eventually([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(60)))
      << "the user's manager did not start";
  // The watch begins on the watcher's own thread a moment after the start:
  // root changes the key every 300 ms (leaving each change time to settle)
  // until the user's manager has reloaded and ended.
  int raw = 0;
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    setMachineString(registry::kTavroKey, u"language", i % 2 == 0 ? u"german" : u"english");
    ended = testsupport::eventually([&] { return ::waitpid(child, &raw, WNOHANG) == child; },
                                    std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(ended) << "the user's manager did not end";
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128, 0);
}

} // namespace
} // namespace apptest

// The application object in this process: what a hand-over record adds to
// the queue, an application that goes while its worker runs a package, and
// a stop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>

#include "launcher_fixture.h"
#include "reports.h"
#include "runwarden_application.h"
#include "tavro/common/memory.h"
#include "tavro/platform/text.h"

using namespace launchertest;
using launcher::LaunchEntry;
using launcher::RunwardenApplication;

namespace {

// Makes one QCoreApplication for the whole test binary, or reuses one already there; argc and argv
// are static because the application keeps them for as long as it lives.
QCoreApplication &qtApplication() {
  static int argc = 1;
  static char name[] = "launcher_tests";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *application = QCoreApplication::instance() != nullptr
                                             ? QCoreApplication::instance()
                                             : new QCoreApplication(argc, argv);
  return *application;
}

// Encodes text as UTF-16 little-endian with a terminating NUL: u"a" gives the bytes 61 00 00 00.
std::vector<std::uint8_t> record(const std::u16string &text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text + u'\0') {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

using Application = LauncherTest;

// Shows that only records with the launcher's code join the queue, that " @ " separates entries,
// and that later records append in order.
TEST_F(Application, HandOverRecordsJoinTheQueue) {
  qtApplication();
  launcher::Reporter reporter;
  RunwardenApplication application(reporter);
  // Nothing on the command line: no work, no worker, the queue stays here.
  EXPECT_FALSE(application.initialize(u"runwarden"));
  // The quoted argument keeps its space and becomes one argument of a.run; b.run has none.
  std::vector<std::uint8_t> list = record(u"runwarden /p/a.run \"/DIR=/opt/my app\" @ /p/b.run");
  // Code 1001 is not the launcher's, so the same record is ignored and the queue stays empty.
  application.onCopyData(1001, manager::MemoryView(list.data(), static_cast<std::uint32_t>(list.size())));
  EXPECT_EQ(application.queuedEntries(), std::vector<LaunchEntry>{})
      << "the manager's role is not the launcher's";
  application.onCopyData(1000, manager::MemoryView(list.data(), static_cast<std::uint32_t>(list.size())));
  std::vector<std::uint8_t> more = record(u"runwarden /p/c.run");
  application.onCopyData(1000, manager::MemoryView(more.data(), static_cast<std::uint32_t>(more.size())));
  EXPECT_EQ(
      application.queuedEntries(),
      (std::vector<LaunchEntry>{{u"/p/a.run", {u"/DIR=/opt/my app"}}, {u"/p/b.run", {}}, {u"/p/c.run", {}}}));
}

TEST_F(Application, GoingWhileAPackageRunsWaitsForItAndTakesNoMore) {
  // Needs root, like the other tests that run packages.
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  qtApplication();
  std::string go = dir_.file("go");
  std::string waiter = package("waiter.run", 0, Signer::kMaker, go);
  std::string next = package("next.run");
  launcher::Reporter reporter;
  auto application = std::make_unique<RunwardenApplication>(reporter);
  ASSERT_TRUE(application->initialize(platform::utf8_to_utf16("runwarden " + waiter + " @ " + next)));
  ASSERT_TRUE(until([&] { return !logged("run waiter.run").empty(); })) << hang();
  // As a start-up failure would: the worker is told to stop, then the
  // application goes.
  application->stopTakingEntries();
  testsupport::write_file(go, "");
  application.reset();
  EXPECT_EQ(logged("end "), (std::vector<std::string>{"end waiter.run"}))
      << "the running package was waited for";
  EXPECT_EQ(logged("run "), (std::vector<std::string>{"run waiter.run"})) << "no entry was taken after";
}

TEST_F(Application, AStopEndsTheRunningPackageNothingQueuedRunsAndTheLoopFails) {
  TAVRO_REQUIRE(::geteuid() == 0, "root");
  qtApplication();
  std::string sleeping = packageOf("sleeper.run", sleeper("sleeper.run", 0));
  std::string next = package("next.run");
  // Processes are marked before the run so that a sleeper that survives the stop can be ended, and
  // the test can finish.
  markProcesses();
  launcher::Reporter reporter;
  auto application = std::make_unique<RunwardenApplication>(reporter);
  ASSERT_TRUE(application->initialize(platform::utf8_to_utf16("runwarden " + sleeping + " @ " + next)));
  ASSERT_TRUE(until([&] { return !logged("run sleeper.run").empty(); })) << hang();
  // The stop arrives while sleeper.run runs; per the checks below it gets SIGTERM, and next.run is
  // reported as not run.
  application->interrupt(SIGQUIT);
  // The worker reports the package, then the entry after it. A package the
  // stop missed would keep the worker, and so the application's end,
  // waiting for good.
  const bool reportedInTime = until([&] { return reported("not run " + next); });
  if (!reportedInTime)
    endMarkedProcesses();
  ASSERT_TRUE(reportedInTime) << "the package outlived the stop: " << testsupport::read_log(eventLog());
  EXPECT_TRUE(reported(sleeping + ": exit code 0")) << testsupport::read_log(eventLog());
  // The worker ended the loop with a failure, so run returns kExitFailure right away.
  EXPECT_EQ(application->run(), launcher::kExitFailure) << "the worker ended the loop with a failure";
  application.reset();
  EXPECT_EQ(logged("signal "), std::vector<std::string>{"signal sleeper.run"}) << "it got SIGTERM";
  EXPECT_TRUE(reported("not run " + next + ": the launcher was stopped by SIGQUIT"));
  EXPECT_EQ(logged("run "), std::vector<std::string>{"run sleeper.run"});
  // Nothing is left in the work folder after the stopped run.
  EXPECT_TRUE(fs::is_empty(workFolder()));
}

} // namespace

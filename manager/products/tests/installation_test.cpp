// The hand-over of downloaded packages to the launcher (the test launcher
// records its argument vector and exits as told).
#include <gtest/gtest.h>

#include "tavro/common/message_loop.h"
#include "tavro/common/timer.h"
#include "tavro/testsupport/qt_application.h"
#include "tavro/testsupport/wait.h"
#include "update_fixture.h"

namespace {

using namespace updatetest;

// Each test runs the communicator on a message loop owned by the fixture, and steers the test
// launcher through environment variables: where it logs its argument vector, what exit status it
// gives and how long it holds before ending.
class Installation : public UpdateTest {
protected:
  // The application and the loop are made before the base SetUp, so whatever the base builds
  // already finds both; the exit and hold variables are cleared so one test's launcher behaviour
  // does not carry into the next.
  void SetUp() override {
    testsupport::testApplication();
    loop_ = std::make_unique<MessageLoop>();
    UpdateTest::SetUp();
    ::setenv(testsupport::kLauncherLogVariable, launcherLog_.c_str(), 1);
    ::unsetenv(testsupport::kLauncherExitVariable);
    ::unsetenv(testsupport::kLauncherHoldVariable);
  }
  void TearDown() override {
    ::unsetenv(testsupport::kLauncherLogVariable);
    ::unsetenv(testsupport::kLauncherExitVariable);
    ::unsetenv(testsupport::kLauncherHoldVariable);
    UpdateTest::TearDown();
    // The loop goes only after the base TearDown, so objects torn down there can still reach it.
    loop_.reset();
  }

  // Runs the main loop until the condition holds; false after a minute
  // (stretched).
  bool runUntil(const std::function<bool()> &condition) {
    // The poll timer quits the loop with 1 once the condition holds, the limit timer quits with 0;
    // run() returns the quit code, so only a met condition gives true.
    Timer poll;
    Timer limit;
    poll.elapsed.connect([&] {
      if (condition())
        loop_->quit(1);
    });
    limit.elapsed.connect([&] { loop_->quit(0); });
    poll.startPeriodic(2);
    limit.startOnce(testsupport::run_limit_ms(std::chrono::minutes(1)));
    return loop_->run() == 1;
  }

  // A communicator of the profile whose offered packages (two, named after
  // the profile's path) are approved and downloaded; the reply names the
  // vendor and integration given.
  ServerCommunicatorPtr downloaded(const std::u16string &vendor, const std::u16string &integration,
                                   const std::string &updatePath, const std::string &replyVendor,
                                   const std::string &replyIntegration) {
    // The reply lists ONE before TWO, the order the launcher's argument vector is later checked
    // against; both packages live under the profile's path.
    server.serve(updatePath + "/one.exe", "package one");
    server.serve(updatePath + "/two.exe", "package two");
    server.serve(updatePath, updateReply({{"ONE", "1.0", server.url(updatePath + "/one.exe")},
                                          {"TWO", "2.0", server.url(updatePath + "/two.exe")}},
                                         replyVendor, replyIntegration));
    ServerCommunicatorPtr communicator = makeServerCommunicator(vendor, integration, settings);
    // The counter is connected before the check starts, so a checkFinished fired early is still
    // counted.
    SignalCounter finished;
    finished.connect(communicator->checkFinished);
    communicator->checkForUpdates(ServerCommunicator::kInvasive);
    EXPECT_TRUE(runUntil([&] { return finished.count() == 1; }));
    // Approving all offered entries starts their downloads; the second wait ends when both files
    // are down.
    communicator->approveAllOffered(true);
    EXPECT_TRUE(
        runUntil([&] { return communicator->getDownloadState() == ServerCommunicator::kAllDownloaded; }));
    return communicator;
  }

  // The package files in contract order.
  static std::vector<std::string> packages(ServerCommunicator &communicator) {
    std::vector<std::string> out;
    // Walks the contract in its own order, which here is ONE then TWO as the reply gave them.
    for (const UpdateContractProductPtr &entry : *communicator.getUpdateContract())
      out.push_back(u8(entry->getDestinationFilePath()));
    return out;
  }

  std::unique_ptr<MessageLoop> loop_;
  // Set in the fixture's temporary folder when the fixture is built, before SetUp exports it to
  // the launcher.
  std::string launcherLog_ = temp.file("launcher.log");
};

// Exit 0: the packages went in. The contract empties, the files go, the
// user is told and the updates are checked again.
TEST_F(Installation, TheLauncherGetsEveryPackageWithItsSwitches) {
  ServerCommunicatorPtr communicator = downloaded(u"Acme", u"Demo", "/update-acme", "Acme", "Demo");
  const std::vector<std::string> files = packages(*communicator);
  ASSERT_EQ(files.size(), 2u);

  // Without the confirmation nothing starts: the state stays kAllDownloaded.
  communicator->installDownloaded(false);
  EXPECT_EQ(communicator->getDownloadState(), ServerCommunicator::kAllDownloaded) << "not confirmed";
  communicator->installDownloaded(true);
  EXPECT_EQ(communicator->getDownloadState(), ServerCommunicator::kInstalling);
  // A second confirmation while kInstalling must start no second launcher, which the single run in
  // the log proves.
  communicator->installDownloaded(true);
  // Two gets of the update path are the first check and the automatic one made after the
  // installation.
  ASSERT_TRUE(
      runUntil([&] { return !services.recordedNotices().empty() && gets("/update-acme").size() == 2; }));

  std::vector<std::vector<std::string>> runs = testsupport::read_launcher_runs(launcherLog_);
  ASSERT_EQ(runs.size(), 1u) << "a second confirmation while installing starts nothing";
  // One launcher run gets every package: each file path followed by its switches, packages
  // separated by "@", with vendor and integration taken from the reply.
  EXPECT_EQ(runs[0], (std::vector<std::string>{TAVRO_TEST_LAUNCHER, files[0], "/S", "/VENDOR=Acme",
                                               "/INTEGRATION=Demo", "@", files[1], "/S", "/VENDOR=Acme",
                                               "/INTEGRATION=Demo"}));
  EXPECT_EQ(services.recordedNotices(), (std::vector<std::string>{"Acme/Demo"}));
  EXPECT_EQ(services.recordedReadyChecks(), (std::vector<std::string>{u8(makeProfileKey(u"Acme", u"Demo"))}));
  EXPECT_TRUE(communicator->getUpdateContract()->empty());
  EXPECT_EQ(communicator->getDownloadState(), ServerCommunicator::kNothingApproved);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  EXPECT_FALSE(std::filesystem::exists(files[1]));
  EXPECT_EQ(testsupport::read_file(communicator->getContractFile()).find("Product"), std::string::npos)
      << "the saved contract is empty";
  // The check after installation is marked as automatic by the AU=1 parameter at the end of its
  // query.
  EXPECT_TRUE(gets("/update-acme").back().query.ends_with("&AU=1")) << "checked again, automatically";
  ASSERT_TRUE(runUntil([&] { return communicator->getCheckState() == ServerCommunicator::kChecked; }));
}

// A reply without vendor gives bare packages.
TEST_F(Installation, ADefaultProfileReplyHasNoVendorSwitches) {
  ServerCommunicatorPtr communicator = downloaded(u"", u"", "/update", "", "");
  const std::vector<std::string> files = packages(*communicator);
  communicator->installDownloaded(true);
  ASSERT_TRUE(runUntil([&] { return !services.recordedNotices().empty(); }));
  EXPECT_EQ(
      testsupport::read_launcher_runs(launcherLog_),
      (std::vector<std::vector<std::string>>{{TAVRO_TEST_LAUNCHER, files[0], "/S", "@", files[1], "/S"}}));
  // Empty vendor and integration joined by a slash give the notice "/".
  EXPECT_EQ(services.recordedNotices(), (std::vector<std::string>{"/"}));
  ASSERT_TRUE(runUntil([&] { return communicator->getCheckState() == ServerCommunicator::kChecked; }));
}

// A launcher that did not start, or ended with -1 or -2 (refused elevation,
// or stopped), installed nothing or only some: the packages wait, and
// nobody is told otherwise.
TEST_F(Installation, ALauncherThatInstalledNothingKeepsThePackages) {
  struct Case {
    const char *why;
    const char *exit;     // the launcher's exit status, or null
    bool missingLauncher; // no launcher at its path
  } cases[] = {
      {"no launcher", nullptr, true},
      {"-1: another instance failed", "-1", false},
      {"-2: elevation refused", "-2", false},
      {"254: stopped, some packages perhaps run", "254", false},
  };
  // One download serves all cases; the saved contract is read now so each failed attempt can be
  // shown to leave it byte for byte.
  ServerCommunicatorPtr communicator = downloaded(u"", u"", "/update", "", "");
  const std::vector<std::string> files = packages(*communicator);
  const std::string contract = testsupport::read_file(communicator->getContractFile());
  ASSERT_NE(contract.find("IsDownloaded=\"True\""), std::string::npos);
  std::size_t runs = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    UpdateSettings s = settings;
    // The missing launcher comes first, so runs stays 0 there; the later cases count 1, 2 and 3
    // launcher starts.
    if (c.missingLauncher)
      s.launcherPath = temp.file("no-such-launcher");
    if (c.exit != nullptr)
      ::setenv(testsupport::kLauncherExitVariable, c.exit, 1);
    ServerCommunicatorPtr current = communicator;
    if (c.missingLauncher) {
      // The same profile, its launcher moved away.
      current = makeServerCommunicator(u"", u"", s);
      ASSERT_EQ(current->getUpdateContract()->size(), 2u);
      SignalCounter finished;
      finished.connect(current->checkFinished);
      current->checkForUpdates(ServerCommunicator::kInvasive);
      ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }));
      current->approveAllOffered(true);
      ASSERT_EQ(current->getDownloadState(), ServerCommunicator::kAllDownloaded)
          << "nothing to download again";
    } else {
      ++runs;
    }
    SignalCounter changed;
    changed.connect(current->stateChanged);
    current->installDownloaded(true);
    // The attempt is over after the second stateChanged; the checks below read what it left:
    // state, contract, files and no notice.
    ASSERT_TRUE(runUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(current->getDownloadState(), ServerCommunicator::kAllDownloaded);
    EXPECT_EQ(current->getUpdateContract()->size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(files[0]) && std::filesystem::exists(files[1]));
    EXPECT_EQ(testsupport::read_file(current->getContractFile()), contract);
    EXPECT_TRUE(services.recordedNotices().empty());
    EXPECT_EQ(testsupport::read_launcher_runs(launcherLog_).size(), runs);
  }
  // Only the first check and the one made by the second communicator reach the server: a failed
  // installation triggers no recheck.
  EXPECT_EQ(gets("/update").size(), 2u) << "no check after a failed installation";
}

// Two profiles installing at once: the second launcher starts only after
// the first has ended.
TEST_F(Installation, LaunchersOfTwoProfilesRunInTurn) {
  ServerCommunicatorPtr standard = downloaded(u"", u"", "/update", "", "");
  ServerCommunicatorPtr acme = downloaded(u"Acme", u"Demo", "/update-acme", "Acme", "Demo");
  ::setenv(testsupport::kLauncherHoldVariable, "200", 1);
  standard->installDownloaded(true);
  acme->installDownloaded(true);
  ASSERT_TRUE(runUntil([&] { return services.recordedNotices().size() == 2; }));
  std::vector<testsupport::LauncherEvent> events = testsupport::read_launcher_events(launcherLog_);
  ASSERT_EQ(events.size(), 4u);
  // The log must alternate start and end; matching process ids in each pair show the first
  // launcher ended before the second began.
  EXPECT_TRUE(events[0].start && !events[1].start && events[2].start && !events[3].start);
  EXPECT_EQ(events[0].pid, events[1].pid) << "the first ended before the second started";
  EXPECT_EQ(events[2].pid, events[3].pid);
  // After both installations, each profile checks again and returns to kChecked.
  ASSERT_TRUE(runUntil([&] {
    return standard->getCheckState() == ServerCommunicator::kChecked &&
           acme->getCheckState() == ServerCommunicator::kChecked;
  }));
}

} // namespace

// The updates panel on the real update service conversation: each status
// the check and the downloads can be in, the list of offered packages and
// its check boxes, the approval of exactly the checked ones, the download
// progress and the installation through the launcher.
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "tavro/common/text.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/test_launcher.h"
#include "tavro/testsupport/wait.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

class UpdatesPanel : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    ::setenv(testsupport::kLauncherLogVariable, launcherLog().c_str(), 1);
    ::unsetenv(testsupport::kLauncherExitVariable);
    ::unsetenv(testsupport::kLauncherHoldVariable);
    start();
  }
  void TearDown() override {
    UiTest::TearDown();
    ::unsetenv(testsupport::kLauncherLogVariable);
    ::unsetenv(testsupport::kLauncherHoldVariable);
  }
  std::string launcherLog() { return temp_.file("launcher.log"); }

  // A check asked for by the user, and the window's refresh after it.
  void check() {
    int before = checksDone();
    communicator().checkForUpdates(ServerCommunicator::kInvasive);
    ASSERT_EQ(runUntil([&] {
                return checksDone() > before &&
                       communicator().getCheckState() != ServerCommunicator::kChecking;
              }),
              kPredicateHeld);
    settle();
  }
  int checksDone() {
    int n = 0;
    for (const testsupport::FaultRequest &r : server.log())
      n += r.method == "GET" && r.path == "/update";
    return n;
  }
  std::string statusText() { return u8(byId("updatesStatusBar").innerText()); }
  std::string statusPicture() {
    Element first = byId("updatesStatusBar").child(0);
    return first.tagName() == u"img" ? u8(first.attribute(u"src").value_or(u"")) : "";
  }
  std::string total() { return u8(byId("totalDownloadSizeValueLabel").innerText()); }
  bool downloadEnabled() {
    return (byId("downloadSelectedUpdates").state() & htmlayout::STATE_DISABLED) == 0;
  }
  Element row(unsigned n) { return byId("productUpdateList").child(n + 1); }
  Element rowCheckBox(unsigned n) { return row(n).child(0).child(0); }
  bool rowChecked(unsigned n) { return (rowCheckBox(n).state() & htmlayout::STATE_CHECKED) != 0; }
  std::string size(std::int64_t bytes) { return u8(formatByteSize(bytes)); }
};

// Every row of the status table the check can reach (the window starts a
// check as it opens, so "no check yet" never shows in it).
TEST_F(UpdatesPanel, StatusOfTheCheck) {
  server.serve("/klaus.exe", "k");
  struct Case {
    const char *why;
    testsupport::FaultRoute reply;
    const char *text;
    const char *picture;
    const char *subPanel;
  };
  auto body = [](const std::string &text) {
    testsupport::FaultRoute r;
    r.body = text;
    return r;
  };
  testsupport::FaultRoute failing;
  failing.status = 500;
  failing.body = "down";
  const Case cases[] = {
      {"no updates", body(updateReply({})), "Your products are up to date.", "res:OkSign.IMAGE", ""},
      {"no updates, with the service's popup",
       body(updateReply(
           {}, "",
           "<popupmessages><message title=\"Sale\" text=\"Half &lt;b&gt;price\" linkname=\"Shop\" "
           "link=\"https://shop.example/sale\"/></popupmessages>")),
       "Half <b>priceShop", "res:OkSign.IMAGE", ""},
      {"the service refuses", body("<error errno=\"5\" errmessage=\"Unknown &lt;vendor&gt;\"/>"),
       "Unknown <vendor>", "res:AbortSign.IMAGE", ""},
      {"the transfer fails", failing, "The update check failed: the update service cannot be reached.",
       "res:AbortSign.IMAGE", ""},
      {"the reply is unusable", body("no reply"), "The update check failed.", "res:AbortSign.IMAGE", ""},
      {"updates offered",
       body(updateReply({{"VOICE_KLAUS", "1.6.7", server.url("/klaus.exe")}},
                        "A &lt;b&gt;new&lt;/b&gt; voice")),
       "Updates are available.", "res:DownloadFromInternetSymbol.IMAGE", "updatesAvailableSubPanel"},
  };
  openForm();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    server.route("/update", c.reply);
    check();
    EXPECT_EQ(statusText(), c.text);
    EXPECT_EQ(statusPicture(), c.picture);
    EXPECT_EQ(form().statusBarAction(), PilothubForm::kActionCheck) << "a new check is offered";
    EXPECT_EQ(u8(form().activeSubPanel()), c.subPanel);
    EXPECT_EQ(isShown("updatesAvailableSubPanel"), *c.subPanel != '\0');
  }
  // The popup's link opens through the window's links; the reply's message
  // shows as text.
  EXPECT_EQ(u8(byId("infoMessageText").innerText()), "A <b>new</b> voice");
  EXPECT_EQ(byId("infoMessageText").childCount(), 0u);
  EXPECT_TRUE(isShown("infoMessageBlock"));

  // A check that does not end: the bar says so and offers nothing.
  useLinks({{u"Links.UpdateService", u16(server.url("/hang"))}});
  communicator().checkForUpdates(ServerCommunicator::kInvasive);
  ASSERT_TRUE(showsEventually("updatesStatusBar", "Checking for updates..."));
  EXPECT_EQ(statusPicture(), "res:HourGlass.IMAGE");
  EXPECT_EQ(form().statusBarAction(), PilothubForm::kActionNone);
  EXPECT_EQ(form().activeSubPanel(), u"");
  EXPECT_TRUE(isShown("infoMessageBlock")) << "only an offer changes the message block";
}

TEST_F(UpdatesPanel, ClickingTheBarChecksAgain) {
  openForm();
  form().selectPanel(PilothubForm::kUpdatesPanel);
  settle();
  int before = checksDone();
  click("updatesStatusBar");
  ASSERT_EQ(runUntil([&] { return checksDone() > before; }), kPredicateHeld);
}

TEST_F(UpdatesPanel, CheckBoxesTotalAndSelectionAcrossRefreshes) {
  offerTwo();
  openForm();
  form().selectPanel(PilothubForm::kUpdatesPanel);
  settle();
  ASSERT_EQ(form().updateRowIds(), (std::vector<std::u16string>{u"VOICE_EWA", u"VOICE_KLAUS"}));
  EXPECT_EQ(u8(row(0).child(1).innerText()), "TAVRO 2 Ewa") << "the product's name";
  EXPECT_EQ(u8(row(0).child(2).innerText()), size(3000));
  EXPECT_EQ(u8(row(0).child(3).innerText()), "-") << "not installed";
  EXPECT_EQ(u8(row(0).child(4).innerText()), "1.6.3");
  EXPECT_TRUE(rowChecked(0));
  EXPECT_TRUE(rowChecked(1));
  EXPECT_EQ(total(), size(8000));
  EXPECT_TRUE(downloadEnabled());

  clickAt(centre(rowCheckBox(0)));
  EXPECT_FALSE(rowChecked(0));
  EXPECT_EQ(total(), size(5000));
  clickAt(centre(rowCheckBox(1)));
  EXPECT_EQ(total(), size(0));
  EXPECT_FALSE(downloadEnabled());
  clickAt(centre(rowCheckBox(1)));

  // A refresh keeps the rows' choices; an id not seen before starts checked.
  form().refreshAll();
  EXPECT_FALSE(rowChecked(0));
  EXPECT_TRUE(rowChecked(1));
  server.serve("/update", updateReply({{"VOICE_KLAUS", "1.6.7", server.url("/klaus.exe")},
                                       {"VOICE_EWA", "1.6.3", server.url("/ewa.exe")},
                                       {"UNKNOWN_PACK", "1.0", server.url("/klaus.exe")}}));
  check();
  ASSERT_EQ(form().updateRowIds(),
            (std::vector<std::u16string>{u"VOICE_KLAUS", u"VOICE_EWA", u"UNKNOWN_PACK"}));
  EXPECT_TRUE(rowChecked(0));
  EXPECT_FALSE(rowChecked(1)) << "Ewa stays unchecked in its new row";
  EXPECT_TRUE(rowChecked(2));
  EXPECT_EQ(u8(row(2).child(1).innerText()), "UNKNOWN_PACK") << "no product: listed under its id";
  EXPECT_EQ(u8(row(2).child(3).innerText()), "-");
  EXPECT_EQ(total(), size(10000));
}

// The download button approves exactly the checked packages; only those
// download, and the panel follows the downloads to the installation.
TEST_F(UpdatesPanel, DownloadInstallAndProgress) {
  offerTwo();
  testsupport::FaultRoute slow;
  slow.body = std::string(5000, 'k');
  slow.stall_at = 1000;
  server.route("/klaus.exe", slow);
  openForm();
  form().selectPanel(PilothubForm::kUpdatesPanel);
  settle();
  clickAt(centre(rowCheckBox(0)));
  click("downloadSelectedUpdates");

  UpdateContractPtr contract = communicator().getUpdateContract();
  ASSERT_NE(contract, nullptr);
  EXPECT_FALSE(contract->findProduct(u"VOICE_EWA") &&
               contract->findProduct(u"VOICE_EWA")->isApprovedForDownload());
  ASSERT_NE(contract->findProduct(u"VOICE_KLAUS"), nullptr);
  EXPECT_TRUE(contract->findProduct(u"VOICE_KLAUS")->isApprovedForDownload());

  // Downloading: the bar, the progress and, from the second refresh on, the
  // speed (the stalled transfer gains nothing).
  ASSERT_TRUE(showsEventually("updatesStatusBar", "Downloading the updates..."));
  EXPECT_EQ(form().activeSubPanel(), u"updatesDownloadSubPanel");
  EXPECT_EQ(form().statusBarAction(), PilothubForm::kActionNone);
  EXPECT_TRUE(form().isProgressTimerRunning());
  ASSERT_TRUE(showsEventually("downloadProgressPercentage", "20%"));
  ASSERT_TRUE(
      showsEventually("downloadProgressDetails", "(" + size(0) + "/s)  " + size(1000) + "/" + size(5000)));
  for (const testsupport::FaultRequest &r : server.log())
    EXPECT_NE(r.path + r.method, "/ewa.exeGET") << "an unchecked package is not downloaded";

  // The transfer resumes and ends: the installation is offered.
  slow.stall_at = -1;
  server.route("/klaus.exe", slow);
  communicator().getDownloadManager()->stopDownloads();
  communicator().getDownloadManager()->startDownloads();
  ASSERT_TRUE(showsEventually("updatesStatusBar", "The updates are downloaded. Click to install them."));
  EXPECT_EQ(statusPicture(), "res:PackageSymbol.IMAGE");
  EXPECT_EQ(form().statusBarAction(), PilothubForm::kActionInstall);
  ASSERT_EQ(runUntil([&] { return !form().isProgressTimerRunning(); }), kPredicateHeld)
      << "the next expiry stops the progress timer";

  // Installing while the launcher runs; a click then does nothing.
  ::setenv(testsupport::kLauncherHoldVariable, "1500", 1);
  click("updatesStatusBar");
  ASSERT_TRUE(showsEventually("updatesStatusBar", "Installing the updates..."));
  EXPECT_EQ(form().statusBarAction(), PilothubForm::kActionNone);
  click("updatesStatusBar");
  int before = checksDone();
  ASSERT_EQ(runUntil([&] {
              return checksDone() > before && communicator().getCheckState() != ServerCommunicator::kChecking;
            }),
            kPredicateHeld)
      << "a check after the installation";
  std::vector<testsupport::LauncherEvent> runs = testsupport::read_launcher_events(launcherLog());
  int starts = 0;
  for (const testsupport::LauncherEvent &e : runs)
    starts += e.start;
  EXPECT_EQ(starts, 1) << "the click while installing started nothing";
  // Installed: the contract keeps no approval (the new check's offers join
  // it unapproved).
  for (const UpdateContractProductPtr &entry : *communicator().getUpdateContract())
    EXPECT_FALSE(entry->isApprovedForDownload()) << u8(entry->getName());
}

// A download that fails is shown as a failed check is, with its reason and
// no progress; a click on the bar checks again, which downloads it again.
TEST_F(UpdatesPanel, AFailedDownloadShowsWhyAndAClickTriesAgain) {
  const std::string klaus(5000, 'k');
  const std::string downloads = temp_.file("TavroCenter-" + std::to_string(::geteuid()) + "/Downloads");
  struct Case {
    const char *why;
    std::function<void()> breakIt;
    std::function<void()> mendIt;
    const char *text;
  } cases[] = {
      {"the server fails",
       [&] {
         testsupport::FaultRoute failing;
         failing.status = 500;
         server.route("/klaus.exe", failing);
       },
       [&] { server.serve("/klaus.exe", klaus); }, "The download failed: the updates could not be fetched."},
      {"the download folder is not the user's alone",
       [&] {
         std::filesystem::create_directories(downloads);
         ::chmod(std::filesystem::path(downloads).parent_path().c_str(), 0700);
         ::chmod(downloads.c_str(), 0755);
       },
       [&] { ::chmod(downloads.c_str(), 0700); }, "The download failed: the download folder cannot be used."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    offerTwo();
    openForm();
    form().selectPanel(PilothubForm::kUpdatesPanel);
    settle();
    // After the check, which sized the packages.
    c.breakIt();
    clickAt(centre(rowCheckBox(0)));
    click("downloadSelectedUpdates");
    ASSERT_TRUE(showsEventually("updatesStatusBar", c.text)) << statusText();
    EXPECT_EQ(statusPicture(), "res:AbortSign.IMAGE");
    EXPECT_EQ(form().statusBarAction(), PilothubForm::kActionCheck) << "a new check is offered";
    EXPECT_EQ(form().activeSubPanel(), u"");
    EXPECT_FALSE(isShown("updatesDownloadSubPanel")) << "no progress";
    ASSERT_EQ(runUntil([&] { return !form().isProgressTimerRunning(); }), kPredicateHeld);

    c.mendIt();
    click("updatesStatusBar");
    ASSERT_TRUE(showsEventually("updatesStatusBar", "The updates are downloaded. Click to install them."));
    DownloadedProductPtr package = communicator().getDownloadManager()->getProducts().at(0);
    EXPECT_TRUE(testsupport::read_file(u8(package->getFilePath())) == klaus);

    app_.reset();
    for (const auto &entry : std::filesystem::directory_iterator(temp_.path()))
      if (entry.path().filename() != "cache" && entry.path().filename() != "launcher.log")
        std::filesystem::remove_all(entry.path());
    start();
  }
}

// The speed compares with the last count shown. A transfer cut at 4000
// bytes starts again from byte 0 (the server ignores ranges), so one
// refresh shows fewer bytes than the last: it shows no speed rather than a
// negative one.
TEST_F(UpdatesPanel, ACountBelowTheLastShowsNoSpeed) {
  offerTwo();
  testsupport::FaultRoute klaus;
  klaus.body = std::string(5000, 'k');
  klaus.ranges = false;
  klaus.cuts = {4000};
  klaus.piece_bytes = 100;
  klaus.pause_ms = 50;
  server.route("/klaus.exe", klaus);
  openForm();
  form().selectPanel(PilothubForm::kUpdatesPanel);
  settle();
  clickAt(centre(rowCheckBox(0)));
  click("downloadSelectedUpdates");
  std::vector<std::string> shown;
  ASSERT_EQ(runUntil([&] {
              std::string text = u8(byId("downloadProgressDetails").innerText());
              if (!text.empty() && (shown.empty() || shown.back() != text))
                shown.push_back(text);
              return communicator().getDownloadState() == ServerCommunicator::kAllDownloaded;
            }),
            kPredicateHeld);
  bool speedShown = false, speedDropped = false;
  for (const std::string &text : shown) {
    EXPECT_EQ(text.find('-'), std::string::npos) << text;
    bool speed = text.starts_with("(");
    speedDropped = speedDropped || (speedShown && !speed);
    speedShown = speedShown || speed;
  }
  EXPECT_TRUE(speedDropped) << "the count went down once: " << testing::PrintToString(shown);
}

} // namespace
} // namespace uitest

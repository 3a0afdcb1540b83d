// The updates dialog on the real services: the update service played by the
// fault server, the test launcher in place of runwarden, tray icons played
// by doubles and the progress timer stepped by the test. Also the road from
// an automatic check to the windows: the popup of a Tavro profile, the
// notification and the dialog of another brand.
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tavro/app/prompts.h"
#include "tavro/common/resource_library.h"
#include "tavro/common/text.h"
#include "tavro/common/ui_templates.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/test_launcher.h"
#include "tavro/testsupport/tray_double.h"
#include "tavro/ui/popup_wnd.h"
#include "tavro/ui/product_updates_form.h"
#include "tavro/ui/tray_manager.h"
#include "tavro/ui/window_timers.h"
#include "tray_fixture.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

// Tray managers on doubles (as the tray's tests have them), the form
// manager with the updates dialog.
class DialogUiFactory : public traytest::TestUiFactory {
public:
  std::unique_ptr<IUIManager> makeUIManager(const std::u16string &profileKey) override {
    auto forms = std::make_unique<UIManager>(profileKey);
    forms->setUpdatesFormMaker(&ProductUpdatesForm::create);
    return forms;
  }
};

// The package at the path: its bytes, sent up to the offset and then held
// (-1: sent whole).
void servePackage(testsupport::FaultServer &server, const std::string &path, std::size_t size,
                  std::int64_t stallAt) {
  testsupport::FaultRoute route;
  route.body = std::string(size, 'k');
  route.stall_at = stallAt;
  server.route(path, route);
}

// Keeps what the user was told.
class RecordingPrompter : public Prompter {
public:
  bool askYesNo(const std::u16string &, const std::u16string &, PromptIcon) override { return false; }
  void showMessage(const std::u16string &, const std::u16string &text, PromptIcon) override {
    shown.push_back(text);
  }
  std::vector<std::u16string> shown;
};

std::string text(const QString &s) { return s.toStdString(); }
std::string sized(std::int64_t bytes) { return u8(formatByteSize(bytes)); }

class UpdatesDialog : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    WindowTimers::setClockStopped(true);
    setPrompter(&prompts_);
    ::setenv(testsupport::kLauncherLogVariable, temp_.file("launcher.log").c_str(), 1);
  }
  void TearDown() override {
    UiTest::TearDown();
    setPrompter(nullptr);
    WindowTimers::setClockStopped(false);
    ::unsetenv(testsupport::kLauncherLogVariable);
    ::unsetenv(testsupport::kLauncherExitVariable);
  }
  std::unique_ptr<UiFactory> makeUi() override {
    auto ui = std::make_unique<DialogUiFactory>();
    ui_ = ui.get();
    return ui;
  }

  // The application with the profile of the brand Oska (kind 2) besides
  // the default one; both ask the fault server for updates.
  void startWithOska() {
    importRegistry("[HKLM\\SOFTWARE\\TAVRO\\TAVRO Pilothub]\n\"Profile-V-Oska\"=\"Oska\"\n");
    start();
    app().createProfile(u"V", u"Oska");
    oska_ = makeProfileKey(u"V", u"Oska");
    useLinks({{u"Links.UpdateService", u16(server.url("/update") + "?client=test")}}, {}, oska_);
  }

  ServerCommunicator &server_of(const std::u16string &key) { return *app().getServerCommunicator(key); }
  // A check of the profile, run to its end.
  void check(const std::u16string &key, int mode = ServerCommunicator::kInvasive) {
    ServerCommunicator &s = server_of(key);
    s.checkForUpdates(mode);
    ASSERT_EQ(runUntil([&] { return s.getCheckState() >= ServerCommunicator::kChecked; }), kPredicateHeld);
    settle();
  }
  // Whether a package of the profile is being downloaded.
  bool isDownloading(const std::u16string &key) {
    for (const DownloadedProductPtr &p : server_of(key).getDownloadManager()->getProducts())
      if (p->getState() == DownloadedProduct::kDownloading)
        return true;
    return false;
  }
  UIManager &forms(const std::u16string &key) { return dynamic_cast<UIManager &>(*app().getUIManager(key)); }
  ProductUpdatesForm *dialog(const std::u16string &key) {
    return dynamic_cast<ProductUpdatesForm *>(forms(key).getProductUpdatesForm());
  }
  // Opens the profile's dialog: Oska's as a click on its notification
  // does, the Tavro profile's (which has a main window for it) directly.
  ProductUpdatesForm &open(const std::u16string &key) {
    if (key.empty())
      forms(key).showProductUpdatesForm(key, nullptr);
    else
      app().showUpdates(u"V", u"Oska");
    ProductUpdatesForm *d = dialog(key);
    EXPECT_NE(d, nullptr);
    return *d;
  }
  std::vector<std::string> lines(ProductUpdatesForm &d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.packageList()->count(); ++i)
      out.push_back(text(d.packageList()->item(i)->text()));
    return out;
  }
  // Runs the loop, the progress timer ticking, until the dialog is in the
  // state.
  bool reaches(ProductUpdatesForm &d, int state) {
    return runUntil([&] {
             d.stepTimer();
             return d.dialogState() == state;
           }) == kPredicateHeld;
  }

  // The GET requests of a path, and the Range of every package GET after
  // the first n requests.
  std::vector<testsupport::FaultRequest> gets(const std::string &path) {
    std::vector<testsupport::FaultRequest> out;
    for (const testsupport::FaultRequest &r : server.log())
      if (r.method == "GET" && r.path == path)
        out.push_back(r);
    return out;
  }
  std::vector<std::string> ranges(std::size_t since) {
    std::vector<std::string> out;
    std::vector<testsupport::FaultRequest> log = server.log();
    for (std::size_t i = since; i < log.size(); ++i)
      if (log[i].method == "GET" && log[i].path.ends_with(".exe"))
        out.push_back(log[i].range);
    return out;
  }

  DialogUiFactory *ui_ = nullptr;
  RecordingPrompter prompts_;
  std::u16string oska_;
};

// From the offer to the end, with the reply's message.
TEST_F(UpdatesDialog, OfferDownloadInstallFinish) {
  offerTwo("Two voices&lt;br/&gt;are new");
  servePackage(server, "/klaus.exe", 5120, 1024);
  server.serve("/ewa.exe", std::string(3072, 'e'));
  startWithOska();
  check(oska_);
  ProductUpdatesForm &d = open(oska_);

  // 0: the offer with sizes (the products' names under their ids), the
  // brand's own texts, the message in blue where status and bar were.
  EXPECT_EQ(d.dialogState(), ProductUpdatesForm::kOffer);
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(lines(d), (std::vector<std::string>{"TAVRO 2 Ewa (" + sized(3072) + ")",
                                                "TAVRO 2 Klaus (" + sized(5120) + ")"}));
  EXPECT_EQ(text(d.statusLine()->text()), "Two voices\nare new");
  EXPECT_TRUE(d.progressBar()->isHidden());
  EXPECT_TRUE(d.showsMessageColours());
  EXPECT_EQ(d.statusLine()->palette().color(QPalette::WindowText).rgb(), ProductUpdatesForm::kMessageColour);
  EXPECT_EQ(d.statusLine()->geometry().bottom() + 1, d.okButton()->geometry().top() - 4);
  EXPECT_FALSE(d.statusLine()->alignment() & Qt::AlignHCenter) << "the message is not centred";
  EXPECT_FALSE(d.isTimerRunning());

  // 1: Install approves the offer and downloads; the line counts KiB.
  d.okButton()->click();
  EXPECT_EQ(d.dialogState(), ProductUpdatesForm::kDownloading);
  EXPECT_FALSE(d.okButton()->isEnabled());
  EXPECT_TRUE(d.cancelButton()->isEnabled());
  EXPECT_FALSE(d.progressBar()->isHidden());
  EXPECT_FALSE(d.showsMessageColours()) << "default colours again";
  EXPECT_TRUE(d.isTimerRunning());
  ASSERT_EQ(runUntil([&] {
              std::int64_t done = 0, total = 0;
              server_of(oska_).getDownloadManager()->getProgressTotals(done, total);
              return done == 4096 && total == 8192;
            }),
            kPredicateHeld);
  ASSERT_TRUE(d.stepTimer());
  EXPECT_EQ(text(d.statusLine()->text()), "Oska downloading 50% (4 / 8 KB)");
  EXPECT_EQ(d.progressBar()->maximum(), 8);
  EXPECT_EQ(d.progressBar()->value(), 4);

  // 2: everything downloaded; the timer stops.
  servePackage(server, "/klaus.exe", 5120, -1);
  server_of(oska_).getDownloadManager()->stopDownloads();
  server_of(oska_).getDownloadManager()->startDownloads();
  ASSERT_TRUE(reaches(d, ProductUpdatesForm::kReady));
  EXPECT_FALSE(d.isTimerRunning());
  EXPECT_EQ(text(d.statusLine()->text()), "Oska ready to install");
  EXPECT_EQ(text(d.okButton()->text()), "Oska install");
  EXPECT_TRUE(d.okButton()->isEnabled());
  EXPECT_EQ(d.progressBar()->value(), 0);

  // 3: installing, the bar a marquee, nothing to click.
  d.okButton()->click();
  EXPECT_EQ(d.dialogState(), ProductUpdatesForm::kInstalling);
  EXPECT_EQ(text(d.statusLine()->text()), "Oska installing");
  EXPECT_FALSE(d.okButton()->isEnabled());
  EXPECT_FALSE(d.cancelButton()->isEnabled());
  EXPECT_EQ(d.progressBar()->maximum(), 0) << "marquee";

  // 4: installed (the launcher ran once with both packages).
  ASSERT_TRUE(reaches(d, ProductUpdatesForm::kDone));
  EXPECT_FALSE(d.isTimerRunning());
  EXPECT_EQ(text(d.statusLine()->text()), "Oska done");
  EXPECT_EQ(text(d.okButton()->text()), "Oska finish");
  EXPECT_TRUE(d.okButton()->isEnabled());
  EXPECT_FALSE(d.cancelButton()->isEnabled());
  EXPECT_NE(d.progressBar()->maximum(), 0) << "no marquee";
  std::vector<testsupport::LauncherEvent> runs =
      testsupport::read_launcher_events(temp_.file("launcher.log"));
  ASSERT_FALSE(runs.empty());
  EXPECT_TRUE(runs[0].start);
  EXPECT_EQ(std::count(runs[0].argv.begin(), runs[0].argv.end(), "@"), 1) << "two packages";

  d.okButton()->click();
  settle();
  EXPECT_EQ(dialog(oska_), nullptr) << "Finish closes it";
}

// A launcher that installed nothing keeps the packages: Install is offered
// again rather than the dialog waiting with both buttons off.
TEST_F(UpdatesDialog, AFailedInstallationOffersInstallAgain) {
  offerTwo();
  startWithOska();
  check(oska_);
  ProductUpdatesForm &d = open(oska_);
  d.okButton()->click();
  ASSERT_TRUE(reaches(d, ProductUpdatesForm::kReady));
  ::setenv(testsupport::kLauncherExitVariable, "1", 1);
  d.okButton()->click();
  EXPECT_EQ(d.dialogState(), ProductUpdatesForm::kInstalling);
  ASSERT_TRUE(reaches(d, ProductUpdatesForm::kReady));
  EXPECT_TRUE(d.okButton()->isEnabled());
  EXPECT_TRUE(d.cancelButton()->isEnabled());
  EXPECT_EQ(server_of(oska_).getDownloadState(), ServerCommunicator::kAllDownloaded);
}

// The lines of the offer: the content product's name under the id (with
// "2" from version 1.6.0.0 on), its version when installed, else the id.
TEST_F(UpdatesDialog, PackageLinesNameTheContentProducts) {
  importRegistry("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.39\"\n");
  writeContent({{"VOICE_ZED", false, "Zed", "", ""}});
  server.serve("/p.exe", std::string(2048, 'p'));
  const std::string url = server.url("/p.exe");
  // Zed's content product is "VOICE_ZED2": found only from 1.6.0.0 on.
  server.serve("/update", updateReply({{"VOICE_EWA", "1.6.0.0", url},
                                       {"VOICE_ZED", "1.5.9.9", url},
                                       {"VOICE_BRENA", "1.6.40", url},
                                       {"VOICE_NOBODY", "2.0", url}}));
  start();
  check(u"");
  ProductUpdatesForm &d = open(u"");
  const std::string size = " (" + sized(2048) + ")";
  EXPECT_EQ(lines(d), (std::vector<std::string>{"TAVRO 2 Ewa" + size, "VOICE_ZED" + size,
                                                "TAVRO 2 Brena (v1.6.40)" + size, "VOICE_NOBODY" + size}));
}

// What the dialog shows when it opens, by the last check and the downloads.
TEST_F(UpdatesDialog, WhatItShowsWhenItOpens) {
  struct Case {
    const char *what;
    std::string reply; // the update service's reply
    bool download;     // Install was clicked before (downloads paused, or all done)
    bool stall;        // the second package never finishes
    int state;
    std::size_t lines;
    bool withSizes;
  } cases[] = {
      {"an offer without a message", "", false, false, ProductUpdatesForm::kOffer, 2, true},
      {"an error reply", "<?xml version=\"1.0\"?><error errno=\"4\" errmessage=\"Later\"/>", false, false,
       ProductUpdatesForm::kOffer, 0, true},
      {"no reply (the service down)", "-", false, false, ProductUpdatesForm::kOffer, 0, true},
      {"while downloading", "", true, true, ProductUpdatesForm::kDownloading, 2, false},
      {"all downloaded", "", true, false, ProductUpdatesForm::kReady, 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    offerTwo();
    if (c.reply == "-") {
      testsupport::FaultRoute down;
      down.status = 500;
      server.route("/update", down);
    } else if (!c.reply.empty())
      server.serve("/update", c.reply);
    if (c.stall)
      servePackage(server, "/klaus.exe", 5000, 10);
    startWithOska();
    check(oska_);
    if (c.download) {
      open(oska_).okButton()->click();
      ProductUpdatesForm &first = *dialog(oska_);
      if (c.stall) {
        ASSERT_EQ(runUntil([&] {
                    std::int64_t done = 0, total = 0;
                    server_of(oska_).getDownloadManager()->getProgressTotals(done, total);
                    return done >= 3000;
                  }),
                  kPredicateHeld);
      } else {
        ASSERT_TRUE(reaches(first, ProductUpdatesForm::kReady));
      }
      first.cancelButton()->click();
      settle();
      ASSERT_EQ(dialog(oska_), nullptr) << "Cancel closes it";
      ASSERT_EQ(runUntil([&] { return !isDownloading(oska_); }), kPredicateHeld) << "paused";
    }
    ProductUpdatesForm &d = open(oska_);
    EXPECT_EQ(d.dialogState(), c.state);
    EXPECT_EQ(d.isTimerRunning(), c.state == ProductUpdatesForm::kDownloading);
    std::vector<std::string> shown = lines(d);
    EXPECT_EQ(shown.size(), c.lines);
    for (const std::string &line : shown)
      EXPECT_EQ(line.find(sized(3000)) != std::string::npos || line.find(sized(5000)) != std::string::npos,
                c.withSizes)
          << line;
    if (c.state == ProductUpdatesForm::kOffer) {
      // No message: the list reaches down to the bar's bottom, status and bar hidden.
      EXPECT_TRUE(d.statusLine()->isHidden());
      EXPECT_TRUE(d.progressBar()->isHidden());
      EXPECT_EQ(d.packageList()->geometry().bottom(), d.progressBar()->geometry().bottom());
    } else {
      EXPECT_FALSE(d.statusLine()->isHidden());
      EXPECT_FALSE(d.progressBar()->isHidden());
      EXPECT_LT(d.packageList()->geometry().bottom(), d.statusLine()->geometry().top());
    }
    if (c.stall) {
      // Reopened while downloading: the paused downloads go on.
      EXPECT_EQ(server_of(oska_).getDownloadState(), ServerCommunicator::kDownloading);
      EXPECT_EQ(runUntil([&] { return isDownloading(oska_); }), kPredicateHeld);
    }
    d.destroyWindow();
    app_.reset();
    // The next case starts without this one's contracts and packages.
    for (const auto &entry : std::filesystem::directory_iterator(temp_.path()))
      if (entry.path().filename() != "cache" && entry.path().filename() != "launcher.log")
        std::filesystem::remove_all(entry.path());
  }
}

// A download that fails shows as failed, with its reason, and no progress;
// Check again checks for updates, which queues the failed downloads again:
// they continue their files and end whole.
TEST_F(UpdatesDialog, AFailedDownloadShowsWhyAndCheckAgainFinishesIt) {
  const std::string ewa(3000, 'e');
  const std::string klaus(5000, 'k');
  struct Case {
    const char *why;
    bool fullFolder; // files may not grow past 2000 bytes (EFBIG, as a full disk)
    bool serverFails;
    std::string text;
  } cases[] = {
      {"no room for the packages", true, false, "Oska download failed for want of room"},
      {"the server fails one package", false, true, "Oska download failed at the server"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const std::size_t logged = server.log().size();
    offerTwo();
    if (c.fullFolder) {
      // With strong ETags, so that the files can be continued.
      for (const auto &[path, body] : {std::pair{"/ewa.exe", ewa}, std::pair{"/klaus.exe", klaus}}) {
        testsupport::FaultRoute tagged;
        tagged.body = body;
        tagged.etag = std::string("\"") + (path + 1) + "\"";
        server.route(path, tagged);
      }
    }
    startWithOska();
    check(oska_);
    // After the check, which sized the packages.
    if (c.serverFails) {
      testsupport::FaultRoute failing;
      failing.status = 500;
      failing.body = "down";
      server.route("/klaus.exe", failing);
    }
    ProductUpdatesForm &d = open(oska_);
    {
      std::unique_ptr<testsupport::FileSizeLimit> full;
      if (c.fullFolder) {
        full = std::make_unique<testsupport::FileSizeLimit>(2000);
        ASSERT_TRUE(full->set());
      }
      d.okButton()->click();
      ASSERT_TRUE(reaches(d, ProductUpdatesForm::kFailed));
    }
    // The failure and its reason in place of the progress.
    EXPECT_EQ(text(d.statusLine()->text()), c.text);
    EXPECT_FALSE(d.statusLine()->isHidden());
    EXPECT_TRUE(d.progressBar()->isHidden()) << "no progress";
    EXPECT_FALSE(d.showsMessageColours());
    EXPECT_EQ(text(d.okButton()->text()), "Oska check again");
    EXPECT_TRUE(d.okButton()->isEnabled());
    EXPECT_TRUE(d.cancelButton()->isEnabled());
    EXPECT_TRUE(d.isTimerRunning());
    EXPECT_EQ(server_of(oska_).getDownloadState(), ServerCommunicator::kDownloading);
    // Ticks change nothing while it stays failed.
    ASSERT_TRUE(d.stepTimer());
    EXPECT_EQ(d.dialogState(), ProductUpdatesForm::kFailed);

    // Reopened, it shows the failure again.
    d.destroyWindow();
    settle();
    ProductUpdatesForm &again = open(oska_);
    EXPECT_EQ(again.dialogState(), ProductUpdatesForm::kFailed);
    EXPECT_EQ(text(again.statusLine()->text()), c.text);

    if (c.serverFails)
      server.serve("/klaus.exe", klaus);
    const std::size_t checks = gets("/update").size();
    again.okButton()->click();
    EXPECT_EQ(server_of(oska_).getCheckState(), ServerCommunicator::kChecking) << "Check again checks";
    ASSERT_TRUE(reaches(again, ProductUpdatesForm::kReady));
    ASSERT_EQ(runUntil([&] {
                return gets("/update").size() > checks &&
                       server_of(oska_).getCheckState() != ServerCommunicator::kChecking;
              }),
              kPredicateHeld);
    EXPECT_EQ(text(again.statusLine()->text()), "Oska ready to install");
    std::vector<DownloadedProductPtr> packages = server_of(oska_).getDownloadManager()->getProducts();
    ASSERT_EQ(packages.size(), 2u);
    for (const DownloadedProductPtr &p : packages) {
      const std::string bytes = testsupport::read_file(u8(p->getFilePath()));
      EXPECT_TRUE(bytes == (p->getName() == u"VOICE_EWA" ? ewa : klaus)) << u8(p->getName());
    }
    if (c.fullFolder) {
      // Both files went on from the 2000 bytes they kept.
      int resumed = 0;
      for (const std::string &range : ranges(logged))
        resumed += range == "bytes=2000-";
      EXPECT_EQ(resumed, 2);
    }

    again.destroyWindow();
    app_.reset();
    for (const auto &entry : std::filesystem::directory_iterator(temp_.path()))
      if (entry.path().filename() != "cache" && entry.path().filename() != "launcher.log")
        std::filesystem::remove_all(entry.path());
  }
}

// Cancel: declining the offer, or pausing the downloads; either closes.
TEST_F(UpdatesDialog, CancelDeclinesOrPauses) {
  offerTwo();
  servePackage(server, "/klaus.exe", 5000, 10);
  startWithOska();
  check(oska_);
  std::vector<bool> answers;
  ProductUpdatesForm &offer = open(oska_);
  offer.UpdatesForm::accepted.connect([&](bool yes) { answers.push_back(yes); });
  offer.cancelButton()->click();
  EXPECT_EQ(answers, std::vector<bool>{false});
  settle();
  EXPECT_EQ(dialog(oska_), nullptr);
  EXPECT_EQ(server_of(oska_).getDownloadState(), ServerCommunicator::kNothingApproved);

  ProductUpdatesForm &again = open(oska_);
  again.UpdatesForm::accepted.connect([&](bool yes) { answers.push_back(yes); });
  again.okButton()->click();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_EQ(server_of(oska_).getDownloadState(), ServerCommunicator::kDownloading);
  ASSERT_EQ(runUntil([&] { return isDownloading(oska_); }), kPredicateHeld);
  again.cancelButton()->click();
  EXPECT_EQ(runUntil([&] { return !isDownloading(oska_); }), kPredicateHeld) << "paused";
  EXPECT_EQ(answers.size(), 2u) << "no answer on a pause";
  settle();
  EXPECT_EQ(dialog(oska_), nullptr);
}

// A library whose dialog 113 is missing or damaged: the user is told, no
// dialog.
TEST_F(UpdatesDialog, ADamagedTemplateIsReportedAndNoDialogShows) {
  start();
  ModuleHandle saved = resourceInstance();
  DialogTemplate noList{u"D", 100, 100, {{1, u"BUTTON", u"OK", 0, 0, 10, 10, 0}}};
  struct Case {
    std::string dialog; // empty: no dialog 113
    const char *reason;
  } cases[] = {
      {"", "has no dialog 113"},
      {"TVDIALG1", "dialog 113 cannot be used"},
      {writeDialogTemplate(noList), "it has no LISTBOX control 108"},
  };
  std::string bytes; // the library's, read in place
  for (const Case &c : cases) {
    std::vector<ResourceSource> resources;
    if (!c.dialog.empty())
      resources.push_back({ResourceId(kDialogResourceType), ResourceId(113u), 1033, c.dialog});
    bytes = writeResourceLibrary({}, resources);
    setResourceInstance(ResourceModule::fromBytes(MemoryView::fromString(bytes)));
    prompts_.shown.clear();
    EXPECT_EQ(ProductUpdatesForm::create(u""), nullptr) << c.reason;
    ASSERT_EQ(prompts_.shown.size(), 1u) << c.reason;
    EXPECT_NE(u8(prompts_.shown[0]).find(c.reason), std::string::npos)
        << c.reason << ": " << u8(prompts_.shown[0]);
  }
  setResourceInstance(saved);
}

// An automatic check of another brand: the notification at its icon, whose
// click opens the dialog, whose Install starts the downloads.
TEST_F(UpdatesDialog, AnAutomaticCheckOfAnotherBrandLeadsToTheDialog) {
  offerTwo();
  startWithOska();
  check(oska_, ServerCommunicator::kNonInvasive);
  testsupport::TrayDouble &icon = *ui_->icons.at(oska_);
  ASSERT_EQ(runUntil([&] { return !icon.callsNamed("showMessage").empty(); }), kPredicateHeld);
  EXPECT_EQ(dialog(oska_), nullptr);
  icon.inject(platform::TrayIcon::Event::MessageClicked);
  ASSERT_EQ(runUntil([&] { return dialog(oska_) != nullptr; }), kPredicateHeld);
  ProductUpdatesForm &d = *dialog(oska_);
  EXPECT_EQ(lines(d).size(), 2u);
  d.okButton()->click();
  EXPECT_EQ(server_of(oska_).getDownloadState(), ServerCommunicator::kDownloading)
      << "the application approved the offer";
  ASSERT_TRUE(reaches(d, ProductUpdatesForm::kReady));
  EXPECT_EQ(forms(u"").getPilothubForm(), nullptr) << "no main window for another brand";
}

// An automatic check of the Tavro profile: the popup, whose click opens the
// main window on the updates panel.
TEST_F(UpdatesDialog, AnAutomaticCheckOfTavroShowsThePopup) {
  offerTwo();
  start();
  check(u"", ServerCommunicator::kNonInvasive);
  ASSERT_EQ(runUntil([&] {
              PopupWnd *p = PopupWnd::instance();
              return p != nullptr && p->window() != nullptr && p->window()->isVisible();
            }),
            kPredicateHeld);
  EXPECT_TRUE(ui_->icons.at(u"")->callsNamed("showMessage").empty()) << "our own popup, not the icon's";
  EXPECT_EQ(forms(u"").getPilothubForm(), nullptr);
  PopupWnd::instance()->onLButtonDown(QPoint(20, 60));
  ASSERT_EQ(runUntil([&] { return forms(u"").getPilothubForm() != nullptr; }), kPredicateHeld);
  settle();
  EXPECT_TRUE(isShown("updatesStatusBar")) << "the updates panel";
  EXPECT_FALSE(isShown("voiceStatus"));
}

} // namespace
} // namespace uitest

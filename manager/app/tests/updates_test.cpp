// Update results and notifications, the update timer, and the registry's
// changes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app_fixture.h"
#include "tavro/testsupport/run.h"

namespace apptest {
namespace {

using Offer = CheckReport::Offer;

std::shared_ptr<TrayBaloon> serverPopup() {
  return std::make_shared<TrayBaloon>(u"Weekly", u"News from the service", 2, u"https://news.example/",
                                      u"More", false, 15);
}

// The balloon a finished check leaves on the profile's tray, by the check's
// mode and result; the updates view for results the user asked for.
TEST_F(AppTest, CheckResultsByModeAndResult) {
  ASSERT_TRUE(start("--action=run-stealth"));
  auto t = [&](const char16_t *phrase) { return translate(phrase, u""); };
  const std::u16string common = t(u"Common.Tavro");
  struct Case {
    std::int32_t mode;
    std::int32_t result;
    bool popup;
    std::vector<Offer> offers;
    bool due;             // the weekly server balloon is due
    std::u16string title; // empty: no balloon
    std::u16string text;
    std::int32_t icon;
    bool showsUpdates;
    bool dueAfter;
    const char *why;
  } cases[] = {
      {2,
       1,
       false,
       {},
       false,
       common,
       t(u"Tray.UpdateFailedDueToConnectionProblems"),
       3,
       false,
       false,
       "no connection"},
      {2, 2, false, {}, false, common, t(u"Tray.UpdateFailed"), 3, false, false, "a bad reply"},
      {2, 3, false, {}, false, common, u"Server busy", 4, false, false, "the service's own words"},
      {2,
       4,
       false,
       {},
       false,
       t(u"Tray.NoUpdatesAvailable.Title"),
       t(u"PilothubForm.UpdateStatus.UpdatesUnavailable"),
       2,
       false,
       false,
       "nothing new"},
      {2, 4, true, {}, true, u"Weekly", u"News from the service", 2, false, true, "the reply's own balloon"},
      {2, 5, false, {Offer::NotApproved}, false, u"", u"", 0, true, false, "updates: the window"},
      {2, 0, false, {}, false, u"", u"", 0, false, false, "no result"},
      {1, 1, false, {}, true, u"", u"", 0, false, true, "automatic checks fail silently"},
      {1, 2, false, {}, false, u"", u"", 0, false, false, ""},
      {1, 3, false, {}, false, u"", u"", 0, false, false, ""},
      {1, 4, false, {}, false, u"", u"", 0, false, false, "nothing new, nothing said"},
      {1, 4, true, {}, false, u"", u"", 0, false, false, "the weekly balloon is not due"},
      {1, 4, false, {}, true, u"", u"", 0, false, true, "due, but the reply has none: still due"},
      {1, 4, true, {}, true, u"Weekly", u"News from the service", 2, false, false, "the weekly balloon"},
      {1,
       5,
       false,
       {Offer::NotApproved, Offer::NotApproved},
       false,
       u"",
       u"",
       0,
       false,
       false,
       "offers the user left unapproved"},
      {1,
       5,
       false,
       {Offer::NotApproved, Offer::NotInContract},
       false,
       t(u"Tray.UpdatesAvailable.Title"),
       t(u"Tray.UpdatesAvailable.Message"),
       2,
       false,
       false,
       "a new offer"},
      {1,
       5,
       false,
       {Offer::Approved},
       false,
       t(u"Tray.UpdatesAvailable.Title"),
       t(u"Tray.UpdatesAvailable.Message"),
       2,
       false,
       false,
       "an approved offer"},
      {1,
       5,
       true,
       {Offer::NotInContract},
       true,
       u"Weekly",
       u"News from the service",
       2,
       false,
       false,
       "the weekly balloon replaces the offer's"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.result) + ": " + c.why);
    while (!tray().queue().empty())
      tray().finishBalloon(false);
    ui().closeForm();
    app().getConfiguration()->updateBalloonDue = c.due;
    const std::size_t uiCalls = ui().calls().size();
    CheckReport report;
    report.result = c.result;
    report.errorMessage = c.result == 3 ? u"Server busy" : u"";
    report.popup = c.popup ? serverPopup() : nullptr;
    report.offers = c.offers;
    backend().checkForUpdates(c.mode);
    backend().finishCheck(report);
    if (c.title.empty()) {
      EXPECT_TRUE(tray().queue().empty());
    } else {
      ASSERT_EQ(tray().queue().size(), 1u);
      const TrayBaloon &b = *tray().queue().front();
      EXPECT_EQ(b.title, c.title);
      EXPECT_EQ(b.text, c.text);
      EXPECT_EQ(b.iconKind, c.icon);
    }
    EXPECT_EQ(ui().isPilothubFormOpen(), c.showsUpdates);
    if (c.showsUpdates) {
      EXPECT_EQ(std::vector<std::string>(ui().calls().begin() + uiCalls, ui().calls().end()),
                (std::vector<std::string>{"showPilothubForm \"\"", "refreshAll", "selectPanel 3"}));
    }
    EXPECT_EQ(app().getConfiguration()->updateBalloonDue, c.dueAfter);
  }
}

// Showing the weekly server balloon stores the time it was shown.
TEST_F(AppTest, WeeklyBalloonStoresItsTime) {
  now = 1800000000;
  ASSERT_TRUE(start("--action=run-stealth"));
  app().getConfiguration()->updateBalloonDue = true;
  backend().checkForUpdates(1);
  backend().finishCheck(checkResult(4, serverPopup()));
  registry::Key key;
  ASSERT_TRUE(key.open(platform::kHkeyLocalMachine, registry::kManagerKey,
                       platform::kKeyRead | registry::kTavroView));
  std::uint64_t stored = 0;
  ASSERT_TRUE(registry::readQword(key.get(), u"up_baloon_time", stored));
  EXPECT_GE(stored, static_cast<std::uint64_t>(currentTime64()) - 60);
}

// A clicked updates balloon brings up the updates of its profile: the main
// window's updates panel for kind 0, the updates dialog for kinds 1 and 2,
// whose approval reaches the profile's downloads.
TEST_F(AppTest, ShowUpdatesByProfileKind) {
  struct Case {
    const char16_t *profile;
    bool mainWindow;
  } cases[] = {{u"Tavro", true}, {u"Acme", false}, {u"Oska-Edu", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(utf8(c.profile));
    setMachineString(registry::kManagerKey, u"Profile", c.profile);
    ASSERT_TRUE(start("--action=run-stealth"));
    backend().checkForUpdates(1);
    backend().finishCheck(checkResult(5, nullptr, {Offer::NotInContract}));
    ASSERT_EQ(tray().queue().size(), 1u);
    tray().finishBalloon(true);
    if (c.mainWindow) {
      EXPECT_EQ(ui().currentForm(), HeadlessUIManager::Form::PilothubForm);
      EXPECT_EQ(ui().calls().back(), "selectPanel 3");
      continue;
    }
    EXPECT_EQ(ui().currentForm(), HeadlessUIManager::Form::ProductUpdatesForm);
    app().showUpdates(u"", u"");
    EXPECT_EQ(ui().calls().back(), "showProductUpdatesForm \"\"");
    ui().acceptUpdates(true);
    EXPECT_EQ(backend().approvals, std::vector<bool>{true}) << "connected once, for the dialog it made";
    ui().closeForm();
    app().showUpdates(u"", u"");
    ui().acceptUpdates(false);
    EXPECT_EQ(backend().approvals, (std::vector<bool>{true, false}));
  }
}

// The ready-to-install balloon when every approved package is downloaded;
// the installation notice; both bring up the updates when clicked. A
// notice from another thread waits for the main loop.
TEST_F(AppTest, ReadyAndInstalledNotices) {
  // The balloons are finished by hand here: shown for real seconds, they
  // cannot time out between two polls on a loaded machine.
  HeadlessTrayManager::setDisplaySecondLength(1000);
  ASSERT_TRUE(start("--action=run-stealth"));
  backend().downloadState = 2;
  std::thread([&] { app().postUpdatesReadyCheck(u""); }).join();
  EXPECT_TRUE(tray().queue().empty()) << "posted, always";
  EXPECT_EQ(runUntil([&] { return !tray().queue().empty(); }), kPredicateHeld);
  EXPECT_EQ(tray().queue().front()->text,
            translate(u"PilothubForm.UpdateStatus.ClickToExecuteAgreement", u""));
  app().postUpdatesReadyCheck(u"");
  EXPECT_EQ(runUntil([&] { return tray().calls().size() >= 2; }), kPredicateHeld);
  EXPECT_EQ(tray().queue().size(), 1u) << "the same message is not queued twice";
  tray().finishBalloon(true);
  EXPECT_TRUE(ui().isPilothubFormOpen());
  ui().closeForm();

  backend().downloadState = 1;
  app().onInstallFinished(u"", u"");
  ASSERT_EQ(tray().queue().size(), 1u);
  EXPECT_EQ(tray().queue().front()->title, translate(u"Tray.Tooltip", u""));
  EXPECT_EQ(tray().queue().front()->text, translate(u"ProductUpdatesForm.UpdateStatus.Done", u""));
  tray().finishBalloon(false);
  EXPECT_FALSE(ui().isPilothubFormOpen()) << "not clicked";
  app().onInstallFinished(u"Nobody", u"Here");
  EXPECT_TRUE(tray().queue().empty());
}

// The update timer is armed, not awaited: the first check 300000 seconds
// after the start, 10 ms when switched on later than that, a full period
// after every check.
TEST_F(AppTest, UpdateTimer) {
  ASSERT_TRUE(start("--action=run-stealth", [&] { ticks += 5000; }));
  EXPECT_EQ(app().updateTimerDelay(), 300000u * 1000u - 5000u);
  app().restartUpdateTimer();
  EXPECT_EQ(app().updateTimerDelay(), TavroCenterApplication::kCheckPeriod);
  app().setUpdateChecksEnabled(false);
  EXPECT_EQ(app().updateTimerDelay(), std::nullopt);
  app().restartUpdateTimer();
  EXPECT_EQ(app().updateTimerDelay(), std::nullopt) << "no restart while switched off";
  app().setUpdateChecksEnabled(true);
  EXPECT_EQ(app().updateTimerDelay(), 300000u * 1000u - 5000u) << "counted from the start";
  backend().checkForUpdates(2);
  EXPECT_EQ(app().updateTimerDelay(), TavroCenterApplication::kCheckPeriod) << "any check postpones the next";
  backend().finishCheck(checkResult(4));

  setMachineDword(registry::kManagerKey, u"AutoUpdateChecksEnabled", 0);
  ASSERT_TRUE(start("--action=run-stealth"));
  EXPECT_EQ(app().updateTimerDelay(), std::nullopt) << "switched off in the settings";
  ticks += std::uint64_t{300000} * 1000 + 1;
  app().setUpdateChecksEnabled(true);
  EXPECT_EQ(app().updateTimerDelay(), 10u);
  app().setUpdateChecksEnabled(true);
  EXPECT_EQ(app().updateTimerDelay(), 10u) << "switching on twice changes nothing";
}

// Each expiry checks one registered profile (chosen by the time), making it
// when needed; the registered default pair checks the default profile.
TEST_F(AppTest, UpdateTimerChecksRegisteredProfiles) {
  registerProfile(u"A", u"1");
  registerProfile(u"B", u"2");
  ASSERT_TRUE(start("--action=run-stealth"));
  const std::u16string a = makeProfileKey(u"A", u"1"), b = makeProfileKey(u"B", u"2");
  int expiries = 0;
  while (expiries < 64 && !(app().hasProfile(a) && app().hasProfile(b) && !backend(a).checks.empty() &&
                            !backend(b).checks.empty())) {
    now = 1700000000 + expiries;
    app().onUpdateTimer();
    ++expiries;
    for (const std::u16string &key : {a, b})
      if (app().hasProfile(key) && backend(key).isChecking())
        backend(key).finishCheck(checkResult(4));
  }
  ASSERT_TRUE(app().hasProfile(a) && app().hasProfile(b)) << "both profiles are made";
  EXPECT_EQ(backend(a).checks.size() + backend(b).checks.size(), static_cast<std::size_t>(expiries))
      << "one check per expiry";
  for (std::int32_t mode : backend(a).checks)
    EXPECT_EQ(mode, 1);
  EXPECT_TRUE(backend(u"").checks.empty());

  deleteMachineValue(registry::kManagerKey, u"profile-A-1");
  deleteMachineValue(registry::kManagerKey, u"profile-B-2");
  registerProfile(u"TAVRO", u"TAVRO");
  app().onUpdateTimer();
  EXPECT_EQ(backend(u"").checks, std::vector<std::int32_t>{1});
  EXPECT_FALSE(app().hasProfile(u"TAVRO\x1FTAVRO")) << "no shadow of the default profile";
  EXPECT_FALSE(app().hasProfile(u"TAVROTAVRO"));
}

// Ten changes by another process, 20 ms apart, give one reload of the
// language and the products, at least 150 ms after the last change. A
// loaded machine may spread the changes further apart than the wait: then
// only "fewer reloads than changes" can be asked.
TEST_F(AppTest, RegistryBurstGivesOneReload) {
  ASSERT_TRUE(start("--action=run-stealth"));
  ASSERT_TRUE(app().isWatchingRegistry());
  EXPECT_EQ(products_->installMutexCreated, 1);
  using Clock = std::chrono::steady_clock;
  constexpr int kChanges = 10;
  const int refreshes = backend().refreshes;
  std::vector<Clock::time_point> reloads;
  // When each writer started and ended: its change lies in between.
  std::vector<Clock::time_point> starts(kChanges), ends(kChanges);
  Clock::time_point lastEnd;
  std::atomic<bool> written{false};
  std::thread writers([&] {
    std::vector<std::thread> runs;
    for (int i = 0; i < kChanges; ++i) {
      starts[i] = Clock::now();
      runs.emplace_back([i, &ends] {
        testsupport::run_program(TAVRO_REG_TOOL, {"--view", "32", "add", "HKLM\\SOFTWARE\\TAVRO", "--value",
                                                  "burst" + std::to_string(i), "--data", "x"});
        ends[i] = Clock::now();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread &r : runs)
      r.join();
    lastEnd = Clock::now();
    written = true;
  });
  // The first reload is waited for (only a hang passes runUntil's limit);
  // reloads are counted up to 2 s after the last change, a window that a
  // slow machine can only make miss a wrong extra reload.
  EXPECT_EQ(runUntil([&] {
              if (backend().refreshes > refreshes + static_cast<int>(reloads.size()))
                reloads.push_back(Clock::now());
              return written && !reloads.empty() && Clock::now() - lastEnd > std::chrono::seconds(2);
            }),
            kPredicateHeld);
  writers.join();
  ASSERT_GE(reloads.size(), 1u);
  // Two changes next in time lie at most the longest start gap plus the
  // longest run apart.
  Clock::duration longestRun{}, longestGap{};
  for (int i = 0; i < kChanges; ++i) {
    longestRun = std::max(longestRun, ends[i] - starts[i]);
    if (i > 0)
      longestGap = std::max(longestGap, starts[i] - starts[i - 1]);
  }
  if (longestRun + longestGap < std::chrono::milliseconds(150)) {
    EXPECT_EQ(reloads.size(), 1u);
    EXPECT_GE(reloads[0] - starts[kChanges - 1], std::chrono::milliseconds(150));
  } else {
    EXPECT_LT(reloads.size(), static_cast<std::size_t>(kChanges))
        << "the changes came too far apart for one reload";
  }
  EXPECT_GE(reloads[0] - starts[0], std::chrono::milliseconds(150));
  EXPECT_EQ(ui().calls().back(), "setLanguage 1033") << "the reload applies the stored language";
}

} // namespace
} // namespace apptest

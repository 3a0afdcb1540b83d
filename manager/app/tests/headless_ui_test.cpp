// The headless tray and form manager: the task levels they hold, the
// messages one at a time, the user's part, and the trace of calls.
#include "app_fixture.h"
#include "tavro/app/ui_trace.h"
#include "tavro/testsupport/link_recorder.h"

namespace apptest {
namespace {

// Builds a message for the tray from a title and a text, with an optional link and link name. The
// remaining arguments stay fixed for every message in these tests. The 15 is the display time that
// MessagesOneAtATime lets run out.
std::shared_ptr<TrayBaloon> balloon(const std::u16string &title, const std::u16string &text,
                                    const std::u16string &link = u"", const std::u16string &linkName = u"") {
  return std::make_shared<TrayBaloon>(title, text, 2, link, linkName, false, 15);
}

// The headless parts beside a started application, whose task tracker they
// use. A task of level 1 keeps the application from ending when theirs do.
class HeadlessTest : public AppTest {
protected:
  // The application is started first, because the headless parts below take their task levels from
  // its tracker.
  void SetUp() override {
    AppTest::SetUp();
    // With --action=none, start is expected to return false; a true return would stop the test
    // here.
    ASSERT_FALSE(start("--action=none"));
    keepAlive_ = app().getTaskTracker()->track(1);
  }
  void TearDown() override {
    // The keep-alive task is released before AppTest tears the application down, so the tracker it
    // came from still exists.
    keepAlive_.reset();
    AppTest::TearDown();
  }
  TrackedTaskHandle keepAlive_;
};

TEST_F(HeadlessTest, TheIconHoldsLevelFiveWhileWantedOrShowingAMessage) {
  HeadlessTrayManager tray(u"k");
  int added = 0, removed = 0;
  tray.iconAdded.connect([&] { ++added; });
  tray.iconRemoved.connect([&] { ++removed; });
  // Asking for the icon a second time is a no-op: one iconAdded, and the level stays at 5.
  tray.setIconWanted(true);
  tray.setIconWanted(true);
  EXPECT_EQ(added, 1) << "wanted twice, added once";
  EXPECT_EQ(highestLevel(), 5);
  tray.setIconWanted(false);
  EXPECT_EQ(removed, 1);
  // Once the icon is no longer wanted, the level falls back to 1, the fixture's keep-alive.
  EXPECT_EQ(highestLevel(), 1);

  tray.queueBalloon(balloon(u"T", u"one"));
  EXPECT_TRUE(tray.isIconShown()) << "a message brings the icon up while it shows";
  EXPECT_EQ(highestLevel(), 5);
  // Finishing the only message takes down the icon it had brought up, which is the second add and
  // remove pair.
  tray.finishBalloon(false);
  EXPECT_FALSE(tray.isIconShown());
  EXPECT_EQ(added, 2);
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(highestLevel(), 1);
}

TEST_F(HeadlessTest, MessagesOneAtATime) {
  HeadlessTrayManager tray(u"k");
  std::vector<std::string> finished;
  // Records each message's end as its name plus "+" for clicked or "-" for not clicked, so the
  // order of ends can be compared at the end.
  auto track = [&](const std::shared_ptr<TrayBaloon> &b, const char *name) {
    b->finished.connect(
        [&finished, name](bool clicked) { finished.push_back(std::string(name) + (clicked ? "+" : "-")); });
    return b;
  };
  auto first = track(balloon(u"Title", u"Text"), "first");
  auto duplicate = track(balloon(u"TITLE", u"text"), "duplicate");
  auto second = track(balloon(u"Title", u"Other text"), "second");
  tray.queueBalloon(first);
  tray.queueBalloon(duplicate);
  tray.queueBalloon(second);
  // The queue holds the message being shown as well as the waiting ones. Here that is first plus
  // second, because duplicate matched first when case was ignored.
  ASSERT_EQ(tray.queue().size(), 2u) << "same title and text, ignoring case: dropped";
  EXPECT_TRUE(first->shown);
  EXPECT_TRUE(second->queued);
  EXPECT_FALSE(second->shown) << "the second waits for the first";
  // A click finishes the message that is showing and starts the next one, which gives "first+".
  tray.finishBalloon(true);
  EXPECT_FALSE(first->queued);
  EXPECT_TRUE(second->shown);
  tray.queueBalloon(track(balloon(u"Title", u"Text"), "again"));
  EXPECT_EQ(tray.queue().size(), 2u) << "a finished message no longer blocks its twin";
  // The rest end by their display time (15 display seconds of a millisecond
  // each here).
  EXPECT_EQ(runUntil([&] { return tray.queue().empty(); }), kPredicateHeld);
  EXPECT_EQ(finished, (std::vector<std::string>{"first+", "second-", "again-"}));
  EXPECT_FALSE(tray.isIconShown());
  // With the queue empty, finishBalloon has nothing to end and fires no finished signal.
  tray.finishBalloon(true);
  EXPECT_EQ(finished.size(), 3u) << "nothing shows: nothing finishes";
}

TEST_F(HeadlessTest, AClickOpensTheLinkOfANamedLink) {
  // The recorder accepts both schemes, so a file link that was opened would show up here too.
  testsupport::LinkRecorder links({"https", "file"});
  HeadlessTrayManager tray(u"");
  tray.queueBalloon(balloon(u"1", u"no name", u"https://unnamed.example/", u""));
  tray.queueBalloon(balloon(u"2", u"not a web link", u"file:///etc/passwd", u"Open"));
  tray.queueBalloon(balloon(u"3", u"named", u"https://named.example/", u"Open"));
  tray.queueBalloon(balloon(u"4", u"named, not clicked", u"https://ignored.example/", u"Open"));
  // The four calls finish the messages in queue order. Only the third message is clicked, has a
  // link name and has an https link, and only its link is expected.
  tray.finishBalloon(true);
  tray.finishBalloon(true);
  tray.finishBalloon(true);
  tray.finishBalloon(false);
  // The link is recorded only while the loop runs, so the test runs the loop until one is
  // recorded.
  EXPECT_EQ(runUntil([&] { return !links.links().empty(); }), kPredicateHeld);
  EXPECT_EQ(links.links(), std::vector<std::string>{"https://named.example/"});
}

TEST_F(HeadlessTest, FormsHoldLevelSevenUntilTheirReleaseRuns) {
  HeadlessUIManager ui(u"k");
  ui.showPilothubForm(u"k");
  // Opening the same form twice is still traced twice (see calls() below), but the form and the
  // level do not change.
  ui.showPilothubForm(u"k");
  EXPECT_EQ(ui.currentForm(), HeadlessUIManager::Form::PilothubForm);
  EXPECT_EQ(highestLevel(), 7);
  // When no updates dialog is open, the returned connection is not connected.
  EXPECT_FALSE(ui.connectUpdatesAccepted([](bool) {}).connected()) << "no updates dialog";
  bool created = false;
  ui.showProductUpdatesForm(u"k", &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(ui.currentForm(), HeadlessUIManager::Form::ProductUpdatesForm) << "the other form goes";
  // Asking for the open updates form again brings it forward and reports created as false.
  ui.showProductUpdatesForm(u"k", &created);
  EXPECT_FALSE(created) << "brought forward";
  std::vector<bool> answers;
  ui.connectUpdatesAccepted([&](bool approve) { answers.push_back(approve); });
  ui.acceptUpdates(true);
  EXPECT_EQ(answers, std::vector<bool>{true});
  ui.closeAll();
  EXPECT_EQ(ui.currentForm(), HeadlessUIManager::Form::None);
  // closeAll only posts the release of the level-7 task, so the level changes only after the loop
  // has run it.
  EXPECT_EQ(highestLevel(), 7) << "the task goes with the posted release";
  EXPECT_EQ(runUntil([&] { return highestLevel() == 1; }), kPredicateHeld);
  ui.acceptUpdates(false);
  EXPECT_EQ(answers.size(), 1u) << "a closed dialog answers nothing";
  ui.setLanguage(1031);
  EXPECT_EQ(ui.language(), 1031);
  EXPECT_EQ(ui.calls(),
            (std::vector<std::string>{"showPilothubForm k", "showPilothubForm k", "showProductUpdatesForm k",
                                      "showProductUpdatesForm k", "closeAll", "setLanguage 1031"}));
}

// One line per call, the same for the headless and the real interface.
TEST_F(HeadlessTest, TraceLines) {
  const std::string trace = registry_.file("trace");
  ::setenv("TAVRO_UI_TRACE", trace.c_str(), 1);
  // The expected trace shows the escaping rules: quotes and backslashes get a backslash, control
  // characters become \x followed by two hex digits, non-ASCII characters pass through as UTF-8,
  // and the empty string and the instance name are quoted while a bare number is not.
  traceUiCall("tray", u"V\x1FI", "queueBalloon", {u"2", u"Say \"hi\"", u"a\\b", u"", u"caf\u00e9\n"});
  HeadlessUIManager ui(u"");
  ui.showPilothubForm(u"");
  ui.selectPanel(3);
  HeadlessTrayManager tray(u"");
  tray.setIconWanted(true);
  ::unsetenv("TAVRO_UI_TRACE");
  // The variable has been unset by this point, so this call writes no line.
  tray.setIconWanted(false);
  EXPECT_EQ(testsupport::read_file(trace),
            "tray \"V\\x1FI\" queueBalloon 2 \"Say \\\"hi\\\"\" \"a\\\\b\" \"\" "
            "\"caf\xC3\xA9\\x0A\"\n"
            "ui \"\" showPilothubForm \"\"\n"
            "ui \"\" selectPanel 3\n"
            "tray \"\" setIconWanted 1\n");
}

} // namespace
} // namespace apptest

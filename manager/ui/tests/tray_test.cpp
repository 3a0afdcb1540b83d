// The tray manager on a tray double with the real application services: the
// icon and its level-5 task, messages one at a time in the popup (kind 0)
// or at the icon (other kinds), the menu and its commands, and the trace it
// shares with the headless tray.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include "tavro/common/resource_library.h"
#include "tavro/common/ui_templates.h"
#include "tavro/testsupport/environment.h"
#include "tray_fixture.h"

namespace traytest {
namespace {

using Event = platform::TrayIcon::Event;
using MessageIcon = platform::TrayIcon::MessageIcon;

// Defaults to icon kind 2 with no message box. The other constructor arguments are the same for
// every message in these tests.
std::shared_ptr<TrayBaloon> balloon(const std::u16string &title, const std::u16string &text,
                                    std::int32_t iconKind = 2, bool alsoMessageBox = false) {
  return std::make_shared<TrayBaloon>(title, text, iconKind, u"", u"", alsoMessageBox, 15);
}

// How often each message finished, and with what.
class Finishes {
public:
  // Logs the name plus "+" when the message finished clicked and "-" otherwise. It returns the
  // same pointer so the call can sit inside queueBalloon. The lambda keeps this, so the Finishes
  // object must outlive the message's end.
  std::shared_ptr<TrayBaloon> track(std::shared_ptr<TrayBaloon> b, const std::string &name) {
    b->finished.connect([this, name](bool clicked) { log.push_back(name + (clicked ? "+" : "-")); });
    return b;
  }
  std::vector<std::string> log;
};

class TrayTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    // Every TrayTest works on a started application, so tray() and icon() find the default
    // profile's manager.
    start();
  }
  // The popup's message on screen runs its whole course unclicked; false
  // when none was on screen.
  static bool endPopupMessage() {
    PopupWnd *popup = PopupWnd::instance();
    // When the fade-in timer is not running, nothing is treated as on screen and no step is taken.
    if (popup == nullptr || !popup->isTimerRunning(PopupWnd::kFadeInTimer))
      return false;
    // The fade-in timer is stepped until it reports done, the display timer once, then the hide
    // timer until done. This plays a full course with no click.
    while (popup->stepTimer(PopupWnd::kFadeInTimer)) {
    }
    popup->stepTimer(PopupWnd::kDisplayTimer);
    while (popup->stepTimer(PopupWnd::kHideTimer)) {
    }
    // Delivering the posted events lets the finished signal fire and the next waiting message
    // reach the popup. So each call ends exactly one message.
    deliver();
    return true;
  }
  // The menu's command ids in order (0 for a separator) and the greyed ones.
  static std::vector<int> commands(const QMenu &menu, std::vector<int> *greyed = nullptr) {
    std::vector<int> ids;
    for (QAction *a : menu.actions()) {
      // A separator is recorded as 0, so the expected lists check where the separators sit among
      // the command ids.
      ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
      if (greyed != nullptr && !a->isSeparator() && !a->isEnabled())
        greyed->push_back(a->data().toInt());
    }
    return ids;
  }
  static QAction *action(const QMenu &menu, int id) {
    for (QAction *a : menu.actions())
      if (!a->isSeparator() && a->data().toInt() == id)
        return a;
    // Returns nullptr when no item carries the id.
    return nullptr;
  }
};

TEST_F(TrayTest, TheIconHoldsLevelFiveWhileWantedOrShowingAMessage) {
  TrayManager &t = tray();
  int added = 0, removed = 0;
  t.iconAdded.connect([&] { ++added; });
  t.iconRemoved.connect([&] { ++removed; });
  t.setIconWanted(true);
  // The second request for the icon changes nothing, which is why added stays at 1.
  t.setIconWanted(true);
  EXPECT_EQ(added, 1) << "wanted twice, added once";
  ASSERT_EQ(icon().callsNamed("show").size(), 1u);
  const testsupport::TrayDouble::Call shown = icon().callsNamed("show")[0];
  EXPECT_TRUE(shown.hadImage) << "the library's \"TavroTrayIcon\"";
  EXPECT_EQ(shown.first, translate(u"Tray.Tooltip", u""));
  // Level 5 comes from the icon's task. Without it the highest level is the 1 held by the
  // fixture's keep-alive task, as the next check shows.
  EXPECT_EQ(highestLevel(), 5);
  t.setIconWanted(false);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(highestLevel(), 1);

  // Unwanted, a message brings the icon up for the time it shows.
  Finishes f;
  // The icon is not wanted, yet queueing brings it up (added becomes 2) and holds level 5 until
  // the message ends.
  t.queueBalloon(f.track(balloon(u"T", u"one"), "one"));
  EXPECT_EQ(added, 2);
  EXPECT_EQ(highestLevel(), 5);
  ASSERT_TRUE(endPopupMessage());
  EXPECT_EQ(f.log, std::vector<std::string>{"one-"});
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(highestLevel(), 1);
  EXPECT_TRUE(t.queue().empty());
}

TEST_F(TrayTest, WithoutANotificationAreaTheIconIsNotAdded) {
  icon().available = false;
  int added = 0;
  tray().iconAdded.connect([&] { ++added; });
  tray().setIconWanted(true);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(highestLevel(), 5) << "the wish still holds the program";
  int removed = 0;
  tray().iconRemoved.connect([&] { ++removed; });
  tray().setIconWanted(false);
  EXPECT_EQ(removed, 0) << "nothing was there to remove";
}

// Without a notification area a message of another kind cannot be shown at
// the icon: it ends as one that timed out, is logged, and the next one
// follows; the last one's end releases the icon's task.
TEST_F(TrayTest, MessagesTheIconCannotShowEndAsTimedOut) {
  const std::u16string oska = addProfile(u"Oska");
  TrayManager &t = tray(oska);
  // The Oska profile shows messages at its icon (kind 2). With no notification area every attempt
  // there fails.
  icon(oska).available = false;
  const std::string log = registry_.file("events.log");
  // The event log goes to a file in the registry folder so the test can count the lines written
  // for the failures.
  testsupport::ScopedEnvironment events({{"TAVRO_EVENTLOG", log}});
  Finishes f;
  for (const char *name : {"a", "b", "c", "d", "e"})
    t.queueBalloon(f.track(balloon(u"T", platform::utf8_to_utf16(name)), name));
  EXPECT_EQ(highestLevel(), 5) << "held while the messages wait";
  // The failures end through the main loop, so it runs until all five messages have finished.
  ASSERT_EQ(runUntil([&] { return f.log.size() == 5; }), kPredicateHeld);
  EXPECT_EQ(f.log, (std::vector<std::string>{"a-", "b-", "c-", "d-", "e-"}));
  EXPECT_EQ(icon(oska).callsNamed("showMessage").size(), 5u) << "each was tried at the icon";
  EXPECT_TRUE(t.queue().empty());
  EXPECT_EQ(highestLevel(), 1) << "the icon's task was released";
  const std::string text = testsupport::read_log(log);
  std::size_t lines = 0;
  // Each search starts one past the last match, counting every occurrence of the phrase.
  for (std::size_t at = text.find("could not show the message"); at != std::string::npos;
       at = text.find("could not show the message", at + 1))
    ++lines;
  EXPECT_EQ(lines, 5u) << text;
  EXPECT_NE(text.find("TAVRO Pilothub"), std::string::npos) << text;
}

TEST_F(TrayTest, KindZeroMessagesShowOneAtATimeInThePopup) {
  TrayManager &t = tray();
  Finishes f;
  t.queueBalloon(f.track(balloon(u"Title", u"Text"), "first"));
  t.queueBalloon(f.track(balloon(u"TITLE", u"text"), "twin"));
  t.queueBalloon(f.track(balloon(u"Title", u"Other"), "second"));
  // The message on screen still counts in the queue, so queue size 2 means the twin was dropped
  // and "second" waits.
  ASSERT_EQ(t.queue().size(), 2u) << "same title and text, ignoring case: dropped";
  EXPECT_TRUE(icon().callsNamed("showMessage").empty()) << "kind 0 uses the popup";
  ASSERT_NE(PopupWnd::instance(), nullptr);
  // The popup holds only the message it is showing; "second" stays in the tray's queue until
  // "first" ends.
  EXPECT_EQ(PopupWnd::instance()->messageStack().size(), 1u) << "the second waits";
  EXPECT_EQ(PopupWnd::instance()->titleControl()->text(), QStringLiteral("Title"));
  // A click ends "first" as clicked. After delivery the popup shows "second", whose title happens
  // to be the same "Title".
  PopupWnd::instance()->onClick();
  deliver();
  EXPECT_EQ(f.log, std::vector<std::string>{"first+"});
  EXPECT_EQ(PopupWnd::instance()->titleControl()->text(), QStringLiteral("Title"));
  EXPECT_EQ(PopupWnd::instance()->textControl()->text(), QStringLiteral("Other"));
  ASSERT_TRUE(endPopupMessage());
  EXPECT_EQ(f.log, (std::vector<std::string>{"first+", "second-"}));
  EXPECT_FALSE(t.isIconShown());
}

TEST_F(TrayTest, OtherKindsShowMessagesAtTheIcon) {
  const std::u16string oska = addProfile(u"Oska");
  ASSERT_EQ(app().getProfileKind(oska), kProfileKindOska);
  TrayManager &t = tray(oska);
  testsupport::TrayDouble &i = icon(oska);
  // Each row gives a message's icon kind, the icon expected at the tray, and the icon expected in
  // the message box beside it. Kind 1 gets an Information icon at the tray but a box with no icon,
  // and kind 7 gets None in both.
  struct Case {
    std::int32_t iconKind;
    MessageIcon shown;
    PromptIcon box;
  } kinds[] = {
      {0, MessageIcon::None, PromptIcon::None},
      {1, MessageIcon::Information, PromptIcon::None},
      {2, MessageIcon::Information, PromptIcon::Information},
      {3, MessageIcon::Warning, PromptIcon::Warning}, // a warning's box shows the warning icon
      {4, MessageIcon::Error, PromptIcon::Error},
      {7, MessageIcon::None, PromptIcon::None},
  };
  for (const Case &c : kinds) {
    prompts_.shown.clear();
    Finishes f;
    t.queueBalloon(f.track(balloon(u"T", u"kind", c.iconKind, true), "m"));
    ASSERT_FALSE(i.callsNamed("showMessage").empty());
    EXPECT_EQ(i.callsNamed("showMessage").back().icon, c.shown) << c.iconKind;
    ASSERT_EQ(prompts_.shown.size(), 1u) << "also a message box";
    EXPECT_EQ(prompts_.shown[0].icon, c.box) << c.iconKind;
    EXPECT_EQ(prompts_.shown[0].caption, u"T");
    // Even kinds are answered with a click and odd kinds with the message going away. The expected
    // log follows the same split.
    i.inject(c.iconKind % 2 == 0 ? Event::MessageClicked : Event::MessageGone);
    deliver();
    EXPECT_EQ(f.log, std::vector<std::string>{c.iconKind % 2 == 0 ? "m+" : "m-"}) << c.iconKind;
  }

  // Texts too long for the notification area are cut, never inside a pair.
  const std::u16string title = std::u16string(62, u't') + u"\U0001F600";
  const std::u16string text = std::u16string(300, u'x');
  t.queueBalloon(balloon(title, text));
  testsupport::TrayDouble::Call cut = i.callsNamed("showMessage").back();
  EXPECT_EQ(cut.first, std::u16string(62, u't')) << "63 units would split the pair";
  EXPECT_EQ(cut.second, std::u16string(255, u'x'));
  EXPECT_TRUE(PopupWnd::instance() == nullptr || PopupWnd::instance()->messageStack().empty())
      << "no popup for kind 2";
}

TEST_F(TrayTest, TwoKindZeroProfilesShareThePopupAndEveryMessageEndsOnce) {
  // These two managers stand outside the application with their own doubles, under keys "a" and
  // "b". Both still show kind-0 messages in the single popup instance.
  auto iconA = std::make_unique<testsupport::TrayDouble>();
  auto iconB = std::make_unique<testsupport::TrayDouble>();
  testsupport::TrayDouble *a = iconA.get(), *b = iconB.get();
  TrayManager trayA(u"a", std::move(iconA));
  TrayManager trayB(u"b", std::move(iconB));
  Finishes f;
  trayA.queueBalloon(f.track(balloon(u"A", u"1"), "a1"));
  trayA.queueBalloon(f.track(balloon(u"A", u"2"), "a2"));
  trayB.queueBalloon(f.track(balloon(u"B", u"1"), "b1"));
  trayB.queueBalloon(f.track(balloon(u"B", u"2"), "b2"));
  int courses = 0;
  // Each pass ends one message. The bound of 10 turns a popup that never empties into a failure
  // instead of an endless loop.
  while (endPopupMessage())
    ASSERT_LT(++courses, 10) << "the popup never empties";
  EXPECT_EQ(courses, 4);
  std::vector<std::string> ended = f.log;
  // The test does not fix the order in which the two profiles' messages take turns, so only the
  // sorted log is compared.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"a1-", "a2-", "b1-", "b2-"})) << "each exactly once";
  EXPECT_TRUE(trayA.queue().empty());
  EXPECT_TRUE(trayB.queue().empty());
  EXPECT_FALSE(trayA.isIconShown());
  EXPECT_FALSE(trayB.isIconShown());
  EXPECT_FALSE(a->shown);
  EXPECT_FALSE(b->shown);
  EXPECT_EQ(highestLevel(), 1);
}

TEST_F(TrayTest, DismissPopupEndsTheMessagesOfEveryProfile) {
  TrayManager trayA(u"a", std::make_unique<testsupport::TrayDouble>());
  Finishes f;
  trayA.queueBalloon(f.track(balloon(u"A", u"1"), "a1"));
  // The default tray has nothing queued yet, so dismissing starts no hide timer even though
  // trayA's message is showing.
  tray().dismissPopup();
  EXPECT_FALSE(PopupWnd::instance()->isTimerRunning(PopupWnd::kHideTimer))
      << "nothing queued here: no effect";
  tray().queueBalloon(f.track(balloon(u"D", u"1"), "d1"));
  tray().dismissPopup();
  deliver();
  // Once the default tray has a message, dismissing ends trayA's waiting message at once. The
  // default tray's own message ends only when the hide timer has run out.
  EXPECT_EQ(f.log, std::vector<std::string>{"a1-"}) << "the one beneath ends at once";
  while (PopupWnd::instance()->stepTimer(PopupWnd::kHideTimer)) {
  }
  deliver();
  EXPECT_EQ(f.log, (std::vector<std::string>{"a1-", "d1-"}));
}

TEST_F(TrayTest, TheMenuAndItsCommands) {
  icon().inject(Event::ContextRequested);
  deliver();
  QMenu *menu = tray().menu();
  ASSERT_NE(menu, nullptr) << "kind 0 has the menu";
  // The list checks the order of the items and where the two separators sit; 12000 is also the
  // item a double click stands for.
  EXPECT_EQ(commands(*menu), (std::vector<int>{12000, 117, 0, 120, 12001, 0, 118}));
  EXPECT_EQ(menu->defaultAction(), action(*menu, 12000));

  // 12000 opens the main window.
  action(*menu, 12000)->trigger();
  deliver();
  EXPECT_EQ(forms().currentForm(), HeadlessUIManager::Form::PilothubForm);
  // 118 asks first; No keeps the program running.
  action(*menu, 118)->trigger();
  deliver();
  ASSERT_EQ(prompts_.asked.size(), 1u);
  EXPECT_EQ(prompts_.asked[0].text, translate(u"Tray.Menu.QuitPrompt", u""));
  EXPECT_EQ(prompts_.asked[0].icon, PromptIcon::Warning);
  EXPECT_EQ(app().shutdownLevel(), 0);
  // 117 checks now, as the user asked: a failed check tells so.
  action(*menu, 117)->trigger();
  // The check started by 117 fails and queues its message at the tray. The main loop must run
  // before that happens.
  EXPECT_EQ(runUntil([&] { return !tray().queue().empty(); }), kPredicateHeld);
  EXPECT_EQ(tray().queue().front()->text, translate(u"Tray.UpdateFailedDueToConnectionProblems", u""));

  // A double click opens the main window too.
  forms().closeForm();
  icon().inject(Event::DoubleClicked);
  deliver();
  EXPECT_EQ(forms().currentForm(), HeadlessUIManager::Form::PilothubForm);
}

// The reader programs' items are greyed unless their "exe-path" names them.
TEST_F(TrayTest, ReaderItemsFollowTheirExePaths) {
  // Builds registry import text that sets both programs' "exe-path" values, each given as a raw
  // value literal.
  auto values = [](const std::string &lectino, const std::string &reader) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TAVRO\\TAVRO Lectino]\n\"exe-path\"=" + lectino +
           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TAVRO\\TAVRO Reader]\n\"exe-path\"=" + reader + "\n";
  };
  struct Case {
    std::string lectino, reader;
    std::vector<int> greyed;
    const char *why;
  } cases[] = {
      {"\"/opt/lectino\"", "\"/opt/reader\"", {}, "both installed"},
      {"\"\"", "\"/opt/reader\"", {120}, "an empty path"},
      {"\"/opt/lectino\"", "dword:00000001", {12001}, "a number, not a path"},
      {"\"" + std::string(300, 'p') + "\"", "\"\"", {120, 12001}, "a path of more than 255 characters"},
  };
  for (const Case &c : cases) {
    // Each case imports over the previous values. The menu is built again on each context request,
    // so it reflects the current values.
    importRegistry(values(c.lectino, c.reader));
    icon().inject(Event::ContextRequested);
    deliver();
    ASSERT_NE(tray().menu(), nullptr);
    std::vector<int> greyed;
    commands(*tray().menu(), &greyed);
    EXPECT_EQ(greyed, c.greyed) << c.why;
  }

  // Installed, their items start them.
  importRegistry(values("\"/opt/lectino\"", "\"/opt/reader\""));
  icon().inject(Event::ContextRequested);
  deliver();
  action(*tray().menu(), 120)->trigger();
  action(*tray().menu(), 12001)->trigger();
  deliver();
  // The factory records each start and returns false without starting anything; the order matches
  // the order the items were triggered.
  EXPECT_EQ(ui_->launched, (std::vector<std::string>{"lectino", "reader"}));
}

TEST_F(TrayTest, WhichProfilesHaveAMenu) {
  const std::u16string oska = addProfile(u"Oska");
  const std::u16string acme = addProfile(u"Acme");
  ASSERT_EQ(app().getProfileKind(acme), kProfileKindOther);
  icon(oska).inject(Event::ContextRequested);
  icon(acme).inject(Event::ContextRequested);
  deliver();
  EXPECT_NE(tray(oska).menu(), nullptr) << "kind 2";
  // The Acme profile, of kind 1, has no menu, and no error is shown for it either.
  EXPECT_EQ(tray(acme).menu(), nullptr) << "kind 1 has none";
  EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(TrayTest, ADamagedMenuIsReportedAndNotShown) {
  ModuleHandle saved = resourceInstance();
  struct Case {
    // For each case a resource library is built in memory, with menu 115 missing, damaged, or
    // lacking the submenu at position 2. The menu is then requested with a right button press, and
    // the case expects no menu and one error message that contains its reason.
    std::string menu; // empty: no menu 115
    const char *reason;
  } cases[] = {
      {"", "has no menu 115"},
      {"TVMENU01", "cannot be used: menu: the item count runs past the end"},
      {writeMenuTemplate(MenuTemplate{{{MenuItem::kCommand, 0, 1, u"One", {}}}}),
       "has no submenu at position 2"},
  };
  for (const Case &c : cases) {
    std::vector<ResourceSource> resources;
    if (!c.menu.empty())
      resources.push_back({ResourceId(kMenuResourceType), ResourceId(115u), 1033, c.menu});
    std::string bytes = writeResourceLibrary({}, resources);
    setResourceInstance(ResourceModule::fromBytes(MemoryView::fromString(bytes)));
    prompts_.shown.clear();
    tray().onTrayNotify(TrayManager::kRightButtonDown);
    EXPECT_EQ(tray().menu(), nullptr) << c.reason;
    ASSERT_EQ(prompts_.shown.size(), 1u) << c.reason;
    EXPECT_NE(utf8(prompts_.shown[0].text).find(c.reason), std::string::npos) << utf8(prompts_.shown[0].text);
    EXPECT_EQ(prompts_.shown[0].icon, PromptIcon::Error);
  }
  // The saved resource instance is restored so later tests use the tests' own library.
  setResourceInstance(saved);
}

// The message box beside a message shows the service's text as it stands:
// markup in it is text, not formatting.
TEST_F(TrayTest, MessageBoxesShowPlainText) {
  // Without the scripted prompter, the test expects the message to come up as a modal QMessageBox.
  // The zero timer fires inside that box's own event loop, reads the box and closes it.
  setPrompter(nullptr);
  Qt::TextFormat format = Qt::RichText;
  QString shown;
  QTimer::singleShot(0, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    format = box->textFormat();
    shown = box->text();
    box->done(QMessageBox::Ok);
  });
  prompter().showMessage(u"T", u"<b>bold</b> & <a href='x'>link</a>", PromptIcon::Information);
  setPrompter(&prompts_);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shown.toStdString(), "<b>bold</b> & <a href='x'>link</a>");
}

TEST_F(TrayTest, UnknownEventsAreNotHandled) {
  std::intptr_t result = 7;
  // Tray notifications that are not handled leave the result untouched and report false.
  EXPECT_FALSE(tray().processWindowMessage(TrayManager::kTrayMessage, 100, 512, result, 1)) << "a mouse move";
  EXPECT_FALSE(tray().processWindowMessage(TrayManager::kTrayMessage, 100, 516, result, 2)) << "another map";
  // A command id the tray does not know is still reported handled, and the result is set to 0.
  EXPECT_TRUE(tray().processWindowMessage(kWmCommand, 4242, 0, result, 1));
  EXPECT_EQ(result, 0);
}

TEST(ClampXToMonitor, PointsOffEveryMonitorMoveIntoTheNearestWorkArea) {
  // The first work area spans x 40 to 999 and the second x 1000 to 1799, the right edge being left
  // plus width minus one. A point off every monitor is moved into the nearest work area. A point
  // on a monitor stays as it is, even in its panel, such as (10,10).
  const std::vector<platform::ScreenArea> screens = {
      {QRect(0, 0, 1000, 800), QRect(40, 0, 960, 770), true},
      {QRect(1000, 0, 800, 600), QRect(1000, 0, 800, 570), false},
  };
  struct Case {
    int x, y, clamped;
    const char *why;
  } cases[] = {
      {10, 10, 10, "on a monitor (in its panel): unchanged"},
      {-50, 300, 40, "left of the first: its work area's left edge"},
      {1900, 100, 1799, "right of the second: its work area's right edge"},
      {1500, 700, 1500, "below the second, inside its work area's columns"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(clampXToMonitor(c.x, c.y, screens), c.clamped) << c.why;
  EXPECT_EQ(clampXToMonitor(-5, -5, {}), -5) << "no monitor: unchanged";
}

// The real tray writes the headless tray's trace lines.
TEST_F(TrayTest, TraceLinesAreTheHeadlessOnes) {
  // The same calls are played on the real tray and the headless one. Each manager lives in its own
  // block, so it is destroyed before the trace variable is pointed at the next file.
  auto play = [](ITrayManager &t) {
    t.setIconWanted(true);
    t.queueBalloon(balloon(u"T", u"x \"y\""));
    t.dismissPopup();
    t.setIconWanted(false);
  };
  const std::string realTrace = registry_.file("real"), headlessTrace = registry_.file("headless");
  ::setenv("TAVRO_UI_TRACE", realTrace.c_str(), 1);
  {
    TrayManager real(u"k", std::make_unique<testsupport::TrayDouble>());
    play(real);
    real.finishBalloon(true);
  }
  ::setenv("TAVRO_UI_TRACE", headlessTrace.c_str(), 1);
  {
    HeadlessTrayManager headless(u"k");
    play(headless);
    headless.finishBalloon(true);
  }
  ::unsetenv("TAVRO_UI_TRACE");
  const std::string lines = testsupport::read_file(realTrace);
  // The queued line writes the kind, the title and the quoted text with its quotes escaped, then
  // the quoted empty strings.
  EXPECT_NE(lines.find("tray k queueBalloon 2 T \"x \\\"y\\\"\" \"\"\n"), std::string::npos) << lines;
  EXPECT_EQ(lines, testsupport::read_file(headlessTrace));
}

} // namespace
} // namespace traytest

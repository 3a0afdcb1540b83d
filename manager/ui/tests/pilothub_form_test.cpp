// The main window's frame: the window and its page, what it loads for the
// page's URLs, hit testing of the margin and the caption, the buttons and
// links of the page, the prompt boxes and the opening update check.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "tavro/testsupport/link_recorder.h"
#include "tavro/testsupport/wait.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

using htmlayout::BehaviorEvent;

// Each test starts the application in SetUp but opens the window itself through openForm, so a
// test can change the environment first, as the high-contrast test does before its window builds
// its page.
class MainWindow : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    start();
  }
  // A marker on the voice status line's picture: a rebuilt line has none.
  void markVoices() { byId("voiceStatus").child(0).setAttribute(u"marked", u"1"); }
  // True only while the element markVoices marked is still the status line's first child;
  // rebuilding the voices panel replaces that element, so a missing marker means a rebuild
  // happened since the mark.
  bool voicesMarked() { return byId("voiceStatus").child(0).attribute(u"marked").has_value(); }
  // Markup of the test's own, added to the page's sibling bar (a clickable
  // part of the window).
  void addToPage(const std::string &markup) {
    // Appending after the last child leaves the bar's existing children where they are, so the
    // index used further down to find the anonymous button depends only on what the bar held
    // before plus this markup.
    ASSERT_TRUE(byId("siblings").setHtml(markup, htmlayout::SET_HTML_APPEND_AFTER_LAST));
  }
};

TEST_F(MainWindow, IsAFramelessTranslucentWindowCentredInTheWorkArea) {
  PilothubForm &window = openForm();
  EXPECT_EQ(window.size(), QSize(712, 485));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(window.windowTitle(), QString("TAVRO Pilothub"));
  EXPECT_FALSE(window.windowIcon().isNull()) << "the library's TavroIcon";
  QRect area = window.screen()->availableGeometry();
  // QRect::center halves with integer division, so with the odd height 485 the two centres can
  // differ by a pixel; the tolerance of one absorbs that rounding on each axis.
  EXPECT_LE(std::abs(window.geometry().center().x() - area.center().x()), 1);
  EXPECT_LE(std::abs(window.geometry().center().y() - area.center().y()), 1);
  EXPECT_EQ(window.page().mediaType(), u"screen");
  EXPECT_TRUE(byId("voicesPanelButton")) << "the library's page is loaded";
}

TEST_F(MainWindow, HighContrastPicksTheContrastStyleSheets) {
  ::setenv("TAVRO_HIGH_CONTRAST", "1", 1);
  PilothubForm &window = openForm();
  EXPECT_EQ(window.page().mediaType(), u"contrast-screen");
}

// What the page gets for the URLs it names, seen through a page of the
// test's own: an include shows loaded text, a picture takes its size.
TEST_F(MainWindow, LoadsResAndTrUrlsFromTheResourceLibrary) {
  PilothubForm &window = openForm();
  struct Case {
    const char *url;
    const char *text; // what an include of the URL shows (null: no include)
    int pictureWidth; // the width of a picture of the URL (-1: no picture)
    const char *why;
  } cases[] = {
      {"tr:Common.TavroPilothub", "TAVRO Pilothub", -1, "a phrase"},
      {"TR:PilothubForm.Tab.Voices", "Voices", -1, "the prefix in any case"},
      {"tr:", "", -1, "the empty phrase: its translation, none"},
      {"res:PilothubForm", "<!DOCTYPE html>", -1, "no type: the page"},
      {"res:OkSign.IMAGE", nullptr, 24, "a picture"},
      {"res:Missing.IMAGE", nullptr, 1, "a missing resource: the transparent picture"},
      {"res:Logo.", "", 0, "an empty type is not ours: discarded"},
      {"res:.IMAGE", "", 0, "an empty name is not ours"},
      {"file:///etc/hostname", "", 0, "no file fall-back"},
      {"https://127.0.0.1/", "", 0, "no web fall-back"},
  };
  // Each case loads a fresh probe page hosted by the window, so the window's own URL loading
  // answers the include and the image while the window's page stays untouched.
  for (const Case &c : cases) {
    htmlayout::Page probe;
    probe.setHost(&window);
    probe.loadHtml(std::string("<include id=\"text\" src=\"") + c.url +
                   "\"></include><img id=\"picture\" src=\"" + c.url + "\" />");
    if (c.text != nullptr) {
      EXPECT_TRUE(u8(probe.findById(u"text").innerText()).starts_with(c.text)) << c.why;
    }
    // The widths tell the outcomes apart: 24 is the real picture, 1 the transparent picture that
    // replaces a missing resource, and 0 an image whose URL was discarded and loaded nothing.
    if (c.pictureWidth >= 0) {
      // The content box of the img element, so borders and padding do not enter the width.
      htmlayout::Rect box = probe.findById(u"picture").location(htmlayout::CONTENT_BOX);
      EXPECT_EQ(box.right - box.left, c.pictureWidth) << c.why;
    }
  }
}

// Every identified button but "closeButton" also rebuilds the voices panel.
TEST_F(MainWindow, ButtonClicksAndTheVoicesRebuild) {
  testsupport::LinkRecorder links({"http", "https"}); // the status line's link
  openForm();
  addToPage("<button id=\"unlisted\">x</button><button class=\"anonymous\">y</button>");
  struct Case {
    const char *id;
    int panel; // shown first
  } cases[] = {
      {"unlisted", PilothubForm::kVoicesPanel},
      {"changeUILanguage", PilothubForm::kSettingsPanel},
      {"updatesStatusBar", PilothubForm::kUpdatesPanel},
      {"voiceStatus", PilothubForm::kVoicesPanel},
      {"minimizeButton", PilothubForm::kVoicesPanel},
      {"noForWantTrayIconChange", PilothubForm::kSettingsPanel},
  };
  for (const Case &c : cases) {
    // The minimize case leaves the window minimized, so each round restores it before selecting
    // the panel and clicking.
    form().showNormal();
    form().selectPanel(c.panel);
    // The "no" button is visible only inside the open prompt box, so the box is opened first;
    // without it the isShown assertion below fails for this id.
    if (std::string(c.id) == "noForWantTrayIconChange")
      form().showModalBox(u"wantTrayIconChangePromptBox");
    // Letting the panel switch and the prompt finish their work before marking keeps a rebuild
    // caused by them from being read as one caused by the click.
    settle();
    markVoices();
    ASSERT_TRUE(voicesMarked());
    ASSERT_TRUE(isShown(c.id)) << c.id;
    click(c.id);
    EXPECT_FALSE(voicesMarked()) << c.id << " rebuilds the voices";
  }

  markVoices();
  // The anonymous button has no id for click to find, so it is clicked at the screen centre of its
  // element, taken by index in the bar.
  clickAt(centre(form().page().root().findById(u"siblings").child(3)));
  EXPECT_TRUE(voicesMarked()) << "a button without id does nothing";

  form().showNormal();
  click("minimizeButton");
  EXPECT_TRUE(form().isMinimized());
  form().showNormal();

  // Marked again just before closing: a marker still present afterwards shows that closeButton,
  // unlike the ids above, triggers no rebuild.
  markVoices();
  // Taken before the click, so the closed window's object can still be inspected after closing.
  PilothubForm *window = &form();
  click("closeButton");
  EXPECT_TRUE(window->isWindowDestroyed());
  EXPECT_FALSE(window->isVisible());
  // Its object lives until the release runs.
  EXPECT_TRUE(window->page().findById(u"voiceStatus").child(0).attribute(u"marked").has_value())
      << "the closed window is not rebuilt";
}

// An event recorder behind the form: it sees only what the form leaves
// unhandled.
struct Behind : htmlayout::event_handler {
  // The cmd of each behavior event that reaches this handler, in arrival order.
  std::vector<unsigned> cmds;
  bool onBehaviorEvent(const BehaviorEvent &event) override {
    cmds.push_back(event.cmd);
    // Returning false only observes the event and does not mark it handled.
    return false;
  }
};

TEST_F(MainWindow, OnlyBlankTargetLinksOpenAndOnlyThroughTheLinkOpener) {
  // The file scheme is recorded too, so a file link that did open would show up in the list and
  // fail the comparison.
  testsupport::LinkRecorder links({"http", "https", "file"});
  openForm();
  Behind behind;
  form().page().attachEventHandler(&behind);
  addToPage("<a id=\"self\" href=\"https://self.example/\" target=\"_self\">s</a> "
            "<a id=\"none\" href=\"https://none.example/\">n</a> "
            "<a id=\"file\" href=\"file:///etc/passwd\" target=\"_blank\">f</a> "
            "<a id=\"web\" href=\"https://web.example/page?a=1\" target=\"_blank\">w</a> "
            "<a id=\"phrase\" href=\"TR:Links.Tavro.Voices\" target=\"_blank\">p</a>");
  // Of these, only "web" and "phrase" have target _blank with a web or tr: URL; "self", "none" and
  // "file" must open nothing.
  for (const char *id : {"self", "none", "file", "web", "phrase"})
    click(id);
  // The first child of the page's own link container, clicked at its centre, supplies the third
  // expected link.
  clickAt(centre(byId("tavroComLinkContainer").child(0)));
  // The opens may arrive after the clicks return, so the test waits until three links are recorded
  // before reading the list.
  ASSERT_TRUE(testsupport::eventually([&] { return links.links().size() >= 3; }));
  std::vector<std::string> opened = links.links();
  // Sorted because the order in which the opens arrive is not part of what is tested.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://web.example/page?a=1", "https://www.tavro.example/",
                                              "https://www.tavro.example/voices/"}))
      << "tr: links are translated; other targets and other schemes open nothing";
  for (unsigned cmd : behind.cmds)
    EXPECT_NE(cmd & ~htmlayout::SINKING, htmlayout::HYPERLINK_CLICK)
        << "every link click is handled by the form";
  // Detached before behind goes out of scope, so the page keeps no pointer to a destroyed handler.
  form().page().detachEventHandler(&behind);
}

TEST_F(MainWindow, PromptBoxes) {
  openForm();
  form().selectPanel(PilothubForm::kSettingsPanel);
  settle();
  EXPECT_FALSE(isShown("wantTrayIconChangePromptBox")) << "hidden until asked for";

  form().showModalBox(u"WANTTRAYICONCHANGEPROMPTBOX");
  EXPECT_TRUE(isShown("modalOverlay"));
  EXPECT_TRUE(isShown("wantTrayIconChangePromptBox")) << "ids compare ignoring case";
  EXPECT_FALSE(isShown("wantAutoUpdateChangePromptBox"));
  // openModalBox reports the element's own spelling of the id, not the upper-case one passed in.
  EXPECT_EQ(form().openModalBox(), u"wantTrayIconChangePromptBox");

  // Only the box takes clicks; the rest of the window drags it.
  QPoint inBox = centre(byId("wantTrayIconChangePromptBox"));
  QPoint tab = centre(byId("updatesPanelButton"));
  // hitTest takes screen coordinates, hence mapToGlobal; inside the box the client gets the mouse,
  // while the tab behind the overlay reports caption and so drags the window.
  EXPECT_EQ(form().hitTest(form().mapToGlobal(inBox)), PilothubForm::kHitClient);
  EXPECT_EQ(form().hitTest(form().mapToGlobal(tab)), PilothubForm::kHitCaption);
  clickAt(tab);
  settle();
  EXPECT_FALSE(isChecked("updatesPanelButton")) << "the tab behind the box takes no click";

  click("noForWantTrayIconChange");
  EXPECT_EQ(form().openModalBox(), u"");
  EXPECT_FALSE(isShown("modalOverlay"));
  EXPECT_FALSE(isShown("wantTrayIconChangePromptBox")) << "the hidden overlay hides its box";
  // With the overlay gone the same tab point is client again, so the caption hit above came from
  // the open box.
  EXPECT_EQ(form().hitTest(form().mapToGlobal(tab)), PilothubForm::kHitClient);
}

TEST_F(MainWindow, HitTestingOfTheMarginAndTheCaption) {
  PilothubForm &window = openForm();
  htmlayout::Rect link = byId("tavroComLinkContainer").location(htmlayout::CONTENT_BOX);
  // The rows below take (21,109) as the interactive area's first point; a link at or below that
  // row would be client for that reason alone, and the link row would test nothing new.
  ASSERT_LT(link.bottom, 109) << "the link lies in the caption band";
  // Rows run in order and the click-through state carries from one to the next: after the margin
  // rows, "back in the panel" shows a panel hit ends it, and the point just outside the window
  // shows a hit there ends it too, though it is nowhere.
  struct Case {
    QPoint at; // window coordinates
    int hit;
    bool clickThrough;
    const char *why;
  } cases[] = {
      {{300, 200}, PilothubForm::kHitClient, false, "the panel"},
      {{300, 50}, PilothubForm::kHitCaption, false, "the top band drags"},
      {{300, 440}, PilothubForm::kHitCaption, false, "the bottom band drags"},
      {{(link.left + link.right) / 2, (link.top + link.bottom) / 2},
       PilothubForm::kHitClient,
       false,
       "the link container in the band"},
      {{21, 109}, PilothubForm::kHitClient, false, "the interactive area's first point"},
      {{691, 427}, PilothubForm::kHitClient, false, "and its last"},
      {{692, 200}, PilothubForm::kHitCaption, false, "right of it, still the panel"},
      {{20, 19}, PilothubForm::kHitCaption, false, "the panel's first point"},
      {{5, 5}, PilothubForm::kHitNowhere, true, "the margin lets clicks through"},
      {{19, 200}, PilothubForm::kHitNowhere, true, "the margin left of the panel"},
      {{693, 200}, PilothubForm::kHitNowhere, true, "the margin right of the panel"},
      {{300, 466}, PilothubForm::kHitNowhere, true, "the margin below the panel"},
      {{300, 200}, PilothubForm::kHitClient, false, "back in the panel"},
      {{711, 484}, PilothubForm::kHitNowhere, true, "the window's last point"},
      {{712, 200}, PilothubForm::kHitNowhere, false, "outside the window: taking the mouse again"},
      {{-1, 200}, PilothubForm::kHitNowhere, false, "outside on the left"},
  };
  // From the rows: the panel spans x 20 to 692 from y 19, the interactive area x 21 to 691 and y
  // 109 to 427; other points of the 712 by 485 window, such as (5,5) or (300,466), are margin.
  for (const Case &c : cases) {
    EXPECT_EQ(window.hitTest(window.mapToGlobal(c.at)), c.hit) << c.why;
    // Click-through and the cursor watch go together: every margin row expects both on, and every
    // other row expects both off.
    EXPECT_EQ(window.isClickThrough(), c.clickThrough) << c.why;
    EXPECT_EQ(window.isCursorWatchRunning(), c.clickThrough) << c.why;
  }
}

// In the margin the window takes no mouse messages; the cursor watch finds
// the cursor back over the panel.
TEST_F(MainWindow, TheCursorWatchEndsTheClickThrough) {
  PilothubForm &window = openForm();
  QCursor::setPos(window.mapToGlobal(QPoint(5, 200)));
  // Called directly with the cursor position, as the system would on a mouse move, to put the
  // window into its margin state.
  window.hitTest(QCursor::pos());
  ASSERT_TRUE(window.isClickThrough());
  // With WindowTransparentForInput the window gets no mouse events, so it cannot see the cursor
  // come back by itself; only the cursor watch can end the state.
  ASSERT_TRUE(window.windowHandle()->flags() & Qt::WindowTransparentForInput);
  QCursor::setPos(window.mapToGlobal(QPoint(300, 200)));
  // runUntil turns the main loop so the watch gets to run; kPredicateHeld means the predicate came
  // true before the limit.
  ASSERT_EQ(runUntil([&] { return !window.isClickThrough(); }), kPredicateHeld);
  EXPECT_FALSE(window.isCursorWatchRunning());

  window.hitTest(window.mapToGlobal(QPoint(5, 200)));
  // x 800 lies past the window's width of 712, so this checks that the watch also ends the state
  // when the cursor leaves the window instead of returning to the panel.
  QCursor::setPos(window.mapToGlobal(QPoint(800, 200)));
  ASSERT_EQ(runUntil([&] { return !window.isClickThrough(); }), kPredicateHeld)
      << "the cursor left the window";
  EXPECT_FALSE(window.isCursorWatchRunning());
}

TEST_F(MainWindow, OpeningChecksForUpdatesUnlessUpdatesAreOffered) {
  // Counts GET requests for /update in the fault server's log; each comparison adds 0 or 1.
  auto checks = [&] {
    int n = 0;
    for (const testsupport::FaultRequest &r : server.log())
      n += r.method == "GET" && r.path == "/update";
    return n;
  };
  openForm();
  EXPECT_EQ(checks(), 1) << "no updates known: the window checks";
  // The window is destroyed and the loop settled, so the next openPilothubForm makes a new window
  // and runs its opening step again.
  form().destroyWindow();
  settle();

  server.serve("/pkg", "package");
  // Serving an update with a package URL makes the next check find one, so updates are known
  // before the window opens.
  server.serve("/update", updateReply({{"VOICE_EWA", "1.6.3", server.url("/pkg")}}));
  communicator().checkForUpdates(ServerCommunicator::kInvasive);
  // Waits for the invasive check to finish, so its request is the second one counted and the state
  // is kChecked before the window opens.
  ASSERT_EQ(runUntil([&] { return communicator().getCheckState() == ServerCommunicator::kChecked; }),
            kPredicateHeld);
  ASSERT_EQ(checks(), 2);
  ui().openPilothubForm(u"");
  settle();
  EXPECT_EQ(communicator().getCheckState(), ServerCommunicator::kChecked) << "result 5: no check";
  // Still two requests: opening with updates already offered sends no check of its own.
  EXPECT_EQ(checks(), 2);
}

} // namespace
} // namespace uitest

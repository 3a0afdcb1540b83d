// Behaviours and behaviour events: clicks, check boxes, links, tabs,
// selects, keys, the dispatch order, "handled", disabled targets and posted
// events.
#include "page_fixture.h"

#include <QCoreApplication>

namespace htmlayout::testing {
namespace {

// Shared page: a button with a nested label, a disabled button, a button inside a disabled div,
// two check boxes of different tags, a link, a plain paragraph, two tabs naming their panels, and
// a select whose first option is an empty caption.
const char *const kPage = R"(<html><head><style>
body { margin: 0; }
button, a, option { display: block; margin: 2px; }
.panel { display: none; }
.panel:checked { display: block; }
</style></head><body>
<button id="ok"><span id="label">OK</span></button>
<button id="off" disabled>Off</button>
<div id="area" disabled><button id="inner">Inner</button></div>
<button id="check" type="checkbox" checked>Check</button>
<input id="check2" type="checkbox">
<a id="link" href="tr:Links.Home" target="_blank">Link</a>
<p id="plain">plain text</p>
<div id="tabs"><button id="tab1" panel="panel1">One</button><button id="tab2" panel="panel2">Two</button></div>
<div id="panel1" class="panel">Panel one</div><div id="panel2" class="panel">Panel two</div>
<select id="chooser"><option class="caption"></option><option id="en" value="en-US">English</option><option id="de" value="de-DE">Deutsch</option></select>
</body></html>)";

class EventsTest : public PageTest {
protected:
  // Each test starts from a freshly loaded kPage.
  EventsTest() { page.loadHtml(kPage); }
};

// Each case pairs the clicked id with the expected commands; an empty target goes with an empty
// list, meaning no event at all.
struct ClickCase {
  const char *clicked;
  std::vector<unsigned> cmds; // as the handler saw them, in order
  const char *target;         // the events' target
};

// gtest prints a case by its clicked id.
void PrintTo(const ClickCase &c, std::ostream *os) { *os << c.clicked; }

class Clicks : public EventsTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(Clicks, SendSinkingThenBubblingEventsToTheHandler) {
  const ClickCase &c = GetParam();
  // When no events are expected, the loop below checks nothing.
  click(byId(c.clicked));
  EXPECT_EQ(recorder.cmds(), c.cmds);
  for (const Recorded &r : recorder.events) {
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.source, c.target);
    EXPECT_EQ(r.reason, BY_MOUSE_CLICK);
  }
}

// Every behaviour is sent twice: first with SINKING or-ed into the command, then plain for
// bubbling.
INSTANTIATE_TEST_SUITE_P(
    Cases, Clicks,
    ::testing::Values(ClickCase{"ok", {SINKING | BUTTON_CLICK, BUTTON_CLICK}, "ok"},
                      // A click inside a button is the button's.
                      ClickCase{"label", {SINKING | BUTTON_CLICK, BUTTON_CLICK}, "ok"},
                      ClickCase{"check", {SINKING | BUTTON_STATE_CHANGED, BUTTON_STATE_CHANGED}, "check"},
                      ClickCase{"check2", {SINKING | BUTTON_STATE_CHANGED, BUTTON_STATE_CHANGED}, "check2"},
                      ClickCase{"link", {SINKING | HYPERLINK_CLICK, HYPERLINK_CLICK}, "link"},
                      ClickCase{"tab2", {SINKING | ACTIVATE_CHILD, ACTIVATE_CHILD}, "tab2"},
                      // No behaviour, or disabled (itself or inside a disabled element): nothing.
                      ClickCase{"plain", {}, ""}, ClickCase{"off", {}, ""}, ClickCase{"inner", {}, ""}));

TEST_F(EventsTest, ToggleACheckBoxBeforeTellingTheHandler) {
  Element check = byId("check");
  click(check);
  ASSERT_EQ(recorder.events.size(), 2u);
  // The first (sinking) event already sees the box unchecked: it started checked and was toggled
  // before the handler ran.
  EXPECT_EQ(recorder.events[0].targetState & STATE_CHECKED, 0u);
  EXPECT_EQ(check.state(), STATE_FOCUS); // a click also focuses
  click(check);
  // The second click checks it again.
  EXPECT_EQ(recorder.events.back().targetState, STATE_CHECKED | STATE_FOCUS);
}

TEST_F(EventsTest, HandledInTheSinkingPhaseEndsTheDispatch) {
  // Only the sinking link click is handled; the second handler was attached after the recorder.
  recorder.reply = [](const BehaviorEvent &event) { return event.cmd == (SINKING | HYPERLINK_CLICK); };
  Recorder second;
  page.attachEventHandler(&second);
  click(byId("link"));
  EXPECT_EQ(recorder.cmds(), std::vector<unsigned>{SINKING | HYPERLINK_CLICK});
  EXPECT_TRUE(second.events.empty());
  // Not handled: every handler sees both phases, in the order attached.
  click(byId("ok"));
  EXPECT_EQ(second.cmds(), (std::vector<unsigned>{SINKING | BUTTON_CLICK, BUTTON_CLICK}));
  page.detachEventHandler(&second);
}

TEST_F(EventsTest, ARequiresThePressAndTheReleaseOnOneElement) {
  // A press on one element and a release on another, in both orders, make no click.
  page.mousePress(centre(byId("ok")));
  page.mouseRelease(centre(byId("plain")));
  page.mousePress(centre(byId("plain")));
  page.mouseRelease(centre(byId("ok")));
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(EventsTest, ATabShowsItsPanelAndHidesTheOthers) {
  click(byId("tab2"));
  // The tab's panel attribute names the panel to show; the other panel is hidden.
  EXPECT_EQ(byId("tab2").state(), STATE_CHECKED | STATE_FOCUS);
  EXPECT_NE(byId("panel2").location(BORDER_BOX), Rect{});
  EXPECT_EQ(byId("panel1").location(BORDER_BOX), Rect{});
  // A posted ACTIVATE_CHILD does the same once it runs.
  page.postEvent(byId("tab1"), ACTIVATE_CHILD, byId("tab1"), 0);
  // Posting only queues the event; nothing changes until runPostedEvents.
  EXPECT_EQ(byId("tab1").state(), 0u);
  page.runPostedEvents();
  EXPECT_EQ(byId("tab1").state(), STATE_CHECKED);
  // tab2 loses CHECKED but keeps the focus its click gave it.
  EXPECT_EQ(byId("tab2").state(), STATE_FOCUS);
  EXPECT_NE(byId("panel1").location(BORDER_BOX), Rect{});
  EXPECT_EQ(byId("panel2").location(BORDER_BOX), Rect{});
}

TEST_F(EventsTest, EventsPostedDuringADispatchRunAfterIt) {
  recorder.reply = [&](const BehaviorEvent &event) {
    if (event.cmd == BUTTON_CLICK)
      page.postEvent(byId("tab1"), ACTIVATE_CHILD, event.target, 7);
    return false;
  };
  click(byId("ok"));
  // The posted event runs within the same click(), once the click's own dispatch has ended.
  ASSERT_EQ(recorder.cmds(), (std::vector<unsigned>{SINKING | BUTTON_CLICK, BUTTON_CLICK,
                                                    SINKING | ACTIVATE_CHILD, ACTIVATE_CHILD}));
  EXPECT_EQ(recorder.events[2].target, "tab1");
  EXPECT_EQ(recorder.events[2].source, "ok");
  EXPECT_EQ(recorder.events[2].reason, 7u);
  EXPECT_EQ(recorder.events[2].targetState, STATE_CHECKED); // the tab was made current first
}

TEST_F(EventsTest, EventsPostedOutsideADispatchRunFromTheEventLoop) {
  page.postEvent(byId("ok"), BUTTON_CLICK, byId("ok"), 0);
  // Posted outside a dispatch, the event needs Qt's event loop; up to 100 rounds are run until
  // something arrives.
  page.postEvent(byId("off"), BUTTON_CLICK, byId("off"), 0); // disabled: dropped
  EXPECT_TRUE(recorder.events.empty());
  for (int i = 0; i < 100 && recorder.events.empty(); ++i)
    QCoreApplication::processEvents();
  // Only ok's events arrive; the disabled target's were dropped.
  EXPECT_EQ(recorder.cmds(), (std::vector<unsigned>{SINKING | BUTTON_CLICK, BUTTON_CLICK}));
}

TEST_F(EventsTest, AHandlerMayDetachItselfOrReplaceThePage) {
  // At the first (sinking) event the handler detaches itself and loads a new page.
  recorder.reply = [&](const BehaviorEvent &) {
    page.detachEventHandler(&recorder);
    page.loadHtml("<p id=after>after</p>");
    return false;
  };
  click(byId("ok"));
  // The dispatch stops there: the bubbling event is never seen.
  EXPECT_EQ(recorder.events.size(), 1u);
  EXPECT_TRUE(byId("after"));
}

TEST_F(EventsTest, ASelectKeepsTheChosenValueOnItsFirstChild) {
  Element chooser = byId("chooser");
  click(byId("de"));
  // The chosen option's value and text are copied onto the caption option.
  EXPECT_EQ(chooser.child(0).attribute(u"value"), u"de-DE");
  EXPECT_EQ(chooser.child(0).innerText(), u"Deutsch");
  EXPECT_EQ(byId("de").state() & STATE_CHECKED, STATE_CHECKED);
  // Checking an option chooses it too.
  byId("en").setState(STATE_CHECKED, 0);
  // Checking en takes the choice from de and sends no events.
  EXPECT_EQ(chooser.child(0).attribute(u"value"), u"en-US");
  EXPECT_EQ(byId("de").state() & STATE_CHECKED, 0u);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(EventsTest, TabMovesTheFocusAndSpaceOrEnterClicks) {
  // An element without an id reads as "".
  auto focusedId = [&] { return u8(page.focusedElement().attribute(u"id").value_or(u"")); };
  // From no focus, the first Tab goes to ok and reports the key as used.
  ASSERT_TRUE(page.keyPress(Qt::Key_Tab, false));
  EXPECT_EQ(focusedId(), "ok");
  EXPECT_EQ(byId("ok").state(), STATE_FOCUS);
  // Disabled buttons are passed over.
  page.keyPress(Qt::Key_Tab, false);
  // off is disabled and inner lies inside a disabled div, so both are skipped.
  EXPECT_EQ(focusedId(), "check");
  page.keyPress(Qt::Key_Space, false);
  // Space toggles check off (it started checked), leaving only the focus.
  EXPECT_EQ(byId("check").state(), STATE_FOCUS);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[1].cmd, BUTTON_STATE_CHANGED);
  EXPECT_EQ(recorder.events[1].reason, BY_KEY_CLICK);
  page.keyPress(Qt::Key_Tab, true);
  EXPECT_EQ(focusedId(), "ok");
  page.keyPress(Qt::Key_Return, false);
  EXPECT_EQ(recorder.events.back().cmd, BUTTON_CLICK);
  EXPECT_EQ(recorder.events.back().target, "ok");
  // From the first, back goes round to the last.
  page.keyPress(Qt::Key_Tab, true);
  // Shift-Tab from ok wraps to the last focusable element, the option de.
  EXPECT_EQ(focusedId(), "de");
  // A key with no use returns false, so the window passes it on.
  EXPECT_FALSE(page.keyPress(Qt::Key_A, false));
}

TEST_F(EventsTest, FindsTheElementUnderAPoint) {
  // The innermost element under the point is returned: the span, not its button.
  EXPECT_EQ(page.elementAt(centre(byId("label"))), byId("label"));
  EXPECT_EQ(page.elementAt(centre(byId("plain"))), byId("plain"));
  // A hidden panel takes no points.
  Element under = page.elementAt(QPoint(5, 5000));
  EXPECT_NE(under, byId("panel1"));
}

} // namespace
} // namespace htmlayout::testing

// The notification popup, stepped timer tick by timer tick: its fading, its
// 20 seconds, how a click or the close button ends it, its layout and
// pictures, and one notice per message when profiles share it.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "tavro/app/resource_bitmap.h"
#include "tavro/common/resource_manager.h"
#include "tavro/gui/screens.h"
#include "tavro/ui/hyperlink.h"
#include "tray_fixture.h"

namespace traytest {
namespace {

// Notices that arrive at a target window.
class NoticeLog final : public IMessageMap {
public:
  // Registering as the owner of its target window routes that window's messages to
  // processWindowMessage; the destructor clears the owner so the window never calls back into a
  // destroyed log.
  NoticeLog() { window.setOwner(this, 1); }
  ~NoticeLog() { window.setOwner(nullptr, 0); }
  bool processWindowMessage(std::uint32_t message, std::uintptr_t, std::intptr_t lParam, std::intptr_t &,
                            std::uint32_t) override {
    // Only the popup's notify message is recorded, by its lParam code, while every message is
    // reported as handled.
    if (message == PopupWnd::kNotifyMessage)
      codes.push_back(lParam);
    return true;
  }
  // The target the popup's notices go to; each test hands it over through show.
  TrayTargetWindow window;
  std::vector<std::intptr_t> codes;
};

class PopupTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    start();
  }
  // The popup is one shared instance; the tests drive it by stepping its timers a tick at a time
  // instead of waiting real time.
  static PopupWnd &popup() { return *PopupWnd::instance(); }
  static void show(NoticeLog &log, const std::u16string &title = u"Title",
                   const std::u16string &text = u"Text", std::int32_t iconKind = 2,
                   const std::u16string &linkName = u"", const std::u16string &link = u"") {
    // showPopup takes the link name and the link before the icon kind, an order unlike this
    // helper's parameters.
    PopupWnd::showPopup(title, text, linkName, link, iconKind, &log.window);
  }
  // Fades in fully: the alphas applied on the way.
  static std::vector<int> fadeIn() {
    std::vector<int> applied;
    // Each entry is the alpha before a tick, so the first is the starting alpha; the loop ends
    // once the fade timer has stopped itself.
    while (popup().isTimerRunning(PopupWnd::kFadeInTimer)) {
      applied.push_back(popup().alpha());
      popup().stepTimer(PopupWnd::kFadeInTimer);
    }
    return applied;
  }
  // Ticks of the hide countdown to its end.
  static int hideTicks() {
    int ticks = 0;
    // Counts the ticks for which stepTimer reports the countdown still going; the loop ends on the
    // first false.
    while (popup().stepTimer(PopupWnd::kHideTimer))
      ++ticks;
    return ticks;
  }
  // The message on screen runs its whole course without a click.
  static void runCourse() {
    fadeIn();
    popup().stepTimer(PopupWnd::kDisplayTimer);
    hideTicks();
    // The log sees the notice only after deliver, so each course ends with it.
    deliver();
  }
  // Paints the window once, as the desktop would (sets the close button).
  static void paint() { popup().window()->grab(); }
};

TEST_F(PopupTest, FadesInStaysTwentySecondsAndEndsUnclicked) {
  // With see-through windows the window's opacity follows the fading alpha; the test without them
  // expects 1.0 instead.
  overrideLayeredAlphaSupport(true);
  NoticeLog log;
  show(log);
  QWidget *window = popup().window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isActiveWindow()) << "shown without taking the focus";
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  // The alpha climbs by 25 a tick from 0, and the tick taken at 225 ends the fade without going on
  // to 250.
  EXPECT_EQ(fadeIn(), (std::vector<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225}));
  EXPECT_EQ(popup().alpha(), 225) << "it stays at 225";
  // 225 out of the full 255 is the opacity set on the window.
  EXPECT_DOUBLE_EQ(window->windowOpacity(), 225.0 / 255);
  EXPECT_TRUE(popup().isTimerRunning(PopupWnd::kDisplayTimer));
  EXPECT_TRUE(log.codes.empty());

  ASSERT_TRUE(popup().stepTimer(PopupWnd::kDisplayTimer)) << "20 seconds are one tick";
  EXPECT_FALSE(popup().isTimerRunning(PopupWnd::kDisplayTimer));
  EXPECT_FALSE(window->isVisible()) << "hidden at once; the countdown only times the notice";
  EXPECT_EQ(hideTicks(), 11) << "from 255 by 25 down to 25 or less";
  deliver();
  // Nobody clicked, so the single notice is kTimedOut, and it comes only after the countdown.
  EXPECT_EQ(log.codes, std::vector<std::intptr_t>{PopupWnd::kTimedOut});
  EXPECT_TRUE(popup().messageStack().empty());
  EXPECT_FALSE(popup().stepTimer(PopupWnd::kHideTimer)) << "every timer stopped";
}

TEST_F(PopupTest, HowAClickEndsIt) {
  struct Case {
    const char *what;
    std::function<void(PopupWnd &)> act;
    bool noticeAtOnce;    // 1029 before the countdown
    std::intptr_t notice; // the one notice
  } cases[] = {
      {"close button", [](PopupWnd &p) { p.onLButtonDown(p.closeButtonRect().center()); }, false,
       PopupWnd::kTimedOut},
      {"close button's far corner",
       [](PopupWnd &p) {
         QRect r = p.closeButtonRect();
         // r.x() + r.width() is one past QRect::right(), which is x + width - 1, so this point
         // lies just outside the rectangle as QRect reports it, yet it still ends the popup like
         // the button's centre.
         p.onLButtonDown(QPoint(r.x() + r.width(), r.y() + r.height()));
       },
       false, PopupWnd::kTimedOut},
      {"body", [](PopupWnd &p) { p.onLButtonDown(QPoint(20, 60)); }, true, PopupWnd::kClicked},
      {"link", [](PopupWnd &p) { p.linkControl()->click(); }, true, PopupWnd::kClicked},
      {"right click", [](PopupWnd &p) { p.onRButtonDown(); }, false, PopupWnd::kTimedOut},
  };
  for (const Case &c : cases) {
    NoticeLog log;
    // A link is given in every case so that the link control exists for the "link" case.
    show(log, u"Title", u"Text", 2, u"Open", u"https://example.com/");
    fadeIn();
    // Painting sets the close button's rectangle; without it the close-button cases would aim at
    // an empty one.
    paint();
    ASSERT_FALSE(popup().closeButtonRect().isEmpty());
    c.act(popup());
    deliver();
    // Body and link clicks notify kClicked at once; the other ways notify nothing until the
    // countdown ends.
    EXPECT_EQ(log.codes.size(), c.noticeAtOnce ? 1u : 0u) << c.what;
    EXPECT_FALSE(popup().window()->isVisible()) << c.what;
    // Every way of ending it hides the window and still runs the full 11-tick countdown.
    EXPECT_EQ(hideTicks(), 11) << c.what;
    deliver();
    // After the countdown the log holds exactly one code, so a click that notified early adds
    // nothing at the end.
    EXPECT_EQ(log.codes, std::vector<std::intptr_t>{c.notice}) << c.what << ": exactly one notice";
  }
}

TEST_F(PopupTest, LayoutAndPictures) {
  IResourceManager *resources = app().getResourceManager(u"");
  ASSERT_NE(resources, nullptr);
  // Loads a picture from the resource library's module, the source the popup's icons are compared
  // against.
  auto picture = [&](const char16_t *name) {
    ResourceBitmap b;
    EXPECT_TRUE(b.load(name, u"IMAGE", resources->getLibraryModule().get())) << utf8(name);
    return b.image;
  };
  const QImage info = picture(u"INFO_TIP");
  const QImage error = picture(u"ERROR_TIP");
  const QRect work = platform::primary_work_area(platform::screen_areas());
  ASSERT_FALSE(work.isEmpty());
  struct Case {
    std::int32_t iconKind;
    const QImage &icon;
  } kinds[] = {{0, info}, {1, info}, {2, info}, {3, error}, {4, error}, {9, info}};
  for (const Case &c : kinds) {
    NoticeLog log;
    show(log, u"T", u"x", c.iconKind);
    EXPECT_EQ(popup().iconImage(), c.icon) << "kind " << c.iconKind;
    QWidget *w = popup().window();
    EXPECT_EQ(w->height(), 100) << "short texts: never less than 100 pixels";
    // The right edge sits 13 pixels left of the primary work area's right edge: with a work area
    // ending at x 1920, the window ends at 1907; its bottom meets the work area's bottom.
    EXPECT_EQ(w->x() + w->width(), work.x() + work.width() - 13) << "bottom right of the primary work area";
    EXPECT_EQ(w->y() + w->height(), work.y() + work.height());
  }

  NoticeLog log;
  // 400 wide letters with no spaces force the title onto several lines.
  const std::u16string longTitle(400, u'W');
  show(log, longTitle, u"Some text that follows the title", 2, u"Link name", u"");
  QLabel *title = popup().titleControl();
  EXPECT_EQ(title->x(), 52);
  EXPECT_EQ(title->y(), 16);
  EXPECT_LE(title->width(), 248) << "long titles wrap within 248 pixels";
  EXPECT_GT(title->height(), QFontMetrics(title->font()).height()) << "on several lines";
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  // The text starts 12 pixels below the title's bottom, and the window ends 8 pixels below the
  // text's bottom.
  EXPECT_EQ(popup().textControl()->y(), title->y() + title->height() + 12);
  EXPECT_EQ(popup().linkControl(), nullptr) << "a link name without a link shows no link";
  QWidget *w = popup().window();
  EXPECT_EQ(w->height(), popup().textControl()->y() + popup().textControl()->height() + 8);
  // The width is the farther right edge of title and text plus 29.
  EXPECT_EQ(w->width(), std::max(title->x() + title->width(),
                                 popup().textControl()->x() + popup().textControl()->width()) +
                            29);
  EXPECT_FALSE(w->mask().isEmpty()) << "a rounded region";
  EXPECT_FALSE(w->mask().contains(QPoint(0, 0))) << "the corner is cut";

  // The link sits right-aligned below the text.
  show(log, u"Title", u"Text", 2, u"Open it", u"https://example.com/");
  CHyperLink *link = popup().linkControl();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->id(), PopupWnd::kLinkId);
  EXPECT_EQ(link->target(), u"https://example.com/");
  EXPECT_EQ(link->text(), QStringLiteral("Open it"));
  // The link sits 12 pixels below the text, and its right edge meets the farther right edge of
  // title and text.
  EXPECT_EQ(link->y(), popup().textControl()->y() + popup().textControl()->height() + 12);
  EXPECT_EQ(link->x() + link->width(), std::max(popup().titleControl()->x() + popup().titleControl()->width(),
                                                popup().textControl()->x() + popup().textControl()->width()));
}

TEST_F(PopupTest, WithoutSeeThroughWindowsItStaysOpaqueAndTimesAsUsual) {
  // Without see-through windows the fade still takes ten ticks and the countdown eleven; only the
  // opacity stays at 1.0.
  overrideLayeredAlphaSupport(false);
  NoticeLog log;
  show(log);
  EXPECT_EQ(fadeIn().size(), 10u);
  EXPECT_DOUBLE_EQ(popup().window()->windowOpacity(), 1.0);
  popup().stepTimer(PopupWnd::kDisplayTimer);
  EXPECT_EQ(hideTicks(), 11);
  deliver();
  EXPECT_EQ(log.codes, std::vector<std::intptr_t>{PopupWnd::kTimedOut});
}

TEST_F(PopupTest, EachMessageGetsOneNoticeAtItsOwnWindow) {
  // A newer message covers one on screen, which shows again after it.
  NoticeLog first, second;
  show(first, u"First");
  fadeIn();
  // Shown while the first is on screen, so it goes on top of the stack and the window starts over
  // for it.
  show(second, u"Second");
  EXPECT_EQ(popup().messageStack().size(), 2u);
  EXPECT_EQ(popup().alpha(), 0) << "the new one fades in from 0";
  EXPECT_EQ(popup().titleControl()->text(), QStringLiteral("Second"));
  // One course ends the second message; the first then shows again and still waits for its own
  // notice.
  runCourse();
  EXPECT_EQ(second.codes, std::vector<std::intptr_t>{PopupWnd::kTimedOut});
  EXPECT_TRUE(first.codes.empty());
  ASSERT_NE(popup().titleControl(), nullptr);
  EXPECT_EQ(popup().titleControl()->text(), QStringLiteral("First")) << "shown again";
  // A body click ends the first with kClicked, while the second's log keeps its single notice.
  popup().onLButtonDown(QPoint(20, 60));
  hideTicks();
  deliver();
  EXPECT_EQ(first.codes, std::vector<std::intptr_t>{PopupWnd::kClicked});
  EXPECT_EQ(second.codes.size(), 1u);

  // A message already going when a newer comes is told at once.
  NoticeLog going, next;
  show(going, u"Going");
  // The right click starts this message's ending; when the next one arrives this one is told at
  // once and leaves the stack.
  popup().onRButtonDown();
  show(next, u"Next");
  deliver();
  EXPECT_EQ(going.codes, std::vector<std::intptr_t>{PopupWnd::kTimedOut});
  EXPECT_EQ(popup().messageStack().size(), 1u);
  runCourse();
  EXPECT_EQ(going.codes.size(), 1u);
  EXPECT_EQ(next.codes, std::vector<std::intptr_t>{PopupWnd::kTimedOut});

  // closePopup: the waiting ones end with 1028 at once, the one on screen
  // after its countdown.
  NoticeLog beneath, onTop;
  show(beneath, u"Beneath");
  show(onTop, u"On top");
  // With two on the stack, the waiting one is told now and the one on screen only after its
  // countdown.
  PopupWnd::closePopup();
  deliver();
  EXPECT_EQ(beneath.codes, std::vector<std::intptr_t>{PopupWnd::kTimedOut});
  EXPECT_TRUE(onTop.codes.empty());
  EXPECT_EQ(hideTicks(), 11);
  deliver();
  EXPECT_EQ(onTop.codes, std::vector<std::intptr_t>{PopupWnd::kTimedOut});
  EXPECT_TRUE(popup().messageStack().empty());
  PopupWnd::closePopup();
  // With the stack empty, closePopup starts no countdown.
  EXPECT_FALSE(popup().isTimerRunning(PopupWnd::kHideTimer)) << "nothing on screen: nothing to close";
}

TEST_F(PopupTest, AGoneNotifyWindowGetsNothing) {
  auto gone = std::make_unique<NoticeLog>();
  NoticeLog stays;
  show(*gone, u"Gone");
  show(stays, u"Stays");
  // The target of the message beneath is destroyed while that message still waits.
  gone.reset();
  // Two courses, one per message on the stack; only the remaining target receives a notice.
  runCourse();
  runCourse();
  EXPECT_EQ(stays.codes, std::vector<std::intptr_t>{PopupWnd::kTimedOut});
  EXPECT_TRUE(popup().messageStack().empty());
}

} // namespace
} // namespace traytest

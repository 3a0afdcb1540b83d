// The notification-area icon where the desktop has none, and the monitor
// lookups that place menus and pop-ups.
#include <gtest/gtest.h>

#include <QImage>
#include <QScreen>

#include "tavro/gui/screens.h"
#include "tavro/gui/tray_icon.h"
#include "tavro/testsupport/qt_application.h"

namespace {

// Two monitors side by side, the second primary, each with a panel.
const std::vector<platform::ScreenArea> kTwoScreens = {
    {QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 740), false},
    {QRect(1024, 0, 1280, 1024), QRect(1024, 30, 1280, 994), true},
};

// Under the offscreen platform, show fails for lack of a notification area, showMessage fails
// because the icon is not visible, hide reports that nothing was shown, and no event is reported.
TEST(TrayIcon, WithoutANotificationAreaNothingShows) {
  testsupport::testApplication();
  // The offscreen desktop has no notification area.
  std::unique_ptr<platform::TrayIcon> icon = platform::make_system_tray_icon();
  std::vector<platform::TrayIcon::Event> events;
  // The handler records every event, so any event reported at all would fail the last check.
  icon->setEventHandler([&](platform::TrayIcon::Event e) { events.push_back(e); });
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  EXPECT_FALSE(icon->show(image, u"tip"));
  EXPECT_FALSE(icon->showMessage(u"Title", u"Text", platform::TrayIcon::MessageIcon::Information))
      << "no icon, no message";
  EXPECT_FALSE(icon->hide()) << "it never showed";
  EXPECT_TRUE(events.empty());
}

TEST(Screens, PointsFindTheirMonitor) {
  struct Case {
    QPoint point;
    int at;      // index of screen_at, -1 none
    int nearest; // index of nearest_screen
    const char *why;
  } cases[] = {
      {{10, 10}, 0, 0, "inside the first"},
      {{1023, 767}, 0, 0, "its last pixel"},
      {{1024, 0}, 1, 1, "the second's first pixel"},
      {{1000, 1000}, -1, 1, "below the first, nearer to the second"},
      {{-300, 100}, -1, 0, "left of everything"},
      {{3000, 10}, -1, 1, "right of everything"},
  };
  // Worked case (1000,1000): the first screen's last row is 767, so screen_at finds none; the
  // squared distance to the first is 233²=54289 and to the second, whose left is 1024, 24²=576, so
  // the second is nearest.
  for (const Case &c : cases) {
    const platform::ScreenArea *at = platform::screen_at(kTwoScreens, c.point);
    // Indexes come from pointer differences against kTwoScreens.data(), since both lookups return
    // pointers into the vector given.
    EXPECT_EQ(at == nullptr ? -1 : at - kTwoScreens.data(), c.at) << c.why;
    EXPECT_EQ(platform::nearest_screen(kTwoScreens, c.point) - kTwoScreens.data(), c.nearest) << c.why;
  }
  // An empty list has no nearest screen.
  EXPECT_EQ(platform::nearest_screen({}, QPoint(0, 0)), nullptr);
  // The second screen is the primary one, so its work area below the 30-pixel panel is returned.
  EXPECT_EQ(platform::primary_work_area(kTwoScreens), QRect(1024, 30, 1280, 994));
  // With no primary entry the result is a null QRect, which reads as empty.
  EXPECT_TRUE(platform::primary_work_area({}).isEmpty());
}

TEST(Screens, TheDesktopsMonitorsAreListed) {
  testsupport::testApplication();
  // The screens come from the running offscreen platform; the primary's work area must match Qt's
  // availableGeometry.
  std::vector<platform::ScreenArea> screens = platform::screen_areas();
  ASSERT_FALSE(screens.empty()) << "the offscreen desktop has one screen";
  EXPECT_EQ(platform::primary_work_area(screens), QGuiApplication::primaryScreen()->availableGeometry());
}

} // namespace

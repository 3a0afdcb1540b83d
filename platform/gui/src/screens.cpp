// Monitors and work areas from Qt's screens.
#include "tavro/gui/screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstdint>
#include <limits>

namespace platform {
namespace {

// The squared distance from the point to the rectangle (0 inside it).
std::int64_t distance2(const QRect &r, QPoint p) {
  // QRect's right() and bottom() are the last pixels inside, so points on them give 0. 64-bit
  // values keep the squares from overflowing. Example: rect (0,0,1024,768) and point (1000,1000)
  // give dx 0, dy 1000-767=233, result 54289.
  std::int64_t dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
  std::int64_t dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
  return dx * dx + dy * dy;
}

} // namespace

std::vector<ScreenArea> screen_areas() {
  std::vector<ScreenArea> out;
  const QScreen *primary = QGuiApplication::primaryScreen();
  // One entry per Qt screen, in Qt's order; the entry that is Qt's primary screen is marked.
  for (const QScreen *s : QGuiApplication::screens())
    out.push_back({s->geometry(), s->availableGeometry(), s == primary});
  return out;
}

const ScreenArea *screen_at(const std::vector<ScreenArea> &screens, QPoint point) {
  // The first screen in list order whose geometry contains the point; null when none does.
  for (const ScreenArea &s : screens)
    if (s.geometry.contains(point))
      return &s;
  return nullptr;
}

const ScreenArea *nearest_screen(const std::vector<ScreenArea> &screens, QPoint point) {
  const ScreenArea *best = nullptr;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (const ScreenArea &s : screens) {
    std::int64_t d = distance2(s.geometry, point);
    // Strict less-than keeps the earlier screen on a tie; an empty list leaves best null.
    if (d < bestDistance) {
      best = &s;
      bestDistance = d;
    }
  }
  return best;
}

QRect primary_work_area(const std::vector<ScreenArea> &screens) {
  for (const ScreenArea &s : screens)
    if (s.primary)
      return s.workArea;
  // A null QRect when no entry is marked primary, which callers can test with isEmpty.
  return QRect();
}

} // namespace platform

// The monitors of the desktop and their work areas (the part that panels and
// docks leave free), for placing menus and pop-up windows.
#pragma once

#include <QPoint>
#include <QRect>
#include <vector>

namespace platform {

struct ScreenArea {
  QRect geometry;
  QRect workArea;
  bool primary = false;
};

// The desktop's monitors, the primary one marked (needs the process's Qt GUI
// application; none without a screen).
std::vector<ScreenArea> screen_areas();

// The monitor that holds the point, or null.
const ScreenArea *screen_at(const std::vector<ScreenArea> &screens, QPoint point);
// The monitor nearest to the point (the one holding it when there is one),
// or null when there is none.
const ScreenArea *nearest_screen(const std::vector<ScreenArea> &screens, QPoint point);
// The primary monitor's work area; an empty rectangle when there is none.
QRect primary_work_area(const std::vector<ScreenArea> &screens);

} // namespace platform

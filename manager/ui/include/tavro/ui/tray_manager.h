// A profile's notification-area icon, its messages and its menu. The icon is
// on screen while the user wants it or a message shows (holding a task of
// level 5). Messages show one at a time: profiles of kind 0 in the
// manager's own popup (popup_wnd.h), the others at the icon. Every event
// comes to the hidden target window as a window message: the icon's (right
// click, double click, message clicked or gone), the popup's notices and
// the menu's commands.
#pragma once

#include <QPoint>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/app/tray_manager_base.h"
#include "tavro/gui/screens.h"
#include "tavro/gui/tray_icon.h"
#include "tavro/ui/tray_target_window.h"

class QMenu;

namespace manager {

class TrayManager : public TrayManagerBase, public IMessageMap {
public:
  enum : std::uint32_t {
    kIconId = 100,
    kTrayMessage = kWmApp,
    kPopupMessage = 0x8DBE,
    kMenuResource = 115,
    kMenuPosition = 2,
  };
  // Event codes of the icon's messages (lParam).
  enum : std::intptr_t {
    kContextMenu = 123,
    kDoubleClick = 515,
    kRightButtonDown = 516,
    kBalloonHide = 1027,
    kBalloonTimeout = 1028,
    kBalloonUserClick = 1029,
  };
  // Longest tooltip and message title and text, in UTF-16 units.
  static constexpr std::size_t kMaxToolTip = 127;
  static constexpr std::size_t kMaxTitle = 63;
  static constexpr std::size_t kMaxText = 255;

  // The icon is the desktop's notification area unless one is given.
  explicit TrayManager(std::u16string profileKey, std::unique_ptr<platform::TrayIcon> icon = nullptr);
  ~TrayManager() override;
  TrayManager(const TrayManager &) = delete;
  TrayManager &operator=(const TrayManager &) = delete;

  // Closes the popup while messages are queued.
  void dismissPopup() override;

  // The target window's messages (map 1).
  bool processWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                            std::intptr_t &result, std::uint32_t mapId) override;
  // An event of the icon or the popup; false for a code it does not know.
  bool onTrayNotify(std::intptr_t code);
  // The menu at the cursor (profiles of kind 0 and 2): menu 115 of the
  // resource library, its submenu at position 2, the reader programs'
  // items greyed when they are not installed. A chosen item comes back as
  // a command. A damaged menu is reported and no menu shows.
  void showMenu();

  TrayTargetWindow &targetWindow() { return targetWindow_; }
  // The menu last shown, while it exists.
  QMenu *menu() const;

private:
  void addIcon() override;
  void removeIcon() override;
  void showBalloon(TrayBaloon &balloon) override;
  void onIconEvent(platform::TrayIcon::Event event);

  std::unique_ptr<platform::TrayIcon> icon_;
  TrayTargetWindow targetWindow_;
  std::unique_ptr<QMenu> menu_;
};

// The x where a menu opens at (x, y): x when the point lies on a monitor,
// else x moved into the nearest monitor's work area (unchanged without
// one).
int clampXToMonitor(int x, int y, const std::vector<platform::ScreenArea> &screens);
int clampXToMonitor(int x, int y);

} // namespace manager

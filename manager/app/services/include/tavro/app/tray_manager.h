// What the application and the forms call on a profile's tray manager: the
// icon, its notification messages and its menu. The real tray and the
// headless stand-in (headless_ui.h) implement it.
#pragma once

#include <boost/signals2.hpp>
#include <memory>

#include "tavro/app/tray_baloon.h"

namespace manager {

class ITrayManager {
public:
  // The menu's commands.
  enum MenuCommand : int {
    kCheckForUpdates = 117,
    kQuit = 118,
    kLaunchLectino = 120,
    kShowMainWindow = 12000,
    kLaunchReader = 12001,
  };

  virtual ~ITrayManager() = default;

  // The user-level wish for the icon; a repeated wish changes nothing. While
  // the icon is shown (wanted, or a message shows) the manager holds a task
  // of level 5.
  virtual void setIconWanted(bool wanted) = 0;
  // Queues a message for display, one at a time; a message whose title and
  // text equal a queued one's (ignoring case) is dropped and never finishes.
  virtual void queueBalloon(const std::shared_ptr<TrayBaloon> &balloon) = 0;
  // Closes the notification popup while messages are queued.
  virtual void dismissPopup() = 0;

  boost::signals2::signal<void()> iconAdded;
  boost::signals2::signal<void()> iconRemoved;
  // A double click on the icon.
  boost::signals2::signal<void()> activated;
  // A chosen menu item (MenuCommand).
  boost::signals2::signal<void(int)> command;
};

} // namespace manager

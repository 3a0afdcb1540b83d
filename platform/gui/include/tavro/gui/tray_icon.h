// The notification-area icon of a program: one icon with a tooltip that can
// show one message at a time, and the user's actions on it. The system's is
// QSystemTrayIcon; tests use a double (testsupport/tray_double.h).
#pragma once

#include <QImage>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class TrayIcon {
public:
  enum class MessageIcon { None, Information, Warning, Error };
  enum class Event {
    // The user asked for the icon's context menu (a right click).
    ContextRequested,
    DoubleClicked,
    // The message on show was clicked.
    MessageClicked,
    // The message on show went away without a click: kMessageMilliseconds
    // after it was shown (the desktop tells only of clicks).
    MessageGone,
  };
  static constexpr int kMessageMilliseconds = 10000;

  virtual ~TrayIcon() = default;

  // Puts the icon with its tooltip in the notification area; false when
  // there is none (a desktop without one, or no display).
  virtual bool show(const QImage &icon, const std::u16string &toolTip) = 0;
  // Takes the icon away (and a message on show, without an event); false
  // when it was not shown.
  virtual bool hide() = 0;
  // Shows the message at the icon, in place of one on show; false when the
  // icon is not shown.
  virtual bool showMessage(const std::u16string &title, const std::u16string &text, MessageIcon icon) = 0;

  // Where the events go (on the GUI thread); none at first.
  void setEventHandler(std::function<void(Event)> handler) { handler_ = std::move(handler); }

protected:
  void report(Event event) {
    if (handler_)
      handler_(event);
  }

private:
  std::function<void(Event)> handler_;
};

// The desktop's notification area (needs the process's Qt GUI application).
std::unique_ptr<TrayIcon> make_system_tray_icon();

} // namespace platform

// The notification-area icon on QSystemTrayIcon, with the message time-out
// the desktop does not report.
#include "tavro/gui/tray_icon.h"

#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace platform {
namespace {

// Error becomes Qt's Critical; None, and any value the switch does not name, gives NoIcon.
QSystemTrayIcon::MessageIcon qtIcon(TrayIcon::MessageIcon icon) {
  switch (icon) {
  case TrayIcon::MessageIcon::Information:
    return QSystemTrayIcon::Information;
  case TrayIcon::MessageIcon::Warning:
    return QSystemTrayIcon::Warning;
  case TrayIcon::MessageIcon::Error:
    return QSystemTrayIcon::Critical;
  case TrayIcon::MessageIcon::None:
    break;
  }
  return QSystemTrayIcon::NoIcon;
}

class SystemTrayIcon : public TrayIcon {
public:
  // The single-shot timer runs as long as a message is meant to show; when it fires, MessageGone
  // is reported.
  SystemTrayIcon() {
    messageTimer_.setSingleShot(true);
    messageTimer_.setInterval(kMessageMilliseconds);
    QObject::connect(&messageTimer_, &QTimer::timeout, [this] { report(Event::MessageGone); });
    QObject::connect(&icon_, &QSystemTrayIcon::messageClicked, [this] {
      // A message click counts only while the timer runs, so a click after the time-out or after
      // hide reports nothing; stopping the timer keeps a MessageGone from following the
      // MessageClicked.
      if (!messageTimer_.isActive())
        return;
      messageTimer_.stop();
      report(Event::MessageClicked);
    });
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      // Only context requests and double clicks are reported; other activation reasons are
      // dropped.
      if (reason == QSystemTrayIcon::Context)
        report(Event::ContextRequested);
      else if (reason == QSystemTrayIcon::DoubleClick)
        report(Event::DoubleClicked);
    });
  }

  bool show(const QImage &icon, const std::u16string &toolTip) override {
    // Without a notification area nothing is set and false is returned; otherwise the result is
    // whether the icon became visible.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
      return false;
    icon_.setIcon(QIcon(QPixmap::fromImage(icon)));
    icon_.setToolTip(QString::fromStdU16String(toolTip));
    icon_.show();
    return icon_.isVisible();
  }

  bool hide() override {
    // Stopping the timer first keeps a MessageGone from arriving after the icon is hidden; false
    // when the icon was not showing.
    messageTimer_.stop();
    if (!icon_.isVisible())
      return false;
    icon_.hide();
    return true;
  }

  bool showMessage(const std::u16string &title, const std::u16string &text, MessageIcon icon) override {
    if (!icon_.isVisible())
      return false;
    // Only the body is HTML-escaped, not the title. The same time-out goes to Qt and to the timer,
    // and starting the timer again restarts its count for a second message.
    icon_.showMessage(QString::fromStdU16String(title), QString::fromStdU16String(text).toHtmlEscaped(),
                      qtIcon(icon), kMessageMilliseconds);
    messageTimer_.start();
    return true;
  }

private:
  QSystemTrayIcon icon_;
  QTimer messageTimer_;
};

} // namespace

// Each call makes a new icon, not shown until show succeeds.
std::unique_ptr<TrayIcon> make_system_tray_icon() { return std::make_unique<SystemTrayIcon>(); }

} // namespace platform

// The manager's own notification popup (profiles of kind 0): a small,
// top-most, frameless, rounded window in the bottom-right corner of the
// primary monitor's work area that takes no focus. It fades in, stays 20
// seconds and goes on its own, on a click or by its close button, and tells
// the message's notify window how it ended with the codes the notification
// area uses: 1029 clicked, 1028 gone without a click.
//
// One popup serves every profile. Each message gets exactly one notice, at
// its own notify window (held weakly: a window that is gone gets nothing):
// a message replaced on screen before its end waits beneath the newer one
// and shows again after it; one replaced while it was already going is
// told at once and dropped; closePopup ends the waiting ones with 1028 and
// sends the one on screen away.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class QLabel;
class QWidget;

namespace manager {

class CHyperLink;
class PopupWindow;
class WindowTimers;

// One message of the popup.
struct PopupData_struct {
  std::u16string title;
  std::u16string text;
  std::u16string linkName;
  std::u16string link;
  std::int32_t iconKind = 2;
  QPointer<QObject> notifyWindow;
};

class PopupWnd {
public:
  enum : std::uint32_t {
    kHideTimer = 8261,
    kFadeInTimer = 8262,
    kDisplayTimer = 8263,
    kNotifyMessage = 0x8DBE,
    kClicked = 1029,
    kTimedOut = 1028,
    kLinkId = 3217,
  };
  static constexpr int kFadeInPeriod = 15;
  static constexpr int kDisplayPeriod = 20000;
  static constexpr int kHidePeriod = 25;
  static constexpr int kAlphaStep = 25;

  // Shows the message, making the process's popup on first use; notify is
  // the window that gets the end notice (the tray manager's hidden window).
  static void showPopup(const std::u16string &title, const std::u16string &text,
                        const std::u16string &linkName, const std::u16string &link, std::int32_t iconKind,
                        QObject *notify);
  // Ends every waiting message with 1028 and sends the one on screen away
  // (its notice comes at the end of its countdown); nothing without a popup.
  static void closePopup();
  // The process's popup, or null before the first message (and after
  // destroyInstance).
  static PopupWnd *instance();
  // Destroys the popup and its window (at the Qt application's end; tests).
  static void destroyInstance();

  ~PopupWnd();
  PopupWnd(const PopupWnd &) = delete;
  PopupWnd &operator=(const PopupWnd &) = delete;

  // Window events (the window passes them on; tests call them).
  void onTimer(std::uint32_t id);
  // A left click at the point (client coordinates).
  void onLButtonDown(QPoint point);
  void onRButtonDown();
  // The message was clicked (its body or its link).
  void onClick();
  void paint(QWidget &window, const QRect &updateRect);

  // What tests read.
  int alpha() const { return alpha_; }
  bool isTimerRunning(std::uint32_t id) const;
  // One tick of a running timer; false when it does not run.
  bool stepTimer(std::uint32_t id);
  // The window of the message on screen; null when none was made.
  QWidget *window() const;
  QLabel *titleControl() const { return title_; }
  QLabel *textControl() const { return text_; }
  CHyperLink *linkControl() const { return link_; }
  // Set when painting.
  QRect closeButtonRect() const { return closeRect_; }
  std::int32_t iconKind() const { return iconKind_; }
  // The shown message's picture; null when the library lacks it.
  const QImage &iconImage() const { return icon_; }
  const std::deque<std::shared_ptr<PopupData_struct>> &messageStack() const { return messageStack_; }

private:
  PopupWnd() = default;
  void show();
  void createWindow();
  void startHiding();
  // Whether a message is on screen and not yet going.
  bool isShowing() const;
  void notify(const std::shared_ptr<PopupData_struct> &message, std::intptr_t code);
  // The message on screen ends: out of the stack, its notice unless it
  // was clicked.
  void finishShown();

  std::deque<std::shared_ptr<PopupData_struct>> messageStack_;
  // The message on screen (also in the stack until it ends); null when
  // none.
  std::shared_ptr<PopupData_struct> shown_;
  bool clicked_ = false;
  int alpha_ = 0;
  std::unique_ptr<QFont> boldFont_;
  std::unique_ptr<QFont> normalFont_;
  std::int32_t iconKind_ = 2;
  QRect closeRect_;
  QPointer<PopupWindow> window_;
  WindowTimers *timers_ = nullptr;
  QLabel *title_ = nullptr;
  QLabel *text_ = nullptr;
  CHyperLink *link_ = nullptr;
  QImage icon_;
  QImage logo_;
  QImage close_;
};

// Applies the alpha (0 clear to 255 opaque) to the window when the desktop
// can show see-through windows; elsewhere the window stays opaque.
void setLayeredAlpha(QWidget *window, int alpha);

} // namespace manager

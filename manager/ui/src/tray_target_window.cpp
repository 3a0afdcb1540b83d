// Posted window messages on Qt events.
#include "tavro/ui/tray_target_window.h"

#include <QCoreApplication>
#include <QEvent>

namespace manager {
namespace {

// One event type is registered with Qt during static initialization. Posted window messages are
// told apart from every other event by this type alone.
const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WindowMessageEvent : public QEvent {
public:
  // Holds the message and its two parameters until the event is delivered to the target's event().
  WindowMessageEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
      : QEvent(kWindowMessageEvent), message(message), wParam(wParam), lParam(lParam) {}
  const std::uint32_t message;
  const std::uintptr_t wParam;
  const std::intptr_t lParam;
};

} // namespace

TrayTargetWindow::TrayTargetWindow() { setObjectName(QStringLiteral("TavroCenter-TrayIconWindow")); }

// If an owner is still set at destruction, the destroy message is sent through destroyWindow,
// unless it was already sent.
TrayTargetWindow::~TrayTargetWindow() {
  if (owner_ != nullptr)
    destroyWindow();
}

std::intptr_t TrayTargetWindow::send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::intptr_t result = 0;
  // Nothing is forwarded without an owner or after destruction. The reply is 0 then, and also when
  // the owner does not handle the message.
  if (owner_ == nullptr || destroyed_)
    return 0;
  if (!owner_->processWindowMessage(message, wParam, lParam, result, mapId_))
    return 0;
  return result;
}

void TrayTargetWindow::destroyWindow() {
  if (destroyed_)
    return;
  // The destroy message goes out before destroyed_ is set, because send drops every message once
  // it is set.
  send(kWmDestroy, 0, 0);
  destroyed_ = true;
}

// Posted window messages are handed to send, and their reply is dropped. Every other event goes to
// QObject.
bool TrayTargetWindow::event(QEvent *event) {
  if (event->type() != kWindowMessageEvent)
    return QObject::event(event);
  auto *m = static_cast<WindowMessageEvent *>(event);
  send(m->message, m->wParam, m->lParam);
  return true;
}

bool postWindowMessage(QObject *target, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (target == nullptr)
    return false;
  // Qt takes the posted event and deletes it after delivery. The message runs later on the
  // target's event loop, so true only means it was queued.
  QCoreApplication::postEvent(target, new WindowMessageEvent(message, wParam, lParam));
  return true;
}

} // namespace manager

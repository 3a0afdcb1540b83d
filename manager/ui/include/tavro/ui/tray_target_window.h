// Window messages between the manager's windows: a message with its two
// parameters, posted to a hidden target window and handed there to its
// owner's message map, as the desktop's windows receive theirs. The tray
// manager's window takes the notification area's events, the popup's end
// notices and the menu's commands this way.
#pragma once

#include <QObject>
#include <cstdint>

namespace manager {

// The message numbers the manager's windows use.
enum : std::uint32_t {
  kWmNull = 0x0000,
  kWmDestroy = 0x0002,
  kWmContextMenu = 0x007B,
  kWmCommand = 0x0111,
  kWmTimer = 0x0113,
  kWmLButtonDblClk = 0x0203,
  kWmRButtonDown = 0x0204,
  kWmApp = 0x8000,
};

// A receiver of window messages: true when it handled the message, with its
// result.
class IMessageMap {
public:
  virtual bool processWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                    std::intptr_t &result, std::uint32_t mapId) = 0;

protected:
  ~IMessageMap() = default;
};

// A hidden window whose messages go to an owner's message map; with no
// owner nothing is handled. It is never shown; its object name is
// "TavroCenter-TrayIconWindow".
class TrayTargetWindow : public QObject {
public:
  TrayTargetWindow();
  // Destroys the window (WM_DESTROY to the owner) when it still exists.
  ~TrayTargetWindow() override;

  void setOwner(IMessageMap *owner, std::uint32_t mapId) {
    owner_ = owner;
    mapId_ = mapId;
  }
  // Handles the message at once; its result (0 when nobody handled it).
  std::intptr_t send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
  // WM_DESTROY to the owner, once.
  void destroyWindow();
  bool isWindow() const { return !destroyed_; }

protected:
  bool event(QEvent *event) override;

private:
  IMessageMap *owner_ = nullptr;
  std::uint32_t mapId_ = 0;
  bool destroyed_ = false;
};

// Posts the message to the target, which handles it when the loop next runs
// (a TrayTargetWindow passes it to its owner); false when there is no target.
bool postWindowMessage(QObject *target, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

} // namespace manager

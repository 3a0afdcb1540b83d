// The notification-area icon of a profile, its messages and its menu.
#include "tavro/ui/tray_manager.h"

#include <QAction>
#include <QCursor>
#include <QImage>
#include <QMenu>

#include "tavro/app/application_services.h"
#include "tavro/app/environment.h"
#include "tavro/app/prompts.h"
#include "tavro/common/resource_manager.h"
#include "tavro/common/text.h"
#include "tavro/common/ui_templates.h"
#include "tavro/platform/eventlog.h"
#include "tavro/platform/text.h"
#include "tavro/ui/popup_wnd.h"
#include "tavro/ui/sibling_programs.h"
#include "ui_resources.h"

namespace manager {
namespace {

// This map id is registered in the constructor, and processWindowMessage ignores messages that
// arrive under any other id.
constexpr std::uint32_t kTargetMap = 1;

platform::TrayIcon::MessageIcon messageIcon(std::int32_t iconKind) {
  switch (iconKind) {
  // Kinds 1 and 2 both map to information, and any kind outside 1 to 4, such as 0 or 5, shows no
  // icon.
  case 1:
  case 2:
    return platform::TrayIcon::MessageIcon::Information;
  case 3:
    return platform::TrayIcon::MessageIcon::Warning;
  case 4:
    return platform::TrayIcon::MessageIcon::Error;
  default:
    return platform::TrayIcon::MessageIcon::None;
  }
}

// The items of a popup of the menu template; each chosen command goes to
// the target window as WM_COMMAND.
void addItems(QMenu &menu, const std::vector<MenuItem> &items, TrayTargetWindow &target) {
  // Submenus recurse. Each command action keeps its id in its data, which greyCommand later
  // matches against.
  for (const MenuItem &item : items) {
    const QString text = QString::fromStdU16String(item.text);
    switch (item.kind) {
    case MenuItem::kSeparator:
      menu.addSeparator();
      break;
    case MenuItem::kSubmenu:
      addItems(*menu.addMenu(text), item.items, target);
      break;
    case MenuItem::kCommand: {
      QAction *action = menu.addAction(text);
      action->setData(item.id);
      action->setEnabled((item.flags & MenuItem::kGrayed) == 0);
      // Only items flagged checked become checkable, so the others never show a check mark.
      action->setCheckable((item.flags & MenuItem::kChecked) != 0);
      action->setChecked((item.flags & MenuItem::kChecked) != 0);
      if ((item.flags & MenuItem::kDefault) != 0)
        menu.setDefaultAction(action);
      // The guarded pointer becomes null if the target window is destroyed before the action
      // fires.
      QPointer<TrayTargetWindow> window(&target);
      const std::uint32_t id = item.id;
      QObject::connect(action, &QAction::triggered,
                       [window, id] { postWindowMessage(window, kWmCommand, id, 0); });
      break;
    }
    }
  }
}

// Greys the command's items.
void greyCommand(QMenu &menu, std::uint32_t id) {
  // Submenus are searched recursively, and every matching command anywhere in the tree is greyed.
  for (QAction *action : menu.actions()) {
    if (action->menu() != nullptr)
      greyCommand(*action->menu(), id);
    else if (action->data().toUInt() == id && !action->isSeparator())
      action->setEnabled(false);
  }
}

// Writes a message that could not be shown at the icon to the event log.
void logUnshownMessage(const TrayBaloon &balloon) {
  reportManagerEvent(platform::kEventlogWarningType,
                     {"The notification area could not show the message",
                      platform::utf16_to_utf8(balloon.title), platform::utf16_to_utf8(balloon.text)});
}

} // namespace

// A point that lies on a screen keeps its x. Otherwise x is clamped into the horizontal span of
// the nearest screen's work area, and y is never changed. For example, with a work area from 0 to
// 1919 and x at 2000, the result is 1919. With no screens, or an empty work area, x is returned
// unchanged.
int clampXToMonitor(int x, int y, const std::vector<platform::ScreenArea> &screens) {
  const QPoint point(x, y);
  if (platform::screen_at(screens, point) != nullptr)
    return x;
  const platform::ScreenArea *nearest = platform::nearest_screen(screens, point);
  if (nearest == nullptr || nearest->workArea.isEmpty())
    return x;
  if (x < nearest->workArea.left())
    return nearest->workArea.left();
  if (x > nearest->workArea.right())
    return nearest->workArea.right();
  return x;
}

int clampXToMonitor(int x, int y) { return clampXToMonitor(x, y, platform::screen_areas()); }

// A null icon argument falls back to the system tray icon. Registering the owner with kTargetMap
// routes the target window's messages to processWindowMessage.
TrayManager::TrayManager(std::u16string profileKey, std::unique_ptr<platform::TrayIcon> icon)
    : TrayManagerBase(std::move(profileKey)),
      icon_(icon ? std::move(icon) : platform::make_system_tray_icon()) {
  targetWindow_.setOwner(this, kTargetMap);
  icon_->setEventHandler([this](platform::TrayIcon::Event event) { onIconEvent(event); });
}

// The icon is removed and the owner and event handler are detached, so no message or icon event
// reaches this object after destruction.
TrayManager::~TrayManager() {
  removeIcon();
  targetWindow_.setOwner(nullptr, 0);
  icon_->setEventHandler(nullptr);
}

// Icon events are not handled directly. They are posted as kTrayMessage codes, so they take the
// same deferred path through processWindowMessage and onTrayNotify as notifications from the
// desktop.
void TrayManager::onIconEvent(platform::TrayIcon::Event event) {
  std::intptr_t code = 0;
  switch (event) {
  case platform::TrayIcon::Event::ContextRequested:
    code = kContextMenu;
    break;
  case platform::TrayIcon::Event::DoubleClicked:
    code = kDoubleClick;
    break;
  case platform::TrayIcon::Event::MessageClicked:
    code = kBalloonUserClick;
    break;
  case platform::TrayIcon::Event::MessageGone:
    code = kBalloonTimeout;
    break;
  }
  postWindowMessage(&targetWindow_, kTrayMessage, kIconId, code);
}

void TrayManager::addIcon() {
  QImage image;
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  IResourceManager *resources = services != nullptr ? services->getResourceManager(profileKey()) : nullptr;
  if (resources != nullptr) {
    try {
      MemoryView bytes = resources->loadResource(ResourceId(kIconResourceType), u"TavroTrayIcon");
      // A failed decode, like a missing resource, leaves the image null.
      image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    } catch (const ResourceException &) {
      // No icon: the desktop refuses the add.
    }
  }
  // The tooltip is cut to kMaxToolTip, and iconAdded is reported only when the show succeeds.
  if (icon_->show(image, cutText(translate(u"Tray.Tooltip", profileKey()), kMaxToolTip)))
    iconAdded();
}

void TrayManager::removeIcon() {
  if (icon_->hide())
    iconRemoved();
}

void TrayManager::showBalloon(TrayBaloon &balloon) {
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  // Tavro profiles get the popup window, with its link and icon kind, and return there, so their
  // alsoMessageBox flag is not acted on.
  if (services != nullptr && services->getProfileKind(profileKey()) == kProfileKindTavro) {
    PopupWnd::showPopup(balloon.title, balloon.text, balloon.linkName, balloon.link, balloon.iconKind,
                        &targetWindow_);
    return;
  }
  if (!icon_->showMessage(cutText(balloon.title, kMaxTitle), cutText(balloon.text, kMaxText),
                          messageIcon(balloon.iconKind))) {
    // No notification area, or it refused the message: the message ends as
    // one that timed out, so the queue moves on and the icon's task goes.
    logUnshownMessage(balloon);
    postWindowMessage(&targetWindow_, kTrayMessage, kIconId, kBalloonTimeout);
  }
  // The message box is shown whether or not the tray message succeeded.
  if (balloon.alsoMessageBox)
    prompter().showMessage(balloon.title, balloon.text, balloonPromptIcon(balloon.iconKind));
}

void TrayManager::dismissPopup() {
  record("dismissPopup");
  // The popup is closed only while messages are queued; the call is recorded either way.
  if (!queue().empty())
    PopupWnd::closePopup();
}

bool TrayManager::processWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                       std::intptr_t &result, std::uint32_t mapId) {
  if (mapId != kTargetMap)
    return false;
  // The result is zero for every message this map handles.
  result = 0;
  switch (message) {
  case kWmDestroy:
    removeIcon();
    return true;
  case kTrayMessage:
  case kPopupMessage:
    return onTrayNotify(lParam);
  case kWmCommand:
    command(static_cast<int>(wParam));
    return true;
  default:
    return false;
  }
}

bool TrayManager::onTrayNotify(std::intptr_t code) {
  switch (code) {
  // A right button press and a context request both open the menu.
  case kRightButtonDown:
  case kContextMenu:
    showMenu();
    return true;
  case kDoubleClick:
    activated();
    return true;
  case kBalloonHide:
  // A hidden balloon and a timed-out one both finish without a click; only a user click passes
  // true.
  case kBalloonTimeout:
    finishBalloon(false);
    return true;
  case kBalloonUserClick:
    // The link opens through the application's opener (finishBalloon).
    finishBalloon(true);
    return true;
  default:
    return false;
  }
}

void TrayManager::showMenu() {
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  // Without services the profile counts as Tavro. Profiles other than Tavro and Oska get no menu.
  const std::int32_t kind = services != nullptr ? services->getProfileKind(profileKey()) : kProfileKindTavro;
  if (kind != kProfileKindTavro && kind != kProfileKindOska)
    return;
  const bool lectino = isLectinoInstalled();
  const bool reader = isReaderInstalled();
  const QPoint cursor = QCursor::pos();

  std::shared_ptr<const MenuTemplate> menu = loadMenuTemplate(kMenuResource);
  if (!menu)
    return;
  // The template must hold a submenu at kMenuPosition; otherwise the fault is reported and no menu
  // is built.
  if (menu->items.size() <= kMenuPosition || menu->items[kMenuPosition].kind != MenuItem::kSubmenu) {
    reportResourceFault(u"The resource library's menu 115 has no submenu at position 2.");
    return;
  }
  // A new menu is built on every request, and assigning it deletes the previous one.
  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName(QStringLiteral("TavroCenter-TrayMenu"));
  addItems(*menu_, menu->items[kMenuPosition].items, targetWindow_);
  // The launch commands are greyed when the matching reader program has no readable registry path.
  if (!lectino)
    greyCommand(*menu_, kLaunchLectino);
  if (!reader)
    greyCommand(*menu_, kLaunchReader);

  // Its bottom at the cursor, as notification areas sit at the bottom.
  const int x = clampXToMonitor(cursor.x(), cursor.y());
  // Only x is clamped to a monitor. The y position is the cursor height minus the menu's size
  // hint, so the menu's bottom edge sits at the cursor.
  menu_->popup(QPoint(x, cursor.y() - menu_->sizeHint().height()));
}

// Null until showMenu has built a menu; after that, the most recently built one.
QMenu *TrayManager::menu() const { return menu_.get(); }

} // namespace manager

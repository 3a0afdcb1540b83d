// Where the application gets each profile's tray and form manager, and the
// sibling programs of the tray menu.
#pragma once

#include <memory>
#include <string>

#include "tavro/app/tray_manager.h"
#include "tavro/app/ui_manager.h"

namespace manager {

class UiFactory {
public:
  virtual ~UiFactory() = default;
  virtual std::unique_ptr<ITrayManager> makeTrayManager(const std::u16string &profileKey) = 0;
  virtual std::unique_ptr<IUIManager> makeUIManager(const std::u16string &profileKey) = 0;
  // The reader programs of the tray menu (commands 120 and 12001); true
  // when one was started.
  virtual bool launchLectino() = 0;
  virtual bool launchReader() = 0;
};

// The headless interface (headless_ui.h); it starts no program.
std::unique_ptr<UiFactory> makeHeadlessUiFactory();
// The interface with windows: the main window's form manager, and the
// reader programs started.
std::unique_ptr<UiFactory> makeDesktopUiFactory();

} // namespace manager

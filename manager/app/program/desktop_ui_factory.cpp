// The user interface with windows as the application's factory.
#include "tavro/app/ui_trace.h"
#include "tavro/pilothub/ui_factory.h"
#include "tavro/ui/form_manager.h"
#include "tavro/ui/product_updates_form.h"
#include "tavro/ui/sibling_programs.h"
#include "tavro/ui/tray_manager.h"

namespace manager {
namespace {

class DesktopUiFactory : public UiFactory {
public:
  std::unique_ptr<ITrayManager> makeTrayManager(const std::u16string &profileKey) override {
    return std::make_unique<TrayManager>(profileKey);
  }
  std::unique_ptr<IUIManager> makeUIManager(const std::u16string &profileKey) override {
    auto forms = std::make_unique<UIManager>(profileKey);
    // The form manager gets ProductUpdatesForm::create as the maker of its updates form; the
    // headless factory's manager gets none.
    forms->setUpdatesFormMaker(&ProductUpdatesForm::create);
    return forms;
  }
  // The call is traced under the default profile key "" before the program is started, so the
  // trace records every attempt, including failed ones.
  bool launchLectino() override {
    traceUiCall("ui", u"", "launchLectino");
    // Passes on whatever manager::launchLectino reports: true when it started a program.
    return manager::launchLectino();
  }
  bool launchReader() override {
    traceUiCall("ui", u"", "launchReader");
    return manager::launchReader();
  }
};

} // namespace

// main picks this factory only when Qt started with windows on a display.
std::unique_ptr<UiFactory> makeDesktopUiFactory() { return std::make_unique<DesktopUiFactory>(); }

} // namespace manager

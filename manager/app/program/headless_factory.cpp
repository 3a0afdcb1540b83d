// The headless user interface as the application's factory.
#include "tavro/app/headless_ui.h"
#include "tavro/app/ui_trace.h"
#include "tavro/pilothub/ui_factory.h"

namespace manager {
namespace {

class HeadlessUiFactory : public UiFactory {
public:
  std::unique_ptr<ITrayManager> makeTrayManager(const std::u16string &profileKey) override {
    return std::make_unique<HeadlessTrayManager>(profileKey);
  }
  std::unique_ptr<IUIManager> makeUIManager(const std::u16string &profileKey) override {
    return std::make_unique<HeadlessUIManager>(profileKey);
  }
  // The call is traced exactly as on the desktop, so the trace looks the same either way.
  bool launchLectino() override {
    traceUiCall("ui", u"", "launchLectino");
    // Always false: the headless interface starts no program.
    return false;
  }
  bool launchReader() override {
    traceUiCall("ui", u"", "launchReader");
    return false;
  }
};

} // namespace

// main uses this factory when TAVRO_UI=headless asks for it or Qt could not start with windows.
std::unique_ptr<UiFactory> makeHeadlessUiFactory() { return std::make_unique<HeadlessUiFactory>(); }

} // namespace manager

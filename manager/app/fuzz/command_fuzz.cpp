// Fuzz target: command lines handed over by later starts, run by a living
// application (headless interface, offline products, a temporary registry
// with two registered profiles) through executeCommandLine. The input is the
// command text in UTF-8. Whatever the text, the application stays
// consistent: no exception leaves, and what a command left standing
// (messages, posted work) is cleared before the next input.
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tavro/app/headless_ui.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/timer.h"
#include "tavro/pilothub/application.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"

using namespace manager;

namespace {

void registerProfile(const char16_t *name) {
  platform::RegKey *key = nullptr;
  if (platform::reg_create_key(platform::kHkeyLocalMachine, u"SOFTWARE\\TAVRO\\TAVRO Pilothub",
                               platform::kKeyAllAccess | platform::kKeyWow64_32Key, &key, nullptr) != 0)
    std::abort();
  platform::reg_set_value(key, name, platform::kRegSz, u"", 2);
  platform::reg_close_key(key);
}

struct Setup {
  Setup() {
    static char folder[] = "/tmp/tavro-fuzz-pilothub-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
      std::abort();
    // The registry and the runtime files go with the process.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    ::setenv("TAVRO_REGISTRY_DIR", folder, 1);
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    ::unsetenv("TAVRO_UI_TRACE");
    static int argc = 1;
    static char name[] = "fuzz_pilothub_command";
    static char *argv[] = {name, nullptr};
    qt = new QCoreApplication(argc, argv);
    registerProfile(u"profile-A-B");
    registerProfile(u"profile-TAVRO-TAVRO");
    TavroCenterApplication::Parts parts;
    parts.products = makeOfflineProductServices();
    parts.ui = makeHeadlessUiFactory();
    parts.resourcesFolder = Path(platform::utf8_to_utf16(TAVRO_RESOURCES_DIR));
    parts.commandLine = u"tavro-pilothub --action=run-stealth";
    app = new TavroCenterApplication(std::move(parts));
    if (!app->initialize())
      std::abort();
  }

  // Runs what the command posted, then ends every message on show.
  void settle() {
    MessageLoop *loop = app->getMessageLoop();
    Timer stop;
    stop.elapsed.connect([loop] { loop->quit(0); });
    stop.startOnce(0);
    loop->run();
    for (const std::u16string &key : {std::u16string(), makeProfileKey(u"A", u"B")}) {
      auto *tray = dynamic_cast<HeadlessTrayManager *>(app->getTrayManager(key));
      while (tray != nullptr && !tray->queue().empty())
        tray->finishBalloon(false);
    }
  }

  QCoreApplication *qt;
  TavroCenterApplication *app;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Setup *setup = new Setup();
  std::u16string text = platform::utf8_to_utf16(std::string_view(reinterpret_cast<const char *>(data), size));
  setup->app->executeCommandLine(text);
  setup->settle();
  return 0;
}

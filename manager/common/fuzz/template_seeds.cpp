// Writes the fuzz seeds of the template readers into the folder given: the
// product's own templates as tavro-respack packs them, and small ones made
// with the writers.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tavro/common/ui_templates.h"
#include "tavro/respack/respack.h"

namespace {

// Joins the name straight onto TAVRO_RESOURCE_SOURCES without adding a separator, so that prefix
// must end with one; the stream's buffer is copied whole, bytes unchanged.
std::string readSource(const std::string &name) {
  std::ifstream in(std::string(TAVRO_RESOURCE_SOURCES) + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any earlier seed of the same name; the result is the stream's state after writing, so
// a failed open or write gives false.
bool write(const std::string &folder, const std::string &name, const std::string &bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
  // Exit codes: 2 for wrong usage, 1 when a seed cannot be made or written, 0 otherwise.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  try {
#ifdef TAVRO_FUZZ_DIALOG
    manager::DialogTemplate one;
    one.caption = u"One";
    one.width = 20;
    one.height = 10;
    one.controls.push_back({1, u"BUTTON", u"OK", 0, 0, 20, 10, manager::DialogControl::kDefaultButton});
    // The && short-circuits: when the packed seed fails, the hand-made one is not written.
    bool ok = write(folder, "updates_dialog",
                    respack::compileDialog("UpdatesDialog.dialog", readSource("UpdatesDialog.dialog"))) &&
              write(folder, "one_button", manager::writeDialogTemplate(one));
#else
    manager::MenuTemplate nested;
    // The submenu starts with no items; the checked command is added before it is copied into the
    // menu.
    manager::MenuItem sub{manager::MenuItem::kSubmenu, 0, 0, u"Sub", {}};
    sub.items.push_back({manager::MenuItem::kCommand, manager::MenuItem::kChecked, 7, u"Seven", {}});
    nested.items.push_back(sub);
    nested.items.push_back({manager::MenuItem::kSeparator, 0, 0, u"", {}});
    bool ok =
        write(folder, "tray_menu", respack::compileMenu("TrayMenu.menu", readSource("TrayMenu.menu"))) &&
        write(folder, "nested", manager::writeMenuTemplate(nested));
#endif
    return ok ? 0 : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

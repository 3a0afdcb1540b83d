// Menu and dialog templates of the resource libraries (the tray menu and the
// updates dialog), in a binary format of our own that the resource packer
// writes. A template is checked whole before any window is made from it:
// counts, ids, texts and sizes.
//
// Layout (little-endian; a string is a uint32 count of UTF-16LE units, then
// the units):
//   menu     "TVMENU01", then one popup: the menu's items
//   popup    uint32 item count, then per item: uint8 kind (0 command,
//            1 separator, 2 submenu), uint8 flags (1 grayed, 2 checked,
//            4 default), uint32 id, string text; a submenu item is followed
//            by its own popup
//   dialog   "TVDIALG1", string caption, int32 width, int32 height, uint32
//            control count, then per control: uint32 id, string class,
//            string text, int32 x, y, width, height, uint32 style (1 hidden,
//            2 disabled, 4 centred text, 8 default button)
// Limits: commands have ids 1 to 65535, each once in a menu; separators have
// no id, flags or text; commands and submenus have a text; at most 64 items
// a popup, 256 items in all, submenus 4 deep. A dialog is 1 to 4096 pixels
// each way; its controls have ids 1 to 65535, each once, a class of
// kDialogClasses, and lie inside the dialog with a size of at least 1 each
// way; at most 64 controls. Texts hold at most 1024 units. Nothing follows
// the template.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/common/memory.h"

namespace manager {

// Numbered resource types of the templates and icons.
enum : std::uint32_t { kMenuResourceType = 4, kDialogResourceType = 5, kIconResourceType = 14 };

struct MenuItem {
  enum Kind : std::uint8_t { kCommand = 0, kSeparator = 1, kSubmenu = 2 };
  enum Flags : std::uint8_t { kGrayed = 1, kChecked = 2, kDefault = 4 };

  Kind kind = kCommand;
  std::uint8_t flags = 0;
  std::uint32_t id = 0;
  std::u16string text;
  // A submenu's items.
  std::vector<MenuItem> items;
};

struct MenuTemplate {
  std::vector<MenuItem> items;
};

// The control classes a dialog may hold.
inline constexpr const char16_t *kDialogClasses[] = {u"BUTTON", u"STATIC", u"LISTBOX", u"msctls_progress32"};

struct DialogControl {
  enum Style : std::uint32_t { kHidden = 1, kDisabled = 2, kCentred = 4, kDefaultButton = 8 };

  std::uint32_t id = 0;
  // One of kDialogClasses, as written there.
  std::u16string className;
  std::u16string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t style = 0;
};

struct DialogTemplate {
  std::u16string caption;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<DialogControl> controls;

  // The control with the id, or null.
  const DialogControl *find(std::uint32_t id) const;
};

// The template in the bytes; null when they hold none, with the reason in
// error (when given), e.g. "menu item 3: command id 118 is given twice".
std::shared_ptr<const MenuTemplate> readMenuTemplate(MemoryView bytes, std::string *error = nullptr);
std::shared_ptr<const DialogTemplate> readDialogTemplate(MemoryView bytes, std::string *error = nullptr);

// The template's bytes; std::invalid_argument with the reader's reason when
// the template breaks a limit above.
std::string writeMenuTemplate(const MenuTemplate &menu);
std::string writeDialogTemplate(const DialogTemplate &dialog);

} // namespace manager

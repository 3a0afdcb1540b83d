// The menu and dialog template format: checked readers and writers that
// refuse what the readers would.
#include "tavro/common/ui_templates.h"

#include <set>
#include <stdexcept>

#include "byte_codec.h"
#include "tavro/common/text.h"

namespace manager {
namespace {

using codec::Reader;
using codec::Writer;

// Each template starts with these eight bytes, compared byte by byte.
constexpr char kMenuMagic[8] = {'T', 'V', 'M', 'E', 'N', 'U', '0', '1'};
constexpr char kDialogMagic[8] = {'T', 'V', 'D', 'I', 'A', 'L', 'G', '1'};
// These limits are enforced only by the readers; the writers keep them because they read back what
// they wrote.
constexpr std::uint32_t kMaxPopupItems = 64;
constexpr std::uint32_t kMaxMenuItems = 256;
constexpr int kMaxMenuDepth = 4;
constexpr std::uint32_t kMaxId = 0xFFFF;
constexpr std::uint32_t kMaxText = 1024;
constexpr std::int32_t kMaxDialogSide = 4096;
constexpr std::uint32_t kMaxControls = 64;
constexpr std::uint8_t kKnownMenuFlags = MenuItem::kGrayed | MenuItem::kChecked | MenuItem::kDefault;
constexpr std::uint32_t kKnownStyles = DialogControl::kHidden | DialogControl::kDisabled |
                                       DialogControl::kCentred | DialogControl::kDefaultButton;

// A refusal with its reason.
struct Refusal {
  std::string reason;
};

// False on the first byte that differs or when the input ends within the magic.
bool readMagic(Reader &r, const char (&magic)[8]) {
  for (char c : magic) {
    std::uint8_t b = 0;
    if (!r.u8(b) || b != static_cast<std::uint8_t>(c))
      return false;
  }
  return true;
}

void writeMagic(Writer &w, const char (&magic)[8]) {
  for (char c : magic)
    w.u8(static_cast<std::uint8_t>(c));
}

// where prefixes the refusal message. The length limit counts UTF-16 units, not bytes.
std::u16string readText(Reader &r, const std::string &where) {
  std::u16string text;
  if (!r.string(text))
    throw Refusal{where + ": the text runs past the end"};
  if (text.size() > kMaxText)
    throw Refusal{where + ": the text is longer than 1024 units"};
  return text;
}

// Made once per template. total_ counts items over all popups, and ids_ collects command ids over
// the whole menu, so an id repeated in two submenus is still refused.
class MenuReader {
public:
  explicit MenuReader(Reader &r) : r_(r) {}

  // The count is checked before the loop, so a huge declared count is refused without reading
  // further.
  void popup(std::vector<MenuItem> &items, int depth) {
    std::uint32_t count = 0;
    if (!r_.u32(count))
      throw Refusal{"menu: the item count runs past the end"};
    if (count > kMaxPopupItems)
      throw Refusal{"menu: a popup of " + std::to_string(count) + " items (at most 64)"};
    for (std::uint32_t i = 0; i < count; ++i)
      items.push_back(item(depth));
  }

private:
  // Reads kind, flags, id and text before checking any of them. depth is the depth of the
  // enclosing popup, with 0 for the top level. A submenu at depth 3 opens a popup at depth 4, and
  // one at depth 4 would need 5, so it is refused.
  MenuItem item(int depth) {
    // The counter is raised before the test, so the 257th item is refused; it also numbers items
    // from 1 in messages.
    if (++total_ > kMaxMenuItems)
      throw Refusal{"menu: more than 256 items"};
    const std::string where = "menu item " + std::to_string(total_);
    MenuItem item;
    std::uint8_t kind = 0;
    if (!r_.u8(kind) || !r_.u8(item.flags) || !r_.u32(item.id))
      throw Refusal{where + ": runs past the end"};
    item.text = readText(r_, where);
    // Values above kSubmenu are refused here, so the cast below only sees accepted values.
    if (kind > MenuItem::kSubmenu)
      throw Refusal{where + ": unknown kind " + std::to_string(kind)};
    item.kind = static_cast<MenuItem::Kind>(kind);
    if ((item.flags & ~kKnownMenuFlags) != 0)
      throw Refusal{where + ": unknown flags " + std::to_string(item.flags)};
    switch (item.kind) {
    case MenuItem::kCommand:
      if (item.id == 0 || item.id > kMaxId)
        throw Refusal{where + ": command id " + std::to_string(item.id) + " is not from 1 to 65535"};
      if (!ids_.insert(item.id).second)
        throw Refusal{where + ": command id " + std::to_string(item.id) + " is given twice"};
      if (item.text.empty())
        throw Refusal{where + ": a command without a text"};
      break;
    case MenuItem::kSeparator:
      // A separator must carry no id, no flags and no text.
      if (item.id != 0 || item.flags != 0 || !item.text.empty())
        throw Refusal{where + ": a separator with an id, flags or a text"};
      break;
    case MenuItem::kSubmenu:
      if (item.id != 0)
        throw Refusal{where + ": a submenu with an id"};
      if (item.text.empty())
        throw Refusal{where + ": a submenu without a text"};
      if (depth + 1 > kMaxMenuDepth)
        throw Refusal{where + ": submenus nested deeper than 4"};
      popup(item.items, depth + 1);
      break;
    }
    return item;
  }

  Reader &r_;
  std::uint32_t total_ = 0;
  std::set<std::uint32_t> ids_;
};

// Accepts a class named in kDialogClasses, ignoring ASCII case.
bool knownClass(const std::u16string &name) {
  for (const char16_t *c : kDialogClasses)
    if (equalsIgnoringAsciiCase(name, c))
      return true;
  return false;
}

// number is 1-based and used in messages only. ids is shared by all controls of one dialog. The
// dialog's size must already be read and checked, because every rectangle is tested against it.
// Example: x 10 with width 91 in a dialog 100 wide gives 101 > 100, so it is refused.
DialogControl readControl(Reader &r, std::uint32_t number, const DialogTemplate &dialog,
                          std::set<std::uint32_t> &ids) {
  const std::string where = "dialog control " + std::to_string(number);
  DialogControl c;
  if (!r.u32(c.id))
    throw Refusal{where + ": runs past the end"};
  c.className = readText(r, where);
  c.text = readText(r, where);
  if (!r.i32(c.x) || !r.i32(c.y) || !r.i32(c.width) || !r.i32(c.height) || !r.u32(c.style))
    throw Refusal{where + ": runs past the end"};
  if (c.id == 0 || c.id > kMaxId)
    throw Refusal{where + ": id " + std::to_string(c.id) + " is not from 1 to 65535"};
  if (!ids.insert(c.id).second)
    throw Refusal{where + ": id " + std::to_string(c.id) + " is given twice"};
  if (!knownClass(c.className))
    throw Refusal{where + ": unknown class"};
  if ((c.style & ~kKnownStyles) != 0)
    throw Refusal{where + ": unknown style " + std::to_string(c.style)};
  // 64-bit sums: the sides are checked against the dialog's, so nothing
  // overflows.
  if (c.x < 0 || c.y < 0 || c.width < 1 || c.height < 1 || std::int64_t{c.x} + c.width > dialog.width ||
      std::int64_t{c.y} + c.height > dialog.height)
    throw Refusal{where + ": the rectangle " + std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                  std::to_string(c.width) + "x" + std::to_string(c.height) +
                  " does not lie inside the dialog"};
  return c;
}

// Stores the reason only when error is non-null; the result is always null.
template <typename T> std::shared_ptr<const T> refused(std::string *error, const std::string &reason) {
  if (error != nullptr)
    *error = reason;
  return nullptr;
}

// Writes the fields in the order MenuReader reads them. A submenu's items follow it directly, as
// item() reads them with popup.
void writeItems(Writer &w, const std::vector<MenuItem> &items) {
  w.u32(Writer::checkedSize(items.size()));
  for (const MenuItem &item : items) {
    w.u8(item.kind);
    w.u8(item.flags);
    w.u32(item.id);
    w.string(item.text);
    if (item.kind == MenuItem::kSubmenu)
      writeItems(w, item.items);
  }
}

} // namespace

// Linear search returning the first control with this id, or null. Templates that went through the
// reader have unique ids.
const DialogControl *DialogTemplate::find(std::uint32_t id) const {
  for (const DialogControl &c : controls)
    if (c.id == id)
      return &c;
  return nullptr;
}

// Any Refusal becomes a null result plus its reason. Bytes left after the last item make the
// template invalid, even when every item is valid.
std::shared_ptr<const MenuTemplate> readMenuTemplate(MemoryView bytes, std::string *error) {
  Reader r(bytes.data(), bytes.size());
  if (!readMagic(r, kMenuMagic))
    return refused<MenuTemplate>(error, "menu: no menu template");
  auto menu = std::make_shared<MenuTemplate>();
  try {
    MenuReader(r).popup(menu->items, 0);
  } catch (const Refusal &refusal) {
    return refused<MenuTemplate>(error, refusal.reason);
  }
  if (!r.atEnd())
    return refused<MenuTemplate>(error,
                                 "menu: " + std::to_string(r.remaining()) + " bytes follow the template");
  return menu;
}

std::shared_ptr<const DialogTemplate> readDialogTemplate(MemoryView bytes, std::string *error) {
  Reader r(bytes.data(), bytes.size());
  if (!readMagic(r, kDialogMagic))
    return refused<DialogTemplate>(error, "dialog: no dialog template");
  auto dialog = std::make_shared<DialogTemplate>();
  try {
    // Caption, width, height and control count are read in this order; the size is checked before
    // any control, since each control is tested against it.
    dialog->caption = readText(r, "dialog caption");
    std::uint32_t count = 0;
    if (!r.i32(dialog->width) || !r.i32(dialog->height) || !r.u32(count))
      throw Refusal{"dialog: the size runs past the end"};
    if (dialog->width < 1 || dialog->width > kMaxDialogSide || dialog->height < 1 ||
        dialog->height > kMaxDialogSide)
      throw Refusal{"dialog: a size of " + std::to_string(dialog->width) + "x" +
                    std::to_string(dialog->height) + " (1 to 4096 each way)"};
    // Checked before the loop, as for menu popups.
    if (count > kMaxControls)
      throw Refusal{"dialog: " + std::to_string(count) + " controls (at most 64)"};
    std::set<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < count; ++i)
      dialog->controls.push_back(readControl(r, i + 1, *dialog, ids));
  } catch (const Refusal &refusal) {
    return refused<DialogTemplate>(error, refusal.reason);
  }
  if (!r.atEnd())
    return refused<DialogTemplate>(error,
                                   "dialog: " + std::to_string(r.remaining()) + " bytes follow the template");
  return dialog;
}

// The bytes are parsed again with readMenuTemplate, so a template the reader would refuse (for
// example a command with id 0) throws invalid_argument with the reader's reason instead of being
// returned.
std::string writeMenuTemplate(const MenuTemplate &menu) {
  Writer w;
  writeMagic(w, kMenuMagic);
  writeItems(w, menu.items);
  std::string error;
  if (!readMenuTemplate(MemoryView(w.bytes().data(), w.size()), &error))
    throw std::invalid_argument(error);
  return std::move(w.bytes());
}

// Checks what it wrote in the same way as writeMenuTemplate, through readDialogTemplate.
std::string writeDialogTemplate(const DialogTemplate &dialog) {
  Writer w;
  writeMagic(w, kDialogMagic);
  w.string(dialog.caption);
  w.i32(dialog.width);
  w.i32(dialog.height);
  w.u32(Writer::checkedSize(dialog.controls.size()));
  for (const DialogControl &c : dialog.controls) {
    w.u32(c.id);
    w.string(c.className);
    w.string(c.text);
    w.i32(c.x);
    w.i32(c.y);
    w.i32(c.width);
    w.i32(c.height);
    w.u32(c.style);
  }
  std::string error;
  if (!readDialogTemplate(MemoryView(w.bytes().data(), w.size()), &error))
    throw std::invalid_argument(error);
  return std::move(w.bytes());
}

} // namespace manager

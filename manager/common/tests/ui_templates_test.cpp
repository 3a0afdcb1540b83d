// Menu and dialog templates: what the writer writes reads back the same,
// and every damaged template is refused whole with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/common/ui_templates.h"

namespace {

using namespace manager;

// Raw template bytes, written field by field without any check.
class Bytes {
public:
  // Appends the bytes as given. Every writer returns *this, so fields chain in file order.
  Bytes &raw(const std::string &s) {
    b += s;
    return *this;
  }
  Bytes &u8(std::uint8_t v) {
    b += static_cast<char>(v);
    return *this;
  }
  // Little-endian: the low byte goes first, so 65536 is written as 00 00 01 00.
  Bytes &u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Writes a 32-bit unit count, then each UTF-16 unit low byte first. For example, u"Do" gives 2,
  // 0, 0, 0, 'D', 0, 'o', 0.
  Bytes &str(const std::u16string &s) {
    u32(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s)
      u8(static_cast<std::uint8_t>(c)).u8(static_cast<std::uint8_t>(c >> 8));
    return *this;
  }
  // kind, flags, id, text
  Bytes &item(std::uint8_t kind, std::uint8_t flags, std::uint32_t id, const std::u16string &text) {
    return u8(kind).u8(flags).u32(id).str(text);
  }
  Bytes &command(std::uint32_t id) { return item(0, 0, id, u"Do"); }
  // id, class, text, x, y, width, height, style
  Bytes &control(std::uint32_t id, const std::u16string &cls, std::int32_t x, std::int32_t y, std::int32_t w,
                 std::int32_t h, std::uint32_t style = 0) {
    // The text field is always written empty, so no control built here has a text.
    return u32(id)
        .str(cls)
        .str(u"")
        .u32(static_cast<std::uint32_t>(x))
        .u32(static_cast<std::uint32_t>(y))
        .u32(static_cast<std::uint32_t>(w))
        .u32(static_cast<std::uint32_t>(h))
        .u32(style);
  }
  MemoryView view() const { return MemoryView(b.data(), static_cast<std::uint32_t>(b.size())); }
  std::string b;
};

// Starts a menu with its magic; the caller appends the top-level item count and the items. As the
// cases below build it, a submenu item is followed by its own count and children.
Bytes menu() { return Bytes().raw("TVMENU01"); }
// A dialog of 100 x 50 with count controls to follow.
Bytes dialog(std::uint32_t count) {
  return Bytes().raw("TVDIALG1").str(u"Caption").u32(100).u32(50).u32(count);
}

// Two top-level submenus: the first is empty, and the second holds a default command, a separator
// and a grayed, checked command with a non-ASCII text. Together they cover three kinds and three
// flags.
MenuTemplate sampleMenu() {
  MenuTemplate m;
  MenuItem sub{MenuItem::kSubmenu, 0, 0, u"Tray", {}};
  sub.items.push_back({MenuItem::kCommand, MenuItem::kDefault, 12000, u"Open", {}});
  sub.items.push_back({MenuItem::kSeparator, 0, 0, u"", {}});
  sub.items.push_back({MenuItem::kCommand, MenuItem::kGrayed | MenuItem::kChecked, 118, u"Quit \u00e9", {}});
  m.items.push_back({MenuItem::kSubmenu, 0, 0, u"Reserved", {}});
  m.items.push_back(sub);
  return m;
}

TEST(UiTemplates, AMenuReadsBackAsWritten) {
  std::string bytes = writeMenuTemplate(sampleMenu());
  std::string error;
  auto m = readMenuTemplate(MemoryView::fromString(bytes), &error);
  ASSERT_NE(m, nullptr) << error;
  ASSERT_EQ(m->items.size(), 2u);
  EXPECT_TRUE(m->items[0].items.empty()) << "an empty submenu is allowed";
  const MenuItem &tray = m->items[1];
  EXPECT_EQ(tray.text, u"Tray");
  ASSERT_EQ(tray.items.size(), 3u);
  EXPECT_EQ(tray.items[0].id, 12000u);
  EXPECT_EQ(tray.items[0].flags, MenuItem::kDefault);
  EXPECT_EQ(tray.items[1].kind, MenuItem::kSeparator);
  EXPECT_EQ(tray.items[2].text, u"Quit \u00e9");
  EXPECT_EQ(tray.items[2].flags, MenuItem::kGrayed | MenuItem::kChecked);

  // Every shorter prefix runs past an end.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(readMenuTemplate(MemoryView(bytes.data(), static_cast<std::uint32_t>(n))), nullptr) << n;
}

// deep nests five submenus, one inside the next, with the innermost empty. In many, each of the 5
// submenus holds 60 commands, so every popup stays within 64 items. Its ids s * 100 + i + 1
// (1..60, 101..160, ...) never repeat, so only the total of 305 items trips. wide puts 65 commands
// in the top-level popup.
TEST(UiTemplates, DamagedMenusAreRefusedWithTheirReason) {
  std::u16string longText(1025, u'x');
  Bytes deep = menu();
  for (int depth = 0; depth < 5; ++depth)
    deep.u32(1).item(2, 0, 0, u"Sub");
  deep.u32(0);
  Bytes many = menu().u32(5);
  for (int s = 0; s < 5; ++s) {
    many.item(2, 0, 0, u"Sub").u32(60);
    for (int i = 0; i < 60; ++i)
      many.command(static_cast<std::uint32_t>(s * 100 + i + 1));
  }
  Bytes wide = menu().u32(65);
  for (std::uint32_t i = 1; i <= 65; ++i)
    wide.command(i);
  // Items are numbered across levels in reading order: in the twice-7 case the submenu is item 1
  // and the two commands are items 2 and 3. A count of 0xFFFFFFFF is refused from the count alone,
  // before any item is read.
  struct Case {
    Bytes bytes;
    const char *reason;
  } cases[] = {
      {Bytes().raw("TVDIALG1").u32(0), "no menu template"},
      {menu().u32(1).command(1).u8(0), "1 bytes follow the template"},
      {menu().u32(1).command(0), "menu item 1: command id 0 is not from 1 to 65535"},
      {menu().u32(1).command(65536), "command id 65536 is not from 1 to 65535"},
      {menu().u32(2).item(2, 0, 0, u"Sub").u32(1).command(7).command(7),
       "menu item 3: command id 7 is given twice"},
      {menu().u32(1).item(0, 0, 5, u""), "a command without a text"},
      {menu().u32(1).item(1, 0, 0, u"-"), "a separator with an id, flags or a text"},
      {menu().u32(1).item(1, 1, 0, u""), "a separator with an id, flags or a text"},
      {menu().u32(1).item(2, 0, 9, u"Sub").u32(0), "a submenu with an id"},
      {menu().u32(1).item(2, 0, 0, u"").u32(0), "a submenu without a text"},
      {menu().u32(1).item(3, 0, 1, u"x"), "unknown kind 3"},
      {menu().u32(1).item(0, 8, 1, u"x"), "unknown flags 8"},
      {menu().u32(1).item(0, 0, 1, longText), "longer than 1024 units"},
      {menu().u32(1).u8(0).u8(0).u32(1).u32(0x7FFFFFFF), "the text runs past the end"},
      {deep, "nested deeper than 4"},
      {wide, "a popup of 65 items"},
      {many, "more than 256 items"},
      {menu().u32(0xFFFFFFFF), "a popup of 4294967295 items"},
  };
  // Each damaged template must give no result and an error text containing the case's reason. The
  // reason is matched as a substring, so a position prefix such as "menu item 3:" is checked only
  // where the case writes it.
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(readMenuTemplate(c.bytes.view(), &error), nullptr) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << "wanted \"" << c.reason << "\", got \"" << error << "\"";
  }
}

// The button at x 300 with width 80 ends at 380, the dialog's width, which the reader accepts.
// find returns the control with that id, or null, as for id 2.
TEST(UiTemplates, ADialogReadsBackAsWritten) {
  DialogTemplate d;
  d.caption = u"Updates";
  d.width = 380;
  d.height = 250;
  d.controls.push_back({108, u"LISTBOX", u"", 12, 12, 356, 130, 0});
  d.controls.push_back({14001, u"STATIC", u"status", 12, 150, 356, 20, DialogControl::kCentred});
  d.controls.push_back({1, u"BUTTON", u"Install", 300, 224, 80, 26, DialogControl::kDefaultButton});
  std::string error;
  auto r = readDialogTemplate(MemoryView::fromString(writeDialogTemplate(d)), &error);
  ASSERT_NE(r, nullptr) << error;
  EXPECT_EQ(r->caption, u"Updates");
  EXPECT_EQ(r->width, 380);
  EXPECT_EQ(r->height, 250);
  ASSERT_EQ(r->controls.size(), 3u);
  const DialogControl *status = r->find(14001);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text, u"status");
  EXPECT_EQ(status->style, DialogControl::kCentred);
  EXPECT_EQ(r->find(1)->x + r->find(1)->width, 380) << "a control may touch the dialog's edge";
  EXPECT_EQ(r->find(2), nullptr);
}

// tooMany holds 65 valid 1 x 1 controls with ids 1 to 65, so only the count can trip. A control
// must lie within width x height: 50 + 51 = 101 exceeds 100, 45 + 6 = 51 exceeds 50, and a
// negative x or a zero width is refused too. Sizes are read as signed, so 0xFFFFFFFF shows as -1.
// A count of 1 with no control bytes fails at control 1.
TEST(UiTemplates, DamagedDialogsAreRefusedWithTheirReason) {
  Bytes tooMany = dialog(65);
  for (std::uint32_t i = 1; i <= 65; ++i)
    tooMany.control(i, u"STATIC", 0, 0, 1, 1);
  struct Case {
    Bytes bytes;
    const char *reason;
  } cases[] = {
      {menu().u32(0), "no dialog template"},
      {Bytes().raw("TVDIALG1").str(u"").u32(0).u32(50).u32(0), "a size of 0x50"},
      {Bytes().raw("TVDIALG1").str(u"").u32(4097).u32(50).u32(0), "a size of 4097x50"},
      {Bytes().raw("TVDIALG1").str(u"").u32(100).u32(0xFFFFFFFF).u32(0), "a size of 100x-1"},
      {dialog(1).control(0, u"STATIC", 0, 0, 1, 1), "dialog control 1: id 0 is not from 1 to 65535"},
      {dialog(2).control(5, u"STATIC", 0, 0, 1, 1).control(5, u"BUTTON", 0, 0, 1, 1),
       "dialog control 2: id 5 is given twice"},
      {dialog(1).control(5, u"EDIT", 0, 0, 1, 1), "unknown class"},
      {dialog(1).control(5, u"STATIC", 0, 0, 1, 1, 16), "unknown style 16"},
      {dialog(1).control(5, u"STATIC", 50, 0, 51, 10), "does not lie inside the dialog"},
      {dialog(1).control(5, u"STATIC", 0, 45, 10, 6), "does not lie inside the dialog"},
      {dialog(1).control(5, u"STATIC", -1, 0, 10, 10), "does not lie inside the dialog"},
      {dialog(1).control(5, u"STATIC", 0, 0, 0, 10), "does not lie inside the dialog"},
      // Sums that would overflow 32 bits are still outside.
      {dialog(1).control(5, u"STATIC", 0x7FFFFFFF, 0, 0x7FFFFFFF, 10), "does not lie inside the dialog"},
      {tooMany, "65 controls (at most 64)"},
      {dialog(1).control(5, u"STATIC", 0, 0, 1, 1).u8(1), "1 bytes follow the template"},
      {dialog(1), "dialog control 1: runs past the end"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(readDialogTemplate(c.bytes.view(), &error), nullptr) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << "wanted \"" << c.reason << "\", got \"" << error << "\"";
  }
  // A 100 x 50 control at 0,0 fills the dialog exactly and is accepted.
  EXPECT_NE(readDialogTemplate(dialog(1).control(5, u"button", 0, 0, 100, 50).view()), nullptr)
      << "class names ignore ASCII case";
}

// Setting the Quit command's id to 12000 repeats the Open command's id. The control at x 5 with
// width 6 ends at 11, past the width of 10.
TEST(UiTemplates, TheWritersRefuseWhatTheReadersWould) {
  MenuTemplate twice = sampleMenu();
  twice.items[1].items[2].id = 12000;
  EXPECT_THROW(writeMenuTemplate(twice), std::invalid_argument);
  DialogTemplate outside;
  outside.width = 10;
  outside.height = 10;
  outside.controls.push_back({1, u"STATIC", u"", 5, 5, 6, 1, 0});
  try {
    writeDialogTemplate(outside);
    FAIL() << "a control outside the dialog was written";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find("does not lie inside"), std::string::npos) << e.what();
  }
}

} // namespace

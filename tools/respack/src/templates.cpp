// The source texts of menu and dialog templates, compiled into the
// libraries' template format.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tavro/common/ui_templates.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"
#include "tavro/respack/respack.h"

namespace respack {
namespace {

using manager::DialogControl;
using manager::MenuItem;

// One word or quoted text of a source line.
struct Token {
  // The word, or the quoted text with its quotes removed and escapes resolved. `quoted` tells an
  // empty quoted text "" apart from a word.
  std::string text;
  bool quoted = false;
};

// The tokens of one source line, taken in order by `word`, `text` and `number`. Every fault throws
// an Error prefixed with the line's "path:number".
class Line {
public:
  Line(std::string where, const std::string &line) : where_(std::move(where)) { split(line); }

  const std::string &where() const { return where_; }
  bool empty() const { return tokens_.empty(); }
  bool done() const { return next_ == tokens_.size(); }

  // Takes the next token and rejects a quoted one, so `"120"` cannot stand for a number or
  // keyword.
  std::string word() {
    Token t = take("a word");
    if (t.quoted)
      fail("expected a word, found a quoted text");
    return t.text;
  }
  // The next token must be quoted and valid UTF-8.
  std::u16string text() {
    Token t = take("a quoted text");
    if (!t.quoted)
      fail("expected a quoted text, found \"" + t.text + "\"");
    std::u16string out;
    if (!platform::utf8_to_utf16_strict(t.text, out))
      fail("the text is not UTF-8");
    return out;
  }
  // Bounds are inclusive. For example, "one" or 70000 with `high` 65535 fails, naming both bounds.
  std::int64_t number(std::int64_t low, std::int64_t high) {
    std::string w = word();
    std::int64_t v = 0;
    if (!platform::parse_int64(w, v) || v < low || v > high)
      fail("\"" + w + "\" is not a number from " + std::to_string(low) + " to " + std::to_string(high));
    return v;
  }
  // Any token left over is reported by its text, e.g. `unexpected "bold"`.
  void end() {
    if (!done())
      fail("unexpected \"" + tokens_[next_].text + "\"");
  }
  [[noreturn]] void fail(const std::string &what) const { throw Error(where_ + ": " + what); }

private:
  // Running out of tokens names what was wanted, e.g. "expected a quoted text".
  Token take(const std::string &what) {
    if (done())
      fail("expected " + what);
    return tokens_[next_++];
  }

  // Blanks separate tokens, and '\r' counts as a blank for CRLF files. '#' starts a comment only
  // as the first token; later it stays part of a word. A word ends only at a blank, so a '"'
  // inside a word is kept. Escapes are only \" and \\. For example, `"Tray \"menu\""` becomes Tray
  // "menu".
  void split(const std::string &line) {
    std::size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      if (c == '#' && tokens_.empty())
        return;
      Token t;
      if (c != '"') {
        std::size_t end = line.find_first_of(" \t\r", i);
        t.text = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? line.size() : end;
        tokens_.push_back(std::move(t));
        continue;
      }
      t.quoted = true;
      for (++i;; ++i) {
        if (i >= line.size())
          fail("a quoted text without its closing quote");
        if (line[i] == '"')
          break;
        if (line[i] == '\\') {
          if (++i >= line.size())
            fail("a quoted text without its closing quote");
          if (line[i] != '"' && line[i] != '\\')
            fail("unknown escape \\" + std::string(1, line[i]) + " (only \\\" and \\\\)");
        }
        t.text += line[i];
      }
      // Steps past the closing quote. No blank is required after it, so `"A"B` gives two tokens.
      ++i;
      tokens_.push_back(std::move(t));
    }
  }

  std::string where_;
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
};

// Counting every line, blank and comment lines included, keeps line numbers in messages true to
// the file. Lines with no tokens are then dropped.
std::vector<Line> lines(const std::string &path, const std::string &source) {
  std::vector<Line> out;
  std::istringstream in(source);
  std::string text;
  int n = 0;
  while (std::getline(in, text)) {
    Line line(path + ":" + std::to_string(++n), text);
    if (!line.empty())
      out.push_back(std::move(line));
  }
  return out;
}

// The popup's items up to its "end" line (the menu's own items up to the
// end of the text when top).
std::size_t menuItems(std::vector<Line> &all, std::size_t at, std::vector<MenuItem> &items, bool top) {
  while (at < all.size()) {
    Line &line = all[at++];
    std::string keyword = line.word();
    MenuItem item;
    if (keyword == "end") {
      // "end" takes no further words.
      line.end();
      if (top)
        line.fail("\"end\" without its popup");
      return at;
    }
    if (keyword == "separator") {
      item.kind = MenuItem::kSeparator;
    } else if (keyword == "item") {
      // Ids span the full 32-bit range.
      item.id = static_cast<std::uint32_t>(line.number(0, 0xFFFFFFFF));
      item.text = line.text();
      while (!line.done()) {
        std::string flag = line.word();
        if (flag == "grayed")
          item.flags |= MenuItem::kGrayed;
        else if (flag == "checked")
          item.flags |= MenuItem::kChecked;
        else if (flag == "default")
          item.flags |= MenuItem::kDefault;
        else
          line.fail("unknown item flag \"" + flag + "\"");
      }
    } else if (keyword == "popup") {
      item.kind = MenuItem::kSubmenu;
      item.text = line.text();
    } else {
      line.fail("unknown line \"" + keyword + "\" (item, separator, popup or end)");
    }
    line.end();
    if (item.kind == MenuItem::kSubmenu)
      at = menuItems(all, at, item.items, false);
    items.push_back(std::move(item));
  }
  if (!top)
    throw Error(all.empty() ? "menu" : all.back().where() + ": a popup without its \"end\"");
  return at;
}

} // namespace

// Compiles menu text into the template format. Empty source yields a menu with no items. Faults
// from `writeMenuTemplate`, such as a command id given twice in the tests, get the path as prefix.
std::string compileMenu(const std::string &path, const std::string &source) {
  std::vector<Line> all = lines(path, source);
  manager::MenuTemplate menu;
  menuItems(all, 0, menu.items, true);
  try {
    return manager::writeMenuTemplate(menu);
  } catch (const std::exception &e) {
    throw Error(path + ": " + e.what());
  }
}

// The first line must be "dialog CAPTION WIDTH HEIGHT", and every later line is one control with
// its fields in fixed order, followed by any styles. Faults from `writeDialogTemplate`, such as a
// control outside the dialog in the tests, get the path as prefix.
std::string compileDialog(const std::string &path, const std::string &source) {
  std::vector<Line> all = lines(path, source);
  if (all.empty())
    throw Error(path + ": no \"dialog\" line");
  manager::DialogTemplate dialog;
  Line &head = all.front();
  if (head.word() != "dialog")
    head.fail("the first line is not \"dialog CAPTION WIDTH HEIGHT\"");
  dialog.caption = head.text();
  dialog.width = static_cast<std::int32_t>(head.number(INT32_MIN, INT32_MAX));
  dialog.height = static_cast<std::int32_t>(head.number(INT32_MIN, INT32_MAX));
  head.end();
  for (std::size_t i = 1; i < all.size(); ++i) {
    Line &line = all[i];
    if (line.word() != "control")
      line.fail("expected \"control ID CLASS TEXT X Y WIDTH HEIGHT [STYLE ...]\"");
    DialogControl c;
    c.id = static_cast<std::uint32_t>(line.number(0, 0xFFFFFFFF));
    // The class name uses the non-strict conversion, unlike quoted texts, which `Line::text`
    // checks strictly.
    c.className = platform::utf8_to_utf16(line.word());
    c.text = line.text();
    c.x = static_cast<std::int32_t>(line.number(INT32_MIN, INT32_MAX));
    c.y = static_cast<std::int32_t>(line.number(INT32_MIN, INT32_MAX));
    c.width = static_cast<std::int32_t>(line.number(INT32_MIN, INT32_MAX));
    c.height = static_cast<std::int32_t>(line.number(INT32_MIN, INT32_MAX));
    // Styles combine by bitwise or, so a repeated style changes nothing.
    while (!line.done()) {
      std::string style = line.word();
      if (style == "hidden")
        c.style |= DialogControl::kHidden;
      else if (style == "disabled")
        c.style |= DialogControl::kDisabled;
      else if (style == "centred")
        c.style |= DialogControl::kCentred;
      else if (style == "default")
        c.style |= DialogControl::kDefaultButton;
      else
        line.fail("unknown control style \"" + style + "\"");
    }
    dialog.controls.push_back(std::move(c));
  }
  try {
    return manager::writeDialogTemplate(dialog);
  } catch (const std::exception &e) {
    throw Error(path + ": " + e.what());
  }
}

} // namespace respack

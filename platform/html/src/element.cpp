// Element handles and the markup escape.
#include "page_state.h"

#include "litehtml_access.h"

#include "tavro/platform/text.h"

namespace htmlayout {
namespace {

// Names are converted to UTF-8 and lowered in ASCII, so "ID" and "id" name the same attribute.
std::string attributeName(std::u16string_view name) {
  return platform::ascii_lower_copy(platform::utf16_to_utf8(name));
}

} // namespace

// element_ may be null for an empty handle. The page is held weakly, so page() is null once the
// page is gone, and every method checks it first.
Element::Element(std::shared_ptr<litehtml::element> element, std::weak_ptr<PageState> page)
    : element_(std::move(element)), page_(std::move(page)) {}

std::shared_ptr<PageState> Element::page() const { return element_ ? page_.lock() : nullptr; }

// Depth-first in document order, starting at this element itself. Children are pushed last to
// first, so the first child is popped first, and the first element whose id equals the one wanted
// is returned.
Element Element::findById(std::u16string_view id) const {
  auto state = page();
  if (!state)
    return {};
  std::string wanted = platform::utf16_to_utf8(id);
  std::vector<ElementPtr> stack{element_};
  while (!stack.empty()) {
    ElementPtr element = std::move(stack.back());
    stack.pop_back();
    const char *value = element->get_attr("id");
    if (value != nullptr && wanted == value)
      return state->handle(element);
    for (std::size_t i = element->get_children_count(); i > 0; --i)
      stack.push_back(element->get_child(static_cast<int>(i - 1)));
  }
  return {};
}

// Only children that isChildElement accepts are counted, and child() skips the same ones, so
// indices below childCount() line up.
unsigned Element::childCount() const {
  unsigned count = 0;
  for (std::size_t i = 0; element_ && i < element_->get_children_count(); ++i)
    count += isChildElement(element_->get_child(static_cast<int>(i))) ? 1 : 0;
  return count;
}

Element Element::child(unsigned index) const {
  auto state = page();
  for (std::size_t i = 0; state && i < element_->get_children_count(); ++i) {
    ElementPtr child = element_->get_child(static_cast<int>(i));
    if (!isChildElement(child))
      continue;
    if (index == 0)
      return state->handle(child);
    --index;
  }
  return {};
}

Element Element::parent() const {
  auto state = page();
  return state ? state->handle(element_->parent()) : Element();
}

std::u16string Element::tagName() const {
  const char *tag = element_ ? element_->get_tagName() : nullptr;
  return platform::utf8_to_utf16(tag != nullptr ? tag : "");
}

// A missing attribute gives nullopt, unlike an attribute whose value is empty.
std::optional<std::u16string> Element::attribute(std::u16string_view name) const {
  if (!element_)
    return std::nullopt;
  const char *value = element_->get_attr(attributeName(name).c_str());
  if (value == nullptr)
    return std::nullopt;
  return platform::utf8_to_utf16(value);
}

// Elements no longer in the page are left alone. A nullopt value is passed on as nullopt.
void Element::setAttribute(std::u16string_view name, std::optional<std::u16string_view> value) {
  auto state = page();
  if (!state || !state->inPage(element_))
    return;
  std::optional<std::string> utf8;
  if (value)
    utf8 = platform::utf16_to_utf8(*value);
  state->setAttribute(element_, attributeName(name), utf8);
}

unsigned Element::state() const {
  auto state = page();
  return state ? state->stateOf(element_) : 0;
}

// With updateNow the layout is brought up to date before returning. Otherwise the change waits for
// the page's next layout.
void Element::setState(unsigned set, unsigned clear, bool updateNow) {
  auto state = page();
  if (!state || !state->inPage(element_))
    return;
  state->changeState(element_, set, clear);
  if (updateNow)
    state->ensureLayout();
}

// Names that are empty or contain : ; { } are rejected, and so are values with ; { } or a newline,
// before anything is written. The property's old line is dropped and the others keep their order,
// so "color:red !important;\nwidth:5px !important;\n" with color set to blue becomes width then
// color. An empty value only removes the property, and the attribute itself is erased once no
// lines remain.
void Element::setStyleAttribute(std::u16string_view name, std::u16string_view value) {
  auto state = page();
  auto *tag = dynamic_cast<litehtml::html_tag *>(element_.get());
  if (!state || tag == nullptr || !state->inPage(element_))
    return;
  std::string property = attributeName(name);
  if (property.find_first_of(":;{}") != std::string::npos || property.empty())
    return;
  // The properties are kept as one declaration list, one property a line,
  // each marked important.
  std::string kept;
  const char *old = element_->get_attr(kRuntimeStyle);
  std::string_view rest = old != nullptr ? old : "";
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view declaration = rest.substr(0, end);
    // Matches on the exact text before the first colon.
    if (declaration.substr(0, declaration.find(':')) != property)
      kept.append(declaration).append("\n");
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::string text = platform::utf16_to_utf8(value);
  if (text.find_first_of(";{}\n") != std::string::npos)
    return;
  if (!text.empty())
    kept += property + ":" + text + " !important;\n";
  if (kept.empty())
    detail::TagAccess::attributes(*tag).erase(kRuntimeStyle);
  else
    tag->set_attr(kRuntimeStyle, kept.c_str());
  state->restyleLater(element_);
  state->requestUpdate();
}

// Only replacing the content and appending after the last child are accepted; any other placement
// returns false with nothing changed.
bool Element::setHtml(std::string_view utf8Markup, SetHtmlWhere where) {
  auto state = page();
  if (!state || (where != SET_HTML_REPLACE_CONTENT && where != SET_HTML_APPEND_AFTER_LAST))
    return false;
  return state->insertHtml(element_, utf8Markup, where);
}

void Element::setInnerText(std::u16string_view text) {
  if (auto state = page())
    state->setText(element_, platform::utf16_to_utf8(text));
}

std::u16string Element::innerText() const {
  if (!element_)
    return {};
  std::string text;
  element_->get_text(text);
  return platform::utf8_to_utf16(text);
}

void Element::remove() {
  if (auto state = page())
    state->removeElement(element_);
}

// Rect is left, top, right, bottom, and an element not shown gives an empty Rect. Table rows use
// the union of their cells' rectangles, skipping empty ones. Inline elements use the union of
// their line boxes, offset by the placement. Other elements use the placement, widened by paddings
// and borders for BORDER_BOX.
Rect Element::location(LocationArea area) const {
  auto state = page();
  if (!state || !state->isShown(element_))
    return {};
  litehtml::position box = element_->get_placement();
  litehtml::style_display display = element_->get_display();
  if (display == litehtml::display_table_row || display == litehtml::display_table_row_group ||
      display == litehtml::display_table_header_group || display == litehtml::display_table_footer_group) {
    // litehtml places a table's rows only through their cells.
    Rect all;
    for (unsigned i = 0; i < childCount(); ++i) {
      Rect part = child(i).location(area);
      if (part == Rect{})
        continue;
      all = all == Rect{} ? part
                          : Rect{std::min(all.left, part.left), std::min(all.top, part.top),
                                 std::max(all.right, part.right), std::max(all.bottom, part.bottom)};
    }
    return all;
  }
  if (display == litehtml::display_inline || display == litehtml::display_inline_text) {
    // An inline element has line boxes, relative to where it is placed.
    litehtml::position::vector boxes;
    element_->get_inline_boxes(boxes);
    if (boxes.empty())
      return {};
    int left = boxes[0].left(), top = boxes[0].top(), right = boxes[0].right(), bottom = boxes[0].bottom();
    for (const litehtml::position &b : boxes) {
      left = std::min(left, b.left());
      top = std::min(top, b.top());
      right = std::max(right, b.right());
      bottom = std::max(bottom, b.bottom());
    }
    return {box.x + left, box.y + top, box.x + right, box.y + bottom};
  }
  if (area == BORDER_BOX) {
    box += element_->get_paddings();
    box += element_->get_borders();
  }
  return {box.left(), box.top(), box.right(), box.bottom()};
}

void Element::update() const {
  if (auto state = page())
    state->requestUpdate();
}

// Replaces the five markup characters, for example a<b & 'c' becomes a&lt;b &amp; &#39;c&#39;. It
// works byte by byte, which leaves multi-byte UTF-8 sequences intact, since their bytes are all
// 0x80 or above.
std::string escapeHtml(std::string_view utf8Text) {
  std::string out;
  out.reserve(utf8Text.size());
  for (char c : utf8Text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// Converted to UTF-8, escaped, and converted back.
std::u16string escapeHtml(std::u16string_view text) {
  return platform::utf8_to_utf16(escapeHtml(std::string_view(platform::utf16_to_utf8(text))));
}

} // namespace htmlayout

// Page: the public face of the page state, its view and its input.
#include "page_state.h"

#include "tavro/platform/text.h"

#include <map>

#include <QPainter>
#include <QPoint>
#include <QRect>
#include <Qt>

namespace htmlayout {

// The default handles nothing. Returning false lets dispatch offer the event to the next handler,
// and then to every handler again without the SINKING flag.
bool event_handler::onBehaviorEvent(const BehaviorEvent &) { return false; }

// The default host never supplies data. loadUrl then records the address as unavailable, and the
// page does not ask for it again until the next load clears its resources.
LoadResult CHTMLayoutHost::onLoadData(Page &, std::u16string_view) { return LOAD_DISCARD; }

// The state is shared because Element handles and queued drain calls hold weak references to it,
// so it may outlive this Page. owner is the way back for host calls.
Page::Page() : state_(std::make_shared<PageState>()) { state_->owner = this; }

// The state may outlive this object, so every link back to it and its callers is cut. loadUrl
// returns nothing once owner or host is null, and requestUpdate does nothing once the callback is
// empty.
Page::~Page() {
  state_->owner = nullptr;
  state_->host = nullptr;
  state_->handlers.clear();
  state_->updateCallback = nullptr;
}

void Page::setHost(CHTMLayoutHost *host) { state_->host = host; }

void Page::attachEventHandler(event_handler *handler) {
  // Null and already attached handlers are skipped. Each handler appears once, and attach order is
  // the order dispatch offers events in.
  if (handler != nullptr &&
      std::find(state_->handlers.begin(), state_->handlers.end(), handler) == state_->handlers.end())
    state_->handlers.push_back(handler);
}

// During a dispatch the entry is only emptied, so the running loop stays valid.
void Page::detachEventHandler(event_handler *handler) {
  for (event_handler *&entry : state_->handlers)
    if (entry == handler)
      entry = nullptr;
  // Inside a dispatch the emptied entries stay; the outermost dispatch erases them when it
  // returns.
  if (state_->dispatchDepth == 0)
    std::erase(state_->handlers, nullptr);
}

void Page::setMediaType(std::u16string_view mediaType) {
  std::string medium = platform::utf16_to_utf8(mediaType);
  // An unchanged medium costs nothing. Otherwise the sheets are rebuilt at the next layout,
  // because which sheets and @media rules apply depends on the medium.
  if (medium == state_->medium)
    return;
  state_->medium = std::move(medium);
  state_->styleSheetsStale = true;
  state_->restyleLater();
  state_->requestUpdate();
}

std::u16string Page::mediaType() const { return platform::utf8_to_utf16(state_->medium); }

void Page::loadHtml(std::string_view utf8Markup) {
  state_->load(utf8Markup);
  state_->requestUpdate();
}

void Page::dataReady(std::u16string_view url, std::string_view data) {
  state_->dataReady(platform::utf16_to_utf8(url), data);
}

Element Page::root() const { return state_->document ? state_->handle(state_->document->root()) : Element(); }

Element Page::findById(std::u16string_view id) const { return root().findById(id); }

void Page::postEvent(const Element &target, unsigned cmd, const Element &source, unsigned reason) {
  // Elements of another page are ignored. The event is delivered later, from a queued call or from
  // runPostedEvents.
  if (target.page() == state_)
    state_->post(cmd, target.element_, source.element_, reason);
}

void Page::runPostedEvents() { state_->drainPosted(); }

void Page::setViewSize(int width, int height) {
  if (width == state_->width && height == state_->height)
    return;
  state_->width = width;
  state_->height = height;
  state_->container->setViewSize(width, height);
  // media_changed weighs the media lists adopted from the page's sheets against the new size
  // before the full restyle.
  if (state_->document)
    state_->document->media_changed();
  state_->restyleLater();
  state_->requestUpdate();
}

// Styles and lays out first if anything is pending; without a document the height is 0.
int Page::contentHeight() {
  state_->ensureLayout();
  return state_->document ? state_->document->height() : 0;
}

void Page::paint(QPainter &painter, const QRect &clip) {
  state_->ensureLayout();
  if (!state_->document || !state_->document->root())
    return;
  // litehtml takes the clip as x, y, width and height.
  litehtml::position area(clip.x(), clip.y(), clip.width(), clip.height());
  state_->container->draw(state_->document, painter, area);
}

Element Page::elementAt(const QPoint &point) { return state_->handle(state_->hit(point.x(), point.y())); }

void Page::mouseMove(const QPoint &point) {
  ElementPtr under = state_->hit(point.x(), point.y());
  std::vector<ElementPtr> chain;
  // The chain is the hit element and all its ancestors. Only elements that enter or leave it
  // change :hover. For example, moving from a span to its parent p takes hover from the span
  // alone.
  for (ElementPtr up = under; up; up = up->parent())
    chain.push_back(up);
  if (chain == state_->hovered)
    return;
  for (const ElementPtr &element : state_->hovered)
    if (std::find(chain.begin(), chain.end(), element) == chain.end()) {
      element->set_pseudo_class("hover", false);
      state_->restyleLater(element);
    }
  for (const ElementPtr &element : chain)
    if (std::find(state_->hovered.begin(), state_->hovered.end(), element) == state_->hovered.end()) {
      element->set_pseudo_class("hover", true);
      state_->restyleLater(element);
    }
  state_->hovered = std::move(chain);
  const char *cursor = under ? under->get_cursor() : nullptr;
  // A null or empty cursor from the element falls back to "auto".
  state_->container->set_cursor(cursor != nullptr && *cursor != '\0' ? cursor : "auto");
  state_->requestUpdate();
}

void Page::mouseLeave() {
  for (const ElementPtr &element : state_->hovered) {
    element->set_pseudo_class("hover", false);
    state_->restyleLater(element);
  }
  // An update is asked for only when something was hovered.
  if (!state_->hovered.empty()) {
    state_->hovered.clear();
    state_->requestUpdate();
  }
  state_->container->set_cursor("auto");
}

void Page::mousePress(const QPoint &point) {
  // The target is the nearest ancestor-or-self with a behaviour. The previous pressed element
  // loses :active even when nothing is hit, and only a focusable target takes the focus.
  ElementPtr target = state_->behaviorElementAt(state_->hit(point.x(), point.y()));
  if (state_->pressed) {
    state_->pressed->set_pseudo_class("active", false);
    state_->restyleLater(state_->pressed);
  }
  state_->pressed = target;
  if (!target)
    return;
  target->set_pseudo_class("active", true);
  state_->restyleLater(target);
  if (state_->focusable(target))
    state_->setFocus(target);
  state_->requestUpdate();
}

void Page::mouseRelease(const QPoint &point) {
  ElementPtr target = state_->behaviorElementAt(state_->hit(point.x(), point.y()));
  // pressed is taken out before activate runs, so handlers called from it see no pressed element.
  // :active is cleared whether or not a click follows.
  ElementPtr pressed = std::move(state_->pressed);
  state_->pressed.reset();
  if (!pressed)
    return;
  pressed->set_pseudo_class("active", false);
  state_->restyleLater(pressed);
  state_->requestUpdate();
  // A click needs the release to land on the same behaviour element as the press.
  if (target == pressed)
    state_->activate(target, BY_MOUSE_CLICK);
}

bool Page::keyPress(int key, bool shift) {
  // These keys activate the focus only while it is still focusable. Returning false leaves the key
  // to the caller.
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    ElementPtr focus = state_->focus;
    if (!focus || !state_->focusable(focus))
      return false;
    state_->activate(focus, BY_KEY_CLICK);
    return true;
  }
  if (key != Qt::Key_Tab && key != Qt::Key_Backtab)
    return false;
  if (!state_->document)
    return false;
  bool backwards = shift || key == Qt::Key_Backtab;
  std::vector<ElementPtr> order;
  std::vector<ElementPtr> stack{state_->document->root()};
  while (!stack.empty()) {
    ElementPtr element = std::move(stack.back());
    stack.pop_back();
    if (state_->focusable(element))
      order.push_back(element);
    // Children are pushed last to first, so the first child is popped first and the order is
    // document order.
    for (std::size_t i = element->get_children_count(); i > 0; --i)
      stack.push_back(element->get_child(static_cast<int>(i - 1)));
  }
  if (order.empty())
    return false;
  auto at = std::find(order.begin(), order.end(), state_->focus);
  std::size_t next;
  // An unknown focus, including none, starts at the first element going forward and the last going
  // back. Otherwise the index wraps: with three elements and the focus at 0, going back gives (0 +
  // 3 - 1) % 3 = 2.
  if (at == order.end())
    next = backwards ? order.size() - 1 : 0;
  else if (backwards)
    next = (static_cast<std::size_t>(at - order.begin()) + order.size() - 1) % order.size();
  else
    next = (static_cast<std::size_t>(at - order.begin()) + 1) % order.size();
  state_->setFocus(order[next]);
  return true;
}

Element Page::focusedElement() const { return state_->handle(state_->focus); }

std::string Page::cursor() const { return state_->container->cursor(); }

void Page::setUpdateCallback(std::function<void()> callback) { state_->updateCallback = std::move(callback); }

std::vector<TextLine> Page::textLines() {
  state_->ensureLayout();
  std::vector<TextLine> lines;
  if (!state_->document || !state_->document->root())
    return lines;
  struct Open {
    std::size_t line;
    litehtml::position box; // of the line so far
  };
  // The key is the nearest ancestor that is not inline, so text pieces join only lines of their
  // own block box.
  std::map<const litehtml::element *, Open> current; // the last line of each block box
  std::vector<std::pair<ElementPtr, const litehtml::element *>> stack{{state_->document->root(), nullptr}};
  while (!stack.empty()) {
    auto [element, block] = std::move(stack.back());
    stack.pop_back();
    litehtml::style_display display = element->get_display();
    if (display == litehtml::display_none || element->skip())
      continue;
    if (display != litehtml::display_inline_text) {
      // Inline elements keep their parent's block, so a span's text continues the paragraph's
      // line.
      if (display != litehtml::display_inline)
        block = element.get();
      for (std::size_t i = element->get_children_count(); i > 0; --i)
        stack.emplace_back(element->get_child(static_cast<int>(i - 1)), block);
      continue;
    }
    std::string text;
    element->get_text(text);
    litehtml::position box = element->get_placement();
    // A text takes its visibility from its parent.
    ElementPtr parent = element->parent();
    bool visible = parent && parent->get_visibility() == litehtml::visibility_visible;
    // Empty and invisible texts are skipped, as is any box wholly outside the view from (0, 0) to
    // width and height.
    if (text.empty() || !visible || box.right() <= 0 || box.bottom() <= 0 || box.left() >= state_->width ||
        box.top() >= state_->height)
      continue;
    bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    auto open = current.find(block);
    // A piece joins the open line when the two boxes overlap vertically.
    bool sameLine = open != current.end() && box.top() < open->second.box.bottom() &&
                    box.bottom() > open->second.box.top();
    if (!sameLine) {
      // A blank piece never starts a line. Inside a line, runs of blank pieces become one space,
      // so "a", " ", " ", "b" gives "a b".
      if (blank)
        continue;
      lines.push_back({});
      // A new line replaces the block's open one, so later pieces are compared only with the
      // newest line.
      open = current.insert_or_assign(block, Open{lines.size() - 1, box}).first;
    }
    std::u16string &line = lines[open->second.line].text;
    if (blank) {
      if (!line.empty() && line.back() != u' ')
        line += u' ';
      continue;
    }
    line += platform::utf8_to_utf16(text);
    litehtml::position &all = open->second.box;
    int left = std::min(all.left(), box.left()), top = std::min(all.top(), box.top());
    int right = std::max(all.right(), box.right()), bottom = std::max(all.bottom(), box.bottom());
    all = litehtml::position(left, top, right - left, bottom - top);
    // The line's box is the union of its pieces, stored as left, top, right and bottom.
    lines[open->second.line].box = Rect{left, top, right, bottom};
  }
  // A trailing blank piece may leave a space at the end of a line, so it is trimmed.
  for (TextLine &line : lines)
    while (!line.text.empty() && line.text.back() == u' ')
      line.text.pop_back();
  return lines;
}

} // namespace htmlayout

// The page kit: a live HTML page drawn by litehtml, with synchronous element
// operations, behaviour events and resource loading through the host.
//
// Markup and attribute values are UTF-8 or UTF-16 as each operation says;
// text put into markup from outside must be escaped first (escapeHtml).
//
// Behaviours the page's markup chooses:
// - a button: <button> (no type, or type="button"); a click sends BUTTON_CLICK;
// - a check box: <button type="checkbox"> or <input type="checkbox">; a click
//   toggles STATE_CHECKED, then sends BUTTON_STATE_CHANGED;
// - a hyperlink: <a href="...">; a click sends HYPERLINK_CLICK; the kit never
//   follows a link itself;
// - a tab: an element with the attribute panel="ID"; a click, or an
//   ACTIVATE_CHILD event sent to it, checks it and the element ID and
//   unchecks the other tabs of the same parent and their panels;
// - a select: <select> or an element with type="select"; choosing one of its
//   <option> elements (a click, or checking it with setState) checks it,
//   unchecks the others, and writes its "value" attribute (its text when it
//   has none) on the select's first child element, which also shows the
//   option's text;
// - an include: <include src="URL"></include> takes the loaded data of URL
//   as its text.
// The states checked, disabled and focus show as the pseudo-classes
// :checked, :disabled and :focus; the attributes "checked" and "disabled"
// set those states when markup is loaded and when the attribute is set or
// removed. A disabled element, or one inside a disabled element, takes no
// clicks and gets no events.
//
// Every URL the page names (images, style sheets, includes) is asked of the
// host's onLoadData; the kit fetches nothing itself.
//
// Media: setMediaType picks the style-sheet branch, "screen" or
// "contrast-screen", through the media attribute of <style> and <link
// rel="stylesheet"> and through @media rules.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QPoint;
class QRect;

namespace litehtml {
class element;
}

namespace htmlayout {

// Element state bits.
inline constexpr unsigned STATE_FOCUS = 0x08;
inline constexpr unsigned STATE_CHECKED = 0x40;
inline constexpr unsigned STATE_DISABLED = 0x80;

// Behaviour event codes; a handler sees each event first with SINKING added
// (sinking phase), then without it (bubbling phase).
inline constexpr unsigned BUTTON_CLICK = 0;
inline constexpr unsigned BUTTON_STATE_CHANGED = 2;
inline constexpr unsigned HYPERLINK_CLICK = 0x80;
inline constexpr unsigned ACTIVATE_CHILD = 0x92;
inline constexpr unsigned SINKING = 0x8000;

// Why a behaviour event came.
inline constexpr unsigned BY_MOUSE_CLICK = 0;
inline constexpr unsigned BY_KEY_CLICK = 1;

// Where Element::setHtml puts the markup.
enum SetHtmlWhere : unsigned {
  SET_HTML_REPLACE_CONTENT = 0,
  SET_HTML_APPEND_AFTER_LAST = 2,
};

// Which rectangle of an element Element::location gives.
enum LocationArea {
  CONTENT_BOX,
  BORDER_BOX,
};

// What the host answers to a load request.
enum LoadResult : unsigned {
  LOAD_OK = 0,      // go on, with the data handed over by Page::dataReady, if any
  LOAD_DISCARD = 1, // the URL yields nothing
};

// A rectangle in page coordinates; a point lies in it when left <= x < right
// and top <= y < bottom.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Rect &) const = default;
};

// One line of text as the page lays it out: its words and the box around
// them, in page coordinates.
struct TextLine {
  std::u16string text;
  Rect box;
};

class Page;
struct PageState;

// A counted handle to an element of a page; empty when default-made or when
// a lookup found nothing. Every operation on an empty handle, or on an element
// no longer in its page, does nothing and reads as absent.
class Element {
public:
  Element() = default;
  explicit operator bool() const { return element_ != nullptr; }
  bool operator==(const Element &other) const { return element_ == other.element_; }

  // The first element in document order, this one included, whose "id"
  // attribute equals `id`.
  Element findById(std::u16string_view id) const;
  // Child elements (text is not counted).
  unsigned childCount() const;
  Element child(unsigned index) const;
  Element parent() const;
  std::u16string tagName() const;

  // An attribute's value, or nothing when it is absent. Names ignore case.
  std::optional<std::u16string> attribute(std::u16string_view name) const;
  // Sets the attribute, or removes it when `value` is nothing.
  void setAttribute(std::u16string_view name, std::optional<std::u16string_view> value);

  unsigned state() const;
  // Sets the bits of `set`, then clears those of `clear`. `updateNow` lays
  // the page out again at once (otherwise at the next drawing or measuring).
  void setState(unsigned set, unsigned clear, bool updateNow = true);

  // Sets one style property, ahead of the style sheets and the "style"
  // attribute (an empty value removes it).
  void setStyleAttribute(std::u16string_view name, std::u16string_view value);

  // Replaces the content with UTF-8 markup, or appends it after the last
  // child; false when the element is not in a page.
  bool setHtml(std::string_view utf8Markup, SetHtmlWhere where);
  // Replaces the content with plain text.
  void setInnerText(std::u16string_view text);
  std::u16string innerText() const;
  // Removes the element from its page.
  void remove();

  // The content or border box relative to the page's root; empty when the
  // element is not shown.
  Rect location(LocationArea area) const;
  // Asks the page's view to draw the element again.
  void update() const;

private:
  friend class Page;
  friend struct PageState;
  Element(std::shared_ptr<litehtml::element> element, std::weak_ptr<PageState> page);
  std::shared_ptr<PageState> page() const;

  std::shared_ptr<litehtml::element> element_;
  std::weak_ptr<PageState> page_;
};

// One behaviour event: its code (with SINKING in the sinking phase), the
// element it is for, the element that caused it and why.
struct BehaviorEvent {
  unsigned cmd = 0;
  Element target;
  Element source;
  unsigned reason = 0;
};

// Receives the page's behaviour events; true marks an event handled, which
// ends its dispatch.
class event_handler {
public:
  virtual ~event_handler() = default;
  virtual bool onBehaviorEvent(const BehaviorEvent &event);
};

// Receives the page's requests for the data of URLs. The default discards
// every request.
class CHTMLayoutHost {
public:
  virtual ~CHTMLayoutHost() = default;
  // Called while the page loads or inserts markup that names `url`; the host
  // hands the data over with page.dataReady(url, data) before it returns.
  virtual LoadResult onLoadData(Page &page, std::u16string_view url);
};

// A page: one document with its drawing, input and events.
class Page {
public:
  Page();
  ~Page();
  Page(const Page &) = delete;
  Page &operator=(const Page &) = delete;

  void setHost(CHTMLayoutHost *host);
  void attachEventHandler(event_handler *handler);
  void detachEventHandler(event_handler *handler);

  // "screen" or "contrast-screen"; applies to the page loaded and later ones.
  void setMediaType(std::u16string_view mediaType);
  std::u16string mediaType() const;

  // Loads UTF-8 markup as the page, in place of the previous one (whose
  // element handles then lead nowhere).
  void loadHtml(std::string_view utf8Markup);
  // Hands the data of a URL to the page (during the host's onLoadData, or
  // later for an image, which is then drawn again).
  void dataReady(std::u16string_view url, std::string_view data);

  Element root() const;
  Element findById(std::u16string_view id) const;

  // Queues a behaviour event for `target`; it is dispatched after the
  // current dispatch ends, or from the event loop when none is running.
  void postEvent(const Element &target, unsigned cmd, const Element &source, unsigned reason);
  // Dispatches the queued events now.
  void runPostedEvents();

  // The view: its size, drawing, input and the request to draw again.
  void setViewSize(int width, int height);
  int contentHeight();
  void paint(QPainter &painter, const QRect &clip);
  Element elementAt(const QPoint &point);
  void mouseMove(const QPoint &point);
  void mouseLeave();
  void mousePress(const QPoint &point);
  void mouseRelease(const QPoint &point);
  // Tab and Shift+Tab move the focus, Space and Enter click the focused
  // element; true when the key was used. `key` is a Qt::Key.
  bool keyPress(int key, bool shift);
  Element focusedElement() const;
  // The CSS cursor of the element under the mouse ("auto" when none).
  std::string cursor() const;
  // The lines of text the page shows, in document order: the words of one
  // block box (a button's or a cell's text is a box of its own) that share
  // a line, blanks collapsed; lines of no text and hidden text are left
  // out. Pictures of the page are checked against them.
  std::vector<TextLine> textLines();
  void setUpdateCallback(std::function<void()> callback);

private:
  std::shared_ptr<PageState> state_;
};

// `text` with &, <, >, " and ' written as character references, so it stands
// as text in markup or in a quoted attribute value.
std::u16string escapeHtml(std::u16string_view text);
std::string escapeHtml(std::string_view utf8Text);

} // namespace htmlayout

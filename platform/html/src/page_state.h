// The state behind a Page and its element handles: the litehtml document,
// its style sheets, the view, input and the event queue.
#pragma once

#include "container.h"
#include "markup.h"
#include "tavro/html/htmlayout.h"

#include <litehtml.h>

#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace htmlayout {

using ElementPtr = std::shared_ptr<litehtml::element>;

// A private attribute name (no markup can make one with a blank) that keeps
// the style properties set through Element::setStyleAttribute.
inline constexpr const char *kRuntimeStyle = " runtime-style";

// Whether a child counts as an element child: no text, no generated content.
bool isChildElement(const ElementPtr &child);

// What an element does when clicked.
enum class Behavior { None, Button, CheckBox, Link, Tab, Option };

struct PageState : std::enable_shared_from_this<PageState> {
  PageState();
  ~PageState();

  // Loading and resources.
  void load(std::string_view markup);
  std::optional<std::string> loadUrl(const std::string &url);
  std::string importStyleSheet(const std::string &url);
  void dataReady(const std::string &url, std::string_view data);

  // The tree.
  Element handle(const ElementPtr &element);
  bool inPage(const ElementPtr &element) const;
  bool insertHtml(const ElementPtr &target, std::string_view markup, SetHtmlWhere where);
  void setText(const ElementPtr &target, std::string_view utf8Text);
  void removeElement(const ElementPtr &element);
  void setAttribute(const ElementPtr &element, const std::string &name,
                    const std::optional<std::string> &value);

  // States.
  unsigned stateOf(const ElementPtr &element) const;
  void changeState(const ElementPtr &element, unsigned set, unsigned clear);
  bool isDisabled(const ElementPtr &element) const;
  bool isShown(const ElementPtr &element);

  // Styles and layout, brought up to date on demand: the whole tree after a
  // change of the sheets, the medium or the view, and only what a change of
  // one element's states, attributes or children can reach after that. A
  // page is styled as it loads.
  void restyleLater();
  void restyleLater(const ElementPtr &changed);
  void structureChangedAt(const ElementPtr &parent);
  void ensureLayout();
  void requestUpdate();

  // Behaviours and events.
  Behavior behaviorOf(const ElementPtr &element) const;
  ElementPtr behaviorElementAt(ElementPtr element) const;
  void activate(const ElementPtr &element, unsigned reason);
  void activateTab(const ElementPtr &tab);
  void chooseOption(const ElementPtr &option);
  bool dispatch(unsigned cmd, const ElementPtr &target, const ElementPtr &source, unsigned reason);
  void deliver(unsigned cmd, const ElementPtr &target, const ElementPtr &source, unsigned reason);
  void post(unsigned cmd, const ElementPtr &target, const ElementPtr &source, unsigned reason);
  void drainPosted();
  void setFocus(const ElementPtr &element);
  bool focusable(const ElementPtr &element);
  ElementPtr hit(int x, int y);

  Page *owner = nullptr;
  CHTMLayoutHost *host = nullptr;
  std::vector<event_handler *> handlers; // null entries were detached during a dispatch
  std::string medium = "screen";
  int width = 800;
  int height = 600;
  std::function<void()> updateCallback;

  litehtml::context &context; // shared by every page: the default sheet, parsed once
  std::unique_ptr<detail::QtContainer> container;
  litehtml::document::ptr document;

private:
  void afterInsert(const std::vector<ElementPtr> &subtrees);
  void rebuildStyleSheets();
  void restyle();
  void restyleAll();
  // Both true when elements nested too deep were hidden.
  bool restyleSubtree(const ElementPtr &top);
  bool limitShrinkToFit(const ElementPtr &top);
  std::vector<ElementPtr> restyleScopes();
  void initTableAround(const ElementPtr &changed);
  void adoptMediaLists();
  void forgetInput(const ElementPtr &removed);

public:
  std::vector<detail::StyleSource> styleSources;
  std::unique_ptr<litehtml::css> styleSheets;
  bool styleSheetsStale = true;
  bool restyleNeeded = false;                // the whole tree
  std::vector<ElementPtr> changedElements;   // each with what its change can reach
  std::vector<ElementPtr> changedStructures; // elements whose children changed
  bool siblingSelectors = false;             // a sheet has a "+" or "~" selector
  bool layoutNeeded = false;
  int importBudget = 0;

  std::map<std::string, std::optional<std::string>> resources; // data by URL; nothing for a discarded one
  const std::string *request = nullptr;                        // the URL being asked of the host

  ElementPtr focus;
  ElementPtr pressed;
  std::vector<ElementPtr> hovered; // the element under the mouse and its ancestors

  struct PostedEvent {
    unsigned cmd;
    ElementPtr target;
    ElementPtr source;
    unsigned reason;
  };
  std::deque<PostedEvent> posted;
  int dispatchDepth = 0;
  bool draining = false;
  bool drainScheduled = false;
  std::unique_ptr<QObject> poster; // runs queued events from the event loop
};

} // namespace htmlayout

// The page's document, style sheets, behaviours and event dispatch.
#include "page_state.h"

#include "litehtml_access.h"
#include "master_css.h"
#include "style_media.h"

#include "tavro/platform/text.h"

#include <algorithm>
#include <utility>

namespace htmlayout {
namespace {

using detail::TagAccess;

// Style sheets a page may pull in through @import while it is styled.
constexpr int kImportBudget = 32;
// litehtml lays out a shrink-to-fit box (table, cell, inline block, float)
// by laying out its content more than once, so time doubles with each such
// box nested inside another: past this many the inner ones are not shown.
// Eight is well past what the program's pages nest.
constexpr int kMaxShrinkToFitNesting = 8;
litehtml::html_tag *tagOf(const ElementPtr &element) {
  return dynamic_cast<litehtml::html_tag *>(element.get());
}

std::string tagNameOf(const ElementPtr &element) {
  const char *name = element ? element->get_tagName() : nullptr;
  return platform::ascii_lower_copy(name != nullptr ? name : "");
}

std::string attributeOf(const ElementPtr &element, const char *name) {
  const char *value = element ? element->get_attr(name) : nullptr;
  return value != nullptr ? value : "";
}

bool hasAttribute(const ElementPtr &element, const char *name) {
  return element && element->get_attr(name) != nullptr;
}

bool hasPseudo(const ElementPtr &element, const char *name) {
  const litehtml::html_tag *tag = tagOf(element);
  if (tag == nullptr)
    return false;
  const litehtml::string_vector &classes = TagAccess::pseudoClasses(*tag);
  return std::find(classes.begin(), classes.end(), name) != classes.end();
}

void setPseudo(const ElementPtr &element, const char *name, bool on) {
  if (tagOf(element) != nullptr && hasPseudo(element, name) != on)
    element->set_pseudo_class(name, on);
}

// Calls `visit` on every element of the subtree in document order; `visit`
// returns false to skip an element's children. Iterative: the tree may be
// as deep as the markup pass lets it be.
template <typename Visit> void walk(const ElementPtr &top, Visit visit) {
  if (!top)
    return;
  std::vector<ElementPtr> stack{top};
  while (!stack.empty()) {
    ElementPtr element = std::move(stack.back());
    stack.pop_back();
    if (!visit(element))
      continue;
    for (std::size_t i = element->get_children_count(); i > 0; --i)
      stack.push_back(element->get_child(static_cast<int>(i - 1)));
  }
}

bool isSelect(const ElementPtr &element) {
  return tagOf(element) != nullptr && (tagNameOf(element) == "select" ||
                                       platform::ascii_lower_copy(attributeOf(element, "type")) == "select");
}

ElementPtr selectOf(const ElementPtr &option) {
  for (ElementPtr up = option->parent(); up; up = up->parent())
    if (isSelect(up))
      return up;
  return nullptr;
}

bool isAncestorOrSelf(const ElementPtr &ancestor, ElementPtr element) {
  for (; element; element = element->parent())
    if (element == ancestor)
      return true;
  return false;
}

ElementPtr firstChildElement(const ElementPtr &element) {
  for (std::size_t i = 0; i < element->get_children_count(); ++i) {
    ElementPtr child = element->get_child(static_cast<int>(i));
    if (isChildElement(child))
      return child;
  }
  return nullptr;
}

// The wrapper that gives a fragment the parsing context of its target, and
// the tags down to the element whose children are the fragment's nodes.
struct FragmentContext {
  std::string open;
  std::string close;
  std::vector<std::string> path;
};

FragmentContext contextFor(const std::string &tag) {
  if (tag == "table")
    return {"<table>", "</table>", {"table"}};
  if (tag == "tbody" || tag == "thead" || tag == "tfoot")
    return {"<table><" + tag + ">", "</" + tag + "></table>", {"table", tag}};
  if (tag == "tr")
    return {"<table><tbody><tr>", "</tr></tbody></table>", {"table", "tbody", "tr"}};
  if (tag == "td" || tag == "th")
    return {"<table><tbody><tr><" + tag + ">",
            "</" + tag + "></tr></tbody></table>",
            {"table", "tbody", "tr", tag}};
  if (tag == "select")
    return {"<select>", "</select>", {"select"}};
  return {};
}

ElementPtr childWithTag(const ElementPtr &parent, const std::string &tag) {
  for (std::size_t i = 0; parent && i < parent->get_children_count(); ++i) {
    ElementPtr child = parent->get_child(static_cast<int>(i));
    if (tagNameOf(child) == tag)
      return child;
  }
  return nullptr;
}

std::vector<ElementPtr> childrenOf(const ElementPtr &parent) {
  std::vector<ElementPtr> out;
  for (std::size_t i = 0; parent && i < parent->get_children_count(); ++i)
    out.push_back(parent->get_child(static_cast<int>(i)));
  return out;
}

int depthOf(ElementPtr element) {
  int depth = 0;
  for (; element; element = element->parent())
    ++depth;
  return depth;
}

} // namespace

bool isChildElement(const ElementPtr &child) {
  return tagOf(child) != nullptr && !tagNameOf(child).starts_with("::");
}

namespace {

// The default sheet, parsed once for the process: pages only read it.
litehtml::context &sharedContext() {
  static litehtml::context shared;
  static const bool loaded = (shared.load_master_stylesheet(detail::kMasterStyleSheet), true);
  (void)loaded;
  return shared;
}

} // namespace

PageState::PageState() : context(sharedContext()), poster(std::make_unique<QObject>()) {
  detail::ContainerSite site;
  site.load = [this](const std::string &url) { return loadUrl(url); };
  site.importStyleSheet = [this](const std::string &url) { return importStyleSheet(url); };
  site.requestUpdate = [this] { requestUpdate(); };
  container = std::make_unique<detail::QtContainer>(std::move(site));
  container->setViewSize(width, height);
}

// The document goes first: it gives its fonts back to the container.
PageState::~PageState() {
  focus.reset();
  pressed.reset();
  hovered.clear();
  posted.clear();
  document.reset();
}

void PageState::load(std::string_view markup) {
  focus.reset();
  pressed.reset();
  hovered.clear();
  resources.clear();
  container->forgetImages();
  detail::PreparedMarkup prepared = detail::prepareMarkup(markup, detail::kPageBaseDepth);
  styleSources = std::move(prepared.styles);
  restyleNeeded = false;
  changedElements.clear();
  changedStructures.clear();
  layoutNeeded = true;
  // litehtml styles a new document with the default sheet and the sheets it
  // is handed, so the page's sheets are read first (an empty document
  // resolves their @import and @media rules) and the page is styled once.
  document = litehtml::document::createFromUTF8("", container.get(), &context);
  rebuildStyleSheets();
  document = litehtml::document::createFromUTF8(prepared.markup.c_str(), container.get(), &context,
                                                styleSheets.get());
  if (!document || !document->root()) {
    restyleLater();
    return;
  }
  ElementPtr root = document->root();
  adoptMediaLists();
  if (limitShrinkToFit(root))
    root->init();
  afterInsert({root});
}

std::optional<std::string> PageState::loadUrl(const std::string &url) {
  auto known = resources.find(url);
  if (known != resources.end())
    return known->second;
  resources[url] = std::nullopt;
  if (host == nullptr || owner == nullptr || url.empty())
    return std::nullopt;
  auto keep = shared_from_this();
  const std::string *outer = request;
  request = &url;
  LoadResult result = host->onLoadData(*owner, platform::utf8_to_utf16(url));
  request = outer;
  if (result == LOAD_DISCARD)
    resources[url] = std::nullopt;
  return resources[url];
}

std::string PageState::importStyleSheet(const std::string &url) {
  if (importBudget <= 0)
    return {};
  --importBudget;
  return detail::rewriteMediaRules(loadUrl(url).value_or(""), medium);
}

void PageState::dataReady(const std::string &url, std::string_view data) {
  resources[url] = std::string(data);
  container->forgetImage(url);
  if (request == nullptr || *request != url) {
    restyleLater(); // a picture that comes later may change its size
    requestUpdate();
  }
}

Element PageState::handle(const ElementPtr &element) {
  if (!element)
    return {};
  return Element(element, weak_from_this());
}

bool PageState::inPage(const ElementPtr &element) const {
  if (!element || !document || element->get_document() != document)
    return false;
  ElementPtr root = document->root();
  return isAncestorOrSelf(root, element);
}

bool PageState::insertHtml(const ElementPtr &target, std::string_view markup, SetHtmlWhere where) {
  if (!inPage(target) || tagOf(target) == nullptr)
    return false;
  detail::PreparedMarkup prepared = detail::prepareMarkup(markup, depthOf(target));
  if (!prepared.styles.empty()) {
    for (detail::StyleSource &source : prepared.styles)
      styleSources.push_back(std::move(source));
    styleSheetsStale = true;
  }
  FragmentContext wrap = contextFor(tagNameOf(target));
  std::string text = wrap.open + prepared.markup + wrap.close;

  // The fragment is parsed as a document of its own, whose nodes then move
  // here: litehtml's own insertion parses it as a document too, but keeps
  // every table part it ever made and fixes them all up again at each
  // insertion, which fails on parts that were removed since.
  litehtml::document::ptr fragment =
      litehtml::document::createFromUTF8(text.c_str(), container.get(), &context);
  if (!fragment || !fragment->root())
    return false;
  std::vector<ElementPtr> nodes;
  ElementPtr html = fragment->root();
  if (wrap.path.empty()) {
    for (const char *part : {"head", "body"})
      for (ElementPtr &node : childrenOf(childWithTag(html, part)))
        nodes.push_back(std::move(node));
  } else {
    ElementPtr at = childWithTag(html, "body");
    for (const std::string &tag : wrap.path)
      at = childWithTag(at, tag);
    nodes = childrenOf(at);
  }
  for (const ElementPtr &node : nodes) {
    if (ElementPtr from = node->parent())
      from->removeChild(node);
    walk(node, [&](const ElementPtr &element) {
      detail::ElementAccess::document(*element) = document;
      return true;
    });
  }
  fragment.reset();

  if (where == SET_HTML_REPLACE_CONTENT) {
    for (ElementPtr &child : childrenOf(target)) {
      forgetInput(child);
      target->removeChild(child);
    }
  }
  for (const ElementPtr &node : nodes) {
    target->appendChild(node);
    node->parent(target);
  }
  afterInsert(nodes);
  structureChangedAt(target);
  requestUpdate();
  return true;
}

void PageState::setText(const ElementPtr &target, std::string_view utf8Text) {
  insertHtml(target, escapeHtml(utf8Text), SET_HTML_REPLACE_CONTENT);
}

void PageState::removeElement(const ElementPtr &element) {
  if (!inPage(element))
    return;
  ElementPtr parent = element->parent();
  if (!parent)
    return; // the root stays
  forgetInput(element);
  parent->removeChild(element);
  structureChangedAt(parent);
  requestUpdate();
}

void PageState::forgetInput(const ElementPtr &removed) {
  if (focus && isAncestorOrSelf(removed, focus))
    focus.reset();
  if (pressed && isAncestorOrSelf(removed, pressed))
    pressed.reset();
  if (std::find(hovered.begin(), hovered.end(), removed) != hovered.end())
    hovered.clear();
}

void PageState::setAttribute(const ElementPtr &element, const std::string &name,
                             const std::optional<std::string> &value) {
  litehtml::html_tag *tag = tagOf(element);
  if (tag == nullptr || name.empty())
    return;
  if (value) {
    tag->set_attr(name.c_str(), value->c_str());
  } else {
    tag->set_attr(name.c_str(), ""); // lets the class list follow
    TagAccess::attributes(*tag).erase(name);
  }
  if (name == "checked")
    changeState(element, value ? STATE_CHECKED : 0, value ? 0 : STATE_CHECKED);
  else if (name == "disabled")
    changeState(element, value ? STATE_DISABLED : 0, value ? 0 : STATE_DISABLED);
  else if (name == "src" && tagNameOf(element) == "img")
    tag->parse_attributes();
  restyleLater(element);
  requestUpdate();
}

void PageState::afterInsert(const std::vector<ElementPtr> &subtrees) {
  std::vector<ElementPtr> includes;
  std::vector<ElementPtr> chosen;
  for (const ElementPtr &top : subtrees) {
    walk(top, [&](const ElementPtr &element) {
      if (tagOf(element) == nullptr)
        return false;
      if (hasAttribute(element, "disabled")) {
        setPseudo(element, "disabled", true);
        restyleLater(element);
      }
      if (hasAttribute(element, "checked")) {
        setPseudo(element, "checked", true);
        restyleLater(element);
        if (behaviorOf(element) == Behavior::Option)
          chosen.push_back(element);
      }
      if (tagNameOf(element) == "include" && hasAttribute(element, "src"))
        includes.push_back(element);
      return true;
    });
  }
  for (const ElementPtr &option : chosen)
    chooseOption(option);
  for (const ElementPtr &include : includes)
    setText(include, loadUrl(attributeOf(include, "src")).value_or(""));
}

unsigned PageState::stateOf(const ElementPtr &element) const {
  unsigned state = 0;
  if (hasPseudo(element, "focus"))
    state |= STATE_FOCUS;
  if (hasPseudo(element, "checked"))
    state |= STATE_CHECKED;
  if (hasPseudo(element, "disabled"))
    state |= STATE_DISABLED;
  return state;
}

void PageState::changeState(const ElementPtr &element, unsigned set, unsigned clear) {
  if (tagOf(element) == nullptr)
    return;
  unsigned before = stateOf(element);
  unsigned after = (before | set) & ~clear;
  setPseudo(element, "checked", (after & STATE_CHECKED) != 0);
  setPseudo(element, "disabled", (after & STATE_DISABLED) != 0);
  if ((after & STATE_FOCUS) != (before & STATE_FOCUS))
    setFocus((after & STATE_FOCUS) != 0 ? element : nullptr);
  if ((after & STATE_CHECKED) != 0 && (before & STATE_CHECKED) == 0 &&
      behaviorOf(element) == Behavior::Option)
    chooseOption(element);
  if (after != before) {
    restyleLater(element);
    requestUpdate();
  }
}

bool PageState::isDisabled(const ElementPtr &element) const {
  for (ElementPtr up = element; up; up = up->parent())
    if (hasPseudo(up, "disabled"))
      return true;
  return false;
}

bool PageState::isShown(const ElementPtr &element) {
  if (!inPage(element))
    return false;
  ensureLayout();
  if (element->get_visibility() != litehtml::visibility_visible)
    return false;
  for (ElementPtr up = element; up; up = up->parent())
    if (up->get_display() == litehtml::display_none || up->skip())
      return false;
  return true;
}

void PageState::restyleLater() {
  restyleNeeded = true;
  changedElements.clear();
  layoutNeeded = true;
}

void PageState::restyleLater(const ElementPtr &changed) {
  layoutNeeded = true;
  if (restyleNeeded || tagOf(changed) == nullptr)
    return; // the whole tree is styled anyway, or nothing matches a text
  changedElements.push_back(changed);
}

// A change of an element's children reaches what a change of its states
// does (its subtree, and its later siblings through sibling selectors): the
// structural pseudo-classes and sibling selectors of its children match
// inside its subtree, and nothing matches on an element's descendants.
void PageState::structureChangedAt(const ElementPtr &parent) {
  changedStructures.push_back(parent);
  restyleLater(parent);
}

void PageState::requestUpdate() {
  if (updateCallback)
    updateCallback();
}

void PageState::ensureLayout() {
  if (!document || !document->root())
    return;
  if (restyleNeeded || !changedElements.empty())
    restyle();
  if (layoutNeeded) {
    layoutNeeded = false;
    document->render(std::max(width, 0));
  }
}

void PageState::rebuildStyleSheets() {
  styleSheets = std::make_unique<litehtml::css>();
  importBudget = kImportBudget;
  for (const detail::StyleSource &source : styleSources) {
    if (!detail::mediaListMatches(source.media, medium))
      continue;
    std::string text = source.link ? loadUrl(source.text).value_or("") : source.text;
    text = detail::rewriteMediaRules(text, medium);
    styleSheets->parse_stylesheet(text.c_str(), "", document, nullptr);
  }
  styleSheets->sort_selectors();
  siblingSelectors = false;
  for (const litehtml::css *sheet : {&context.master_css(), styleSheets.get()})
    for (const litehtml::css_selector::ptr &selector : sheet->selectors())
      for (const litehtml::css_selector *part = selector.get(); part != nullptr; part = part->m_left.get())
        if (part->m_combinator == litehtml::combinator_adjacent_sibling ||
            part->m_combinator == litehtml::combinator_general_sibling)
          siblingSelectors = true;
  document->media_changed();
  styleSheetsStale = false;
}

void PageState::restyle() {
  if (restyleNeeded || styleSheetsStale || !styleSheets) {
    restyleAll();
    return;
  }
  for (const ElementPtr &top : restyleScopes())
    if (restyleSubtree(top))
      initTableAround(top);
  changedElements.clear();
  for (const ElementPtr &changed : changedStructures)
    if (inPage(changed))
      initTableAround(changed);
  changedStructures.clear();
  layoutNeeded = true;
}

void PageState::restyleAll() {
  restyleNeeded = false;
  changedElements.clear();
  if (styleSheetsStale || !styleSheets)
    rebuildStyleSheets();
  ElementPtr root = document->root();
  bool hidden = restyleSubtree(root);
  if (hidden || !changedStructures.empty())
    root->init();
  changedStructures.clear();
  layoutNeeded = true;
}

// litehtml gives a table the grid of its rows and cells when it initialises
// it: a change of the elements inside a table builds the grid of the nearest
// table around them again (its cells' content has no part in the grid).
void PageState::initTableAround(const ElementPtr &changed) {
  ElementPtr top = changed;
  for (ElementPtr up = changed; up; up = up->parent()) {
    if (tagOf(up) == nullptr)
      continue;
    litehtml::style_display display = up->get_display();
    if (display == litehtml::display_table || display == litehtml::display_inline_table) {
      top = up;
      break;
    }
  }
  top->init();
}

// The page's sheets were read with the empty document made before the
// page: their media lists become the page's, so that a new view size
// weighs them again.
void PageState::adoptMediaLists() {
  std::set<const litehtml::media_query_list *> seen;
  for (const litehtml::css_selector::ptr &selector : styleSheets->selectors())
    if (selector->m_media_query && seen.insert(selector->m_media_query.get()).second)
      document->add_media_list(selector->m_media_query);
}

// What the changed elements' states and attributes can reach: each one's
// subtree and, when a sheet has a sibling selector, the subtrees of its
// later siblings; a subtree inside another is left out. Elements gone from
// the page are skipped (their removal restyles their parent).
std::vector<ElementPtr> PageState::restyleScopes() {
  std::vector<ElementPtr> reached;
  std::set<const litehtml::element *> seen;
  auto reach = [&](const ElementPtr &element) {
    if (tagOf(element) != nullptr && seen.insert(element.get()).second)
      reached.push_back(element);
  };
  for (const ElementPtr &changed : changedElements) {
    if (!inPage(changed))
      continue;
    reach(changed);
    ElementPtr parent = changed->parent();
    if (!siblingSelectors || !parent)
      continue;
    bool later = false;
    for (const ElementPtr &sibling : childrenOf(parent)) {
      if (later)
        reach(sibling);
      later = later || sibling == changed;
    }
  }
  std::vector<ElementPtr> tops;
  for (const ElementPtr &element : reached) {
    bool inner = false;
    for (ElementPtr up = element->parent(); up && !inner; up = up->parent())
      inner = seen.count(up.get()) != 0;
    if (!inner)
      tops.push_back(element);
  }
  return tops;
}

// Styles one subtree again from the default sheet, the page's sheets, the
// "style" attributes and the properties set at run time (those marked
// important, so that the "style" attribute, which litehtml reads last, does
// not override them). litehtml only re-evaluates the selectors an element
// matched when it was first styled, which misses changed attributes and
// classes, so each element's remembered selectors are dropped first. The
// parent's styles are current, so what the subtree inherits is too.
bool PageState::restyleSubtree(const ElementPtr &top) {
  walk(top, [](const ElementPtr &element) {
    if (litehtml::html_tag *tag = tagOf(element))
      TagAccess::usedStyles(*tag).clear();
    return true;
  });
  top->refresh_styles();
  top->apply_stylesheet(context.master_css());
  top->apply_stylesheet(*styleSheets);
  walk(top, [](const ElementPtr &element) {
    if (tagOf(element) == nullptr)
      return false;
    if (const char *style = element->get_attr(kRuntimeStyle))
      element->add_style(style, "");
    return true;
  });
  top->parse_styles(false);
  return limitShrinkToFit(top);
}

namespace {

bool shrinksToFit(const ElementPtr &element) {
  litehtml::style_display display = element->get_display();
  return display == litehtml::display_inline_block || display == litehtml::display_inline_table ||
         display == litehtml::display_table || display == litehtml::display_table_cell ||
         element->get_float() != litehtml::float_none;
}

} // namespace

bool PageState::limitShrinkToFit(const ElementPtr &top) {
  bool hidden = false;
  int above = 0;
  for (ElementPtr up = top->parent(); up; up = up->parent())
    if (tagOf(up) != nullptr && shrinksToFit(up))
      ++above;
  std::vector<std::pair<ElementPtr, int>> stack{{top, above}};
  while (!stack.empty()) {
    auto [element, outer] = std::move(stack.back());
    stack.pop_back();
    if (tagOf(element) == nullptr || element->get_display() == litehtml::display_none)
      continue;
    int nesting = outer + (shrinksToFit(element) ? 1 : 0);
    if (nesting > kMaxShrinkToFitNesting) {
      element->add_style("display:none !important", "");
      element->parse_styles(false);
      hidden = true;
      continue;
    }
    for (std::size_t i = element->get_children_count(); i > 0; --i)
      stack.emplace_back(element->get_child(static_cast<int>(i - 1)), nesting);
  }
  return hidden;
}

Behavior PageState::behaviorOf(const ElementPtr &element) const {
  if (tagOf(element) == nullptr)
    return Behavior::None;
  if (hasAttribute(element, "panel"))
    return Behavior::Tab;
  std::string tag = tagNameOf(element);
  std::string type = platform::ascii_lower_copy(attributeOf(element, "type"));
  if (tag == "option" && selectOf(element))
    return Behavior::Option;
  if (tag == "a" && hasAttribute(element, "href"))
    return Behavior::Link;
  if ((tag == "button" || tag == "input") && type == "checkbox")
    return Behavior::CheckBox;
  if (tag == "button" || (tag == "input" && (type == "button" || type == "submit" || type == "reset")))
    return Behavior::Button;
  return Behavior::None;
}

ElementPtr PageState::behaviorElementAt(ElementPtr element) const {
  for (; element; element = element->parent())
    if (behaviorOf(element) != Behavior::None)
      return element;
  return nullptr;
}

void PageState::activate(const ElementPtr &element, unsigned reason) {
  if (!inPage(element) || isDisabled(element))
    return;
  switch (behaviorOf(element)) {
  case Behavior::Button:
    dispatch(BUTTON_CLICK, element, element, reason);
    break;
  case Behavior::CheckBox:
    changeState(element, stateOf(element) & STATE_CHECKED ? 0 : STATE_CHECKED,
                stateOf(element) & STATE_CHECKED ? STATE_CHECKED : 0);
    dispatch(BUTTON_STATE_CHANGED, element, element, reason);
    break;
  case Behavior::Link:
    dispatch(HYPERLINK_CLICK, element, element, reason);
    break;
  case Behavior::Tab:
    deliver(ACTIVATE_CHILD, element, element, reason);
    break;
  case Behavior::Option:
    chooseOption(element);
    break;
  case Behavior::None:
    break;
  }
}

void PageState::activateTab(const ElementPtr &tab) {
  ElementPtr parent = tab->parent();
  ElementPtr root = document->root();
  for (const ElementPtr &sibling : parent ? childrenOf(parent) : std::vector<ElementPtr>{tab}) {
    if (behaviorOf(sibling) != Behavior::Tab)
      continue;
    bool current = sibling == tab;
    if (hasPseudo(sibling, "checked") != current)
      restyleLater(sibling);
    setPseudo(sibling, "checked", current);
    std::string panelId = attributeOf(sibling, "panel");
    Element panel = handle(root).findById(platform::utf8_to_utf16(panelId));
    if (panel && !panelId.empty()) {
      if (hasPseudo(panel.element_, "checked") != current)
        restyleLater(panel.element_);
      setPseudo(panel.element_, "checked", current);
    }
  }
  requestUpdate();
}

void PageState::chooseOption(const ElementPtr &option) {
  ElementPtr select = selectOf(option);
  if (!select)
    return;
  walk(select, [&](const ElementPtr &element) {
    if (tagNameOf(element) == "option" && element != option)
      setPseudo(element, "checked", false);
    return true;
  });
  setPseudo(option, "checked", true);
  restyleLater(select);
  std::string text;
  option->get_text(text);
  std::string value = hasAttribute(option, "value") ? attributeOf(option, "value") : text;
  if (ElementPtr first = firstChildElement(select); first && first != option) {
    if (litehtml::html_tag *tag = tagOf(first))
      tag->set_attr("value", value.c_str());
    setText(first, text);
  }
  requestUpdate();
}

bool PageState::dispatch(unsigned cmd, const ElementPtr &target, const ElementPtr &source, unsigned reason) {
  if (!inPage(target) || isDisabled(target))
    return false;
  auto keep = shared_from_this();
  struct Depth {
    int &depth;
    explicit Depth(int &d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  };
  bool handled = false;
  {
    Depth depth(dispatchDepth);
    BehaviorEvent event{cmd | SINKING, handle(target), handle(source), reason};
    for (unsigned phase = 0; phase < 2 && !handled; ++phase) {
      for (std::size_t i = 0; i < handlers.size() && !handled; ++i)
        if (handlers[i] != nullptr)
          handled = handlers[i]->onBehaviorEvent(event);
      event.cmd = cmd;
    }
  }
  if (dispatchDepth == 0) {
    std::erase(handlers, nullptr);
    drainPosted();
  }
  return handled;
}

// A delivered event: ACTIVATE_CHILD makes a tab current before handlers see it.
void PageState::deliver(unsigned cmd, const ElementPtr &target, const ElementPtr &source, unsigned reason) {
  if (!inPage(target) || isDisabled(target))
    return;
  if (cmd == ACTIVATE_CHILD && behaviorOf(target) == Behavior::Tab)
    activateTab(target);
  dispatch(cmd, target, source, reason);
}

void PageState::post(unsigned cmd, const ElementPtr &target, const ElementPtr &source, unsigned reason) {
  if (!target)
    return;
  posted.push_back({cmd, target, source, reason});
  if (dispatchDepth > 0 || drainScheduled)
    return;
  drainScheduled = true;
  QMetaObject::invokeMethod(
      poster.get(),
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->drainScheduled = false;
          self->drainPosted();
        }
      },
      Qt::QueuedConnection);
}

void PageState::drainPosted() {
  if (draining || dispatchDepth > 0)
    return;
  auto keep = shared_from_this();
  draining = true;
  while (!posted.empty()) {
    PostedEvent event = std::move(posted.front());
    posted.pop_front();
    deliver(event.cmd, event.target, event.source, event.reason);
  }
  draining = false;
}

void PageState::setFocus(const ElementPtr &element) {
  if (focus == element)
    return;
  if (focus) {
    setPseudo(focus, "focus", false);
    restyleLater(focus);
  }
  focus = element;
  if (focus) {
    setPseudo(focus, "focus", true);
    restyleLater(focus);
  }
  requestUpdate();
}

bool PageState::focusable(const ElementPtr &element) {
  return behaviorOf(element) != Behavior::None && !isDisabled(element) && isShown(element);
}

ElementPtr PageState::hit(int x, int y) {
  ensureLayout();
  if (!document || !document->root())
    return nullptr;
  return document->root()->get_element_by_point(x, y, x, y);
}

} // namespace htmlayout

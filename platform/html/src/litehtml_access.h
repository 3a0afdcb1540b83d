// Reaches the parts of litehtml's elements that its public header declares
// protected, through derived classes, for what the page needs and litehtml
// offers no call for: removing an attribute, reading pseudo-classes,
// dropping the selectors an element remembers before it is styled again, and
// moving an element parsed in one document into another.
#pragma once

#include <litehtml.h>

namespace htmlayout::detail {

struct TagAccess : litehtml::html_tag {
  static litehtml::string_map &attributes(litehtml::html_tag &tag) { return tag.*(&TagAccess::m_attrs); }
  static const litehtml::string_vector &pseudoClasses(const litehtml::html_tag &tag) {
    return tag.*(&TagAccess::m_pseudo_classes);
  }
  static litehtml::used_selector::vector &usedStyles(litehtml::html_tag &tag) {
    return tag.*(&TagAccess::m_used_styles);
  }
};

struct ElementAccess : litehtml::element {
  static std::weak_ptr<litehtml::document> &document(litehtml::element &element) {
    return element.*(&ElementAccess::m_doc);
  }
};

} // namespace htmlayout::detail

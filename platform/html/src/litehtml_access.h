// Reaches the parts of litehtml's elements that its public header declares
// protected, through a derived class, for what the page needs and litehtml
// offers no call for: removing an attribute, reading pseudo-classes and
// dropping the selectors an element remembers before it is styled again.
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

} // namespace htmlayout::detail

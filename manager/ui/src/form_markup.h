// What the main window's panels share: the profile's services, texts made
// safe for markup, and markup handed to the page.
#pragma once

#include <string>
#include <string_view>

#include "tavro/app/application_services.h"
#include "tavro/html/htmlayout.h"

namespace manager::form {

inline IApplicationServices *services() { return Singleton<IApplicationServices>::getInstance(); }

// Text (from products, replies, translations, links) as it may stand in
// markup or in a quoted attribute value: it can add no element or
// attribute.
inline std::u16string escaped(std::u16string_view text) { return htmlayout::escapeHtml(text); }

// "res:NAME.TYPE" for an image of the resource libraries.
inline std::u16string imageUrl(std::u16string_view name) {
  return u"res:" + std::u16string(name) + u".IMAGE";
}

// Puts UTF-16 markup into the element (missing elements are skipped).
void setMarkup(const htmlayout::Element &element, const std::u16string &markup,
               htmlayout::SetHtmlWhere where);

// Removes every child of the element after its first (the header row).
void removeRowsAfterHeader(const htmlayout::Element &table);

// Sets or clears the state bits with an immediate update.
void setChecked(const htmlayout::Element &element, bool checked);

} // namespace manager::form

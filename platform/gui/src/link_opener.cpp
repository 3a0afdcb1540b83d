// The link opener on QDesktopServices.
#include "tavro/gui/link_opener.h"

#include "link_opener_internal.h"
#include "tavro/platform/text.h"
#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace platform {
namespace {

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool sameScheme(std::u16string_view a, std::u16string_view b) { return platform::equal_ascii_nocase(a, b); }

// The checked URL, or an invalid one.
QUrl checkedUrl(std::u16string_view text, std::initializer_list<std::u16string_view> allowedSchemes) {
  if (text.empty() || !isAsciiLetter(text.front()))
    return {};
  for (char16_t c : text)
    if (c <= u' ' || c == 0x7F || (c >= 0x80 && c <= 0x9F))
      return {};
  std::size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos)
    return {};
  std::u16string_view scheme = text.substr(0, colon);
  bool allowed = false;
  // Schemes compare ignoring ASCII case; with an empty list, allowed stays false and every text is
  // refused.
  for (std::u16string_view s : allowedSchemes)
    allowed = allowed || sameScheme(scheme, s);
  if (!allowed)
    return {};
  // Parsed in StrictMode; a result that is invalid, such as one with port 99999, or one that is
  // relative is refused.
  QUrl url(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative())
    return {};
  if ((sameScheme(scheme, u"http") || sameScheme(scheme, u"https")) && url.host().isEmpty())
    return {};
  return url;
}

} // namespace

bool is_link_allowed(std::u16string_view url, std::initializer_list<std::u16string_view> allowedSchemes) {
  return checkedUrl(url, allowedSchemes).isValid();
}

bool open_link(std::u16string_view url, std::initializer_list<std::u16string_view> allowedSchemes) {
  QUrl checked = checkedUrl(url, allowedSchemes);
  // The desktop opener is reached only when the check passed, and its own result is returned.
  return checked.isValid() && QDesktopServices::openUrl(checked);
}

} // namespace platform

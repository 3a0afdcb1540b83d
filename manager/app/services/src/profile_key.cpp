// Profile keys and their order.
#include "tavro/app/application_services.h"
#include "tavro/platform/text.h"

namespace manager {

std::u16string makeProfileKey(std::u16string_view vendor, std::u16string_view integration) {
  if (vendor.empty() && integration.empty())
    return {};
  // The registered name of the default profile is "profile-TAVRO-TAVRO".
  if (platform::equal_nocase(vendor, u"TAVRO") && platform::equal_nocase(integration, u"TAVRO"))
    return {};
  std::u16string key(vendor);
  key += u'\x1F';
  key += integration;
  return key;
}

// Not platform::compare_nocase, which folds to upper case: here '_', '[' and
// the other units between the cases sort before the letters.
int compareProfileKeys(std::u16string_view a, std::u16string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = platform::to_lower(a[i]);
    char16_t y = platform::to_lower(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  if (a.size() == b.size())
    return 0;
  return a.size() < b.size() ? -1 : 1;
}

} // namespace manager

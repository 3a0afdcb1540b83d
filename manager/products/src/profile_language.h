// The interface language of a profile's resources, as the products show
// their content texts in it.
#pragma once

#include <cstdint>
#include <string>

namespace manager {

// The current language of the resource manager of the profile of vendor
// and integration; 0 (no language) when there is no such profile.
std::uint16_t profileLanguage(const std::u16string &vendor, const std::u16string &integration);

} // namespace manager

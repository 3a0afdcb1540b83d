// Values placed in the services' query strings.
#pragma once

#include <string>

namespace manager {

// The value percent-encoded (its UTF-8 bytes; letters, digits and "-._~"
// stay), so that a "&" or "=" in it cannot change the query.
std::u16string escapeQueryValue(const std::u16string &value);

} // namespace manager

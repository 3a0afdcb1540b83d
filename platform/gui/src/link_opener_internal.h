// What only the link opener's tests use.
#pragma once

#include <initializer_list>
#include <string_view>

namespace platform {

// Whether open_link would hand url to the opener.
bool is_link_allowed(std::u16string_view url, std::initializer_list<std::u16string_view> allowedSchemes);

} // namespace platform

// The page's default style sheet: how HTML elements look before the page's
// own style sheets speak.
#pragma once

namespace htmlayout::detail {

extern const char *const kMasterStyleSheet;

} // namespace htmlayout::detail

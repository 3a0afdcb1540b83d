// The texts the speakers print in their event lines (covered text, mark and
// bookmark names), escaped so that one event is always one line.
#pragma once

#include <string>
#include <string_view>

namespace speak {

// A text as an event line shows it, so that one event is always one line
// and the text can be read back exactly: a backslash becomes "\\", a line
// feed "\n", a carriage return "\r", a tab "\t", any other control
// character (U+0000..U+001F, U+007F) "\xHH", one of U+0080..U+009F "\u00HH",
// and a byte that is not UTF-8 "\xHH" (HH in upper case). Everything else
// stays as it is.
std::string event_text(std::string_view text);

} // namespace speak

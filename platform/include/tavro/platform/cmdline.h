// The process's command line in UTF-16, and the Windows command-line text
// form: arguments joined into one text and split back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavro/platform/export.h"

namespace platform {

// The arguments the process was started with (program first), read from
// /proc/self/cmdline and decoded from UTF-8; empty when it cannot be read.
TAVRO_PLATFORM_API std::vector<std::u16string> command_line_tokens();

// The arguments as one text that command_line_split gives back: the first
// (the program) in quotes when it is empty or holds a blank, any quote in it
// dropped (a program path cannot carry one); every later argument in quotes
// when it is empty or holds a blank, tab, line break or quote, with quotes and
// the backslashes before them escaped.
TAVRO_PLATFORM_API std::u16string command_line_join(const std::vector<std::u16string> &arguments);

// The process's command line as one text (command_line_join of
// command_line_tokens).
TAVRO_PLATFORM_API std::u16string command_line_text();

// Splits a command line into arguments by the Windows rules. Blanks (space,
// tab) separate arguments; the first argument ends at a blank or, when it
// starts with a quote, at its closing quote, and knows no backslash rules.
// In later arguments quotes group blanks and are dropped; 2n backslashes
// before a quote give n backslashes (the quote groups), 2n+1 give n and a
// literal quote; other backslashes are literal. An empty text gives no
// arguments.
TAVRO_PLATFORM_API std::vector<std::u16string> command_line_split(std::u16string_view text);

} // namespace platform

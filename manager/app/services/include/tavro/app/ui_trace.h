// The trace of calls into the manager's user interface: with TAVRO_UI_TRACE
// naming a file, every call of the tray, the form manager and the prompts
// appends one line there, the same from the real interface and the headless
// one:
//   OBJECT KEY CALL [ARGUMENT ...]
// OBJECT is "tray", "ui" or "prompt"; KEY the profile key and each argument
// a word ([A-Za-z0-9_.+-]+) or a quoted text (UTF-8, with \\ \" and \xHH for
// control characters); "" is the empty text. The program's first line says
// where its interface shows: `ui "" platform NAME`, NAME the platform Qt
// started on ("xcb", "wayland", ...) or "headless".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace manager {

// Appends the line when TAVRO_UI_TRACE is set (one write, so the lines of
// several processes never mix); failures are ignored.
void traceUiCall(std::string_view object, std::u16string_view profileKey, std::string_view call,
                 const std::vector<std::u16string> &arguments = {});

// The trace form of one text: the word itself, or the quoted text.
std::string traceText(std::u16string_view text);

} // namespace manager

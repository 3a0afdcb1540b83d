// Opening links in the user's browser or mail program, for every module that
// shows links. The caller names the schemes it allows; anything else is
// refused before the desktop sees it.
#pragma once

#include <initializer_list>
#include <string_view>

namespace platform {

// Opens url with the desktop's opener (xdg-open, started with an argument
// vector) when it is a well-formed absolute URL without blanks or control
// characters, its scheme is one of allowedSchemes (compared ignoring case)
// and, for http and https, it names a host. False when the link is refused
// or the opener failed. Needs the process's Qt GUI application.
bool open_link(std::u16string_view url, std::initializer_list<std::u16string_view> allowedSchemes);

} // namespace platform

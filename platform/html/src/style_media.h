// The page's two media, "screen" and "contrast-screen": litehtml knows no
// media type of our own, so the page picks its style-sheet branches here and
// litehtml always renders for "screen".
#pragma once

#include <string>
#include <string_view>

namespace htmlayout::detail {

// Whether a media list (the media attribute of a <style> or style link)
// admits the page's medium: an empty list, "all" or the medium itself, with
// "only" ignored and "not" inverting a query; a query of features alone
// admits every medium. Media types compare without regard to case.
bool mediaListMatches(std::string_view mediaList, std::string_view medium);

// The style sheet with the media types of its @media and @import rules made
// litehtml's: the page's medium becomes "screen" and the other of the two
// media "print", which the page never matches. Comments, strings and url()
// arguments stay as they are.
std::string rewriteMediaRules(std::string_view css, std::string_view medium);

} // namespace htmlayout::detail

// The pass every page and inserted fragment goes through before litehtml
// parses it: markup nested past the depth limit is cut, style sheets are
// taken out (the page applies them itself), and NUL bytes become U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace htmlayout::detail {

// litehtml builds, styles and lays out the element tree recursively, so the
// tree it is given never nests deeper than this.
constexpr int kMaxMarkupDepth = 256;
// The levels of a page's html and body elements.
constexpr int kPageBaseDepth = 2;

// One style sheet of the markup, in document order: the text of a <style>
// element, or the address of a <link rel="stylesheet">; with its media list.
struct StyleSource {
  bool link = false;
  std::string text; // the sheet, or the link's href
  std::string media;
};

struct PreparedMarkup {
  std::string markup;              // what litehtml parses
  std::vector<StyleSource> styles; // the sheets taken out of it
  bool cut = false;                // whether something nested too deep was dropped
};

// Prepares `markup` for an element that itself lies `baseDepth` levels deep.
// An element whose start would take the nesting past `maxDepth` is dropped
// with everything inside it, up to the end tag that closes it. The depth is
// counted from the tags as written, the way an HTML parser nests them: void
// elements do not nest, an end tag closes the innermost open element of its
// name and everything opened inside it, an end tag with no open element is
// ignored. Table rows and cells count two and three levels, as the parser may
// add the row groups and rows they lack; html, head and body count nothing
// (a page's are in `baseDepth`). Runs in time linear in the length.
PreparedMarkup prepareMarkup(std::string_view markup, int baseDepth = 0, int maxDepth = kMaxMarkupDepth);

} // namespace htmlayout::detail

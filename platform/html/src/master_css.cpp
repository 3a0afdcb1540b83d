// The default style sheet: what a browser's default sheet gives the elements
// pages use (litehtml breaks a line at a <br> only when it is a block).
#include "master_css.h"

namespace htmlayout::detail {

// The sheet is parsed once per process, in sharedContext, and every page and fragment document is
// styled from it before the page's own sheets. Its display values matter beyond looks: the table,
// cell, inline-block and float displays set here are what limitShrinkToFit counts, so img, button,
// input, select and textarea each add a level of shrink-to-fit nesting. Elements shown as none
// (head, style, script and the like) drop out of textLines and are never focusable. The cursor
// given to a[href] is what mouseMove hands to the container. The include element, whose src
// afterInsert loads as text, stays inline.
const char *const kMasterStyleSheet = R"css(
html { display: block; position: relative; }
head, style, script, link, meta, title, base, template, noscript { display: none; }
body { display: block; margin: 0; }
address, article, aside, blockquote, center, dd, details, dialog, dir, div, dl, dt, fieldset,
figcaption, figure, footer, form, frameset, h1, h2, h3, h4, h5, h6, header, hgroup, hr, legend,
main, menu, nav, ol, p, pre, section, summary, ul { display: block; }
include { display: inline; }
br { display: block; }
li { display: list-item; }
ul, menu, dir { list-style-type: disc; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ol { list-style-type: decimal; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul ul, ol ul { list-style-type: circle; margin-top: 0; margin-bottom: 0; }
p, dl, blockquote, figure, pre { margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
h1 { font-size: 2em; font-weight: bold; margin-top: 0.67em; margin-bottom: 0.67em; }
h2 { font-size: 1.5em; font-weight: bold; margin-top: 0.83em; margin-bottom: 0.83em; }
h3 { font-size: 1.17em; font-weight: bold; margin-top: 1em; margin-bottom: 1em; }
h4 { font-weight: bold; margin-top: 1.33em; margin-bottom: 1.33em; }
h5 { font-size: 0.83em; font-weight: bold; margin-top: 1.67em; margin-bottom: 1.67em; }
h6 { font-size: 0.67em; font-weight: bold; margin-top: 2.33em; margin-bottom: 2.33em; }
b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; }
small { font-size: smaller; }
big { font-size: larger; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
center { text-align: center; }
hr { border: 1px inset; margin-top: 0.5em; margin-bottom: 0.5em; }
a[href] { color: #0000ee; text-decoration: underline; cursor: pointer; }
img { display: inline-block; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
caption { display: table-caption; text-align: center; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
col { display: table-column; }
colgroup { display: table-column-group; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
button, input, select, textarea { display: inline-block; }
button { padding: 1px 6px; border: 1px solid #767676; background-color: #efefef; cursor: pointer; }
select { border: 1px solid #767676; }
option { display: block; cursor: pointer; }
)css";

} // namespace htmlayout::detail

// Styles after a change of one element's states, attributes or children:
// what the change reaches is styled again and lays out as a page styled
// anew does,
// and the default style sheet's line breaks and the page's lines of text.
#include "page_fixture.h"

#include <functional>

namespace htmlayout::testing {
namespace {

// Every div, span and button is a 100 × 10 block without padding, border or margin. Each rule's
// effect therefore shows as a single width or height differing from those defaults.
const char *const kPage = R"(<html><head><style>
body { margin: 0; font-size: 12px }
div, span, button { display: block; width: 100px; height: 10px; padding: 0; border: 0; margin: 0 }
#hovered:hover #inner { width: 50px }
.tab:checked + .next { height: 40px }
.tab:checked ~ .later { width: 70px }
#focused:focus { border: 5px solid black }
#focused:focus .child { width: 30px }
[data-x] .marked { height: 25px }
#big:checked { font-size: 30px }
#styled .child { width: 10px }
.row:last-child { width: 60px }
td { padding: 0; font-size: 12px }
</style></head><body>
<div id=hovered><span id=inner></span></div>
<button type=checkbox id=tab class=tab></button><div id=next class=next></div><div id=other></div>
<div id=later class=later></div>
<button id=focused><span id=child class=child></span></button>
<div id=attr><span id=marked class=marked></span></div>
<div id=big><span id=bigChild style="width: 2em"></span></div>
<div id=styled><span id=styledChild class=child></span></div>
<div id=rows><div id=row1 class=row></div><div id=row2 class=row></div></div>
<table id=grid><tr><td id=cell1>a</td></tr></table>
</body></html>)";

// Made public so code holding a RestyleTest&, as the case table's lambdas do, can call them.
class RestyleTest : public PageTest {
public:
  // What the table's changes use.
  using PageTest::byId;
  using PageTest::centre;
  using PageTest::click;
  using PageTest::page;

  // Runs after PageTest's constructor has set the host, the event handler and the 600 × 800 view.
  RestyleTest() { page.loadHtml(kPage); }

  // Every element's border box, in document order.
  std::vector<Rect> boxes() {
    std::vector<Rect> out;
    std::vector<Element> stack{page.root()};
    while (!stack.empty()) {
      Element element = stack.back();
      stack.pop_back();
      out.push_back(element.location(BORDER_BOX));
      // Children are pushed last to first, so child 0 is popped next and the walk visits elements
      // in document order.
      for (unsigned i = element.childCount(); i > 0; --i)
        stack.push_back(element.child(i - 1));
    }
    return out;
  }

  // The boxes once the whole page is styled anew (a new view size does
  // that).
  std::vector<Rect> boxesStyledAnew() {
    // Going to 601 and back leaves the view at the fixture's 600 × 800, so these boxes compare
    // directly with ones taken before.
    page.setViewSize(601, 800);
    page.setViewSize(600, 800);
    return boxes();
  }

  // Border-box width, borders and padding included. For example, #focused with a 5px border
  // measures 10 + 2 × 5 = 20 tall.
  int width(const char *id) {
    Rect box = byId(id).location(BORDER_BOX);
    return box.right - box.left;
  }
  int height(const char *id) {
    Rect box = byId(id).location(BORDER_BOX);
    return box.bottom - box.top;
  }
  // Turns whether an element has any height into 0 or 1, so a case can test presence like a size.
  int shown(const char *id) { return height(id) > 0 ? 1 : 0; }
};

TEST_F(RestyleTest, AChangeRestylesWhatItsSelectorsReach) {
  // size points to width, height or shown and is called as c.size(*this, id). Worked values:
  // bigChild is 2em, so 24 at the body's 12px and 60 once #big:checked sets 30px.
  struct Case {
    const char *why;
    std::function<void(RestyleTest &)> change;
    const char *measured;
    std::function<int(RestyleTest &, const char *)> size;
    int before, after;
  } cases[] = {
      {"hover reaches the descendants", [](RestyleTest &t) { t.page.mouseMove(t.centre(t.byId("hovered"))); },
       "inner", &RestyleTest::width, 100, 50},
      {"a click checks a box and reaches its next sibling", [](RestyleTest &t) { t.click(t.byId("tab")); },
       "next", &RestyleTest::height, 10, 40},
      {"a checked state reaches later siblings",
       [](RestyleTest &t) { t.byId("tab").setState(STATE_CHECKED, 0); }, "later", &RestyleTest::width, 100,
       70},
      {"focus reaches the element itself", [](RestyleTest &t) { t.byId("focused").setState(STATE_FOCUS, 0); },
       "focused", &RestyleTest::height, 10, 20},
      {"focus reaches the descendants", [](RestyleTest &t) { t.byId("focused").setState(STATE_FOCUS, 0); },
       "child", &RestyleTest::width, 100, 30},
      {"an attribute reaches the descendants",
       [](RestyleTest &t) { t.byId("attr").setAttribute(u"data-x", u""); }, "marked", &RestyleTest::height,
       10, 25},
      {"an inherited font size reaches the descendants",
       [](RestyleTest &t) { t.byId("big").setState(STATE_CHECKED, 0); }, "bigChild", &RestyleTest::width, 24,
       60},
      {"a run-time style reaches the descendants by inheritance",
       [](RestyleTest &t) { t.byId("styled").setStyleAttribute(u"display", u"none"); }, "styledChild",
       &RestyleTest::width, 10, 0},
      {"markup put into an element takes the page's sheets",
       [](RestyleTest &t) {
         // The appended span matches "#styled .child" and gets width 10; it does not exist before,
         // so it measures 0.
         t.byId("styled").setHtml("<span id=added class=child></span>", SET_HTML_APPEND_AFTER_LAST);
       },
       "added", &RestyleTest::width, 0, 10},
      {"a child appended restyles its earlier siblings",
       [](RestyleTest &t) {
         // row2 loses :last-child to the new row3, so its width goes from 60 back to 100.
         t.byId("rows").setHtml("<div id=row3 class=row></div>", SET_HTML_APPEND_AFTER_LAST);
       },
       "row2", &RestyleTest::width, 60, 100},
      {"a child removed restyles the siblings left", [](RestyleTest &t) { t.byId("row2").remove(); }, "row1",
       &RestyleTest::width, 100, 60},
      {"new text restyles the element's children",
       [](RestyleTest &t) { t.byId("rows").setInnerText(u"none"); }, "row2", &RestyleTest::width, 60, 0},
      {"a row appended to a table takes its place in the table's grid",
       [](RestyleTest &t) {
         // cell2 exists only after the append, so shown goes from 0 to 1.
         t.byId("grid").setHtml("<tr><td id=cell2>b</td></tr>", SET_HTML_APPEND_AFTER_LAST);
       },
       "cell2", &RestyleTest::shown, 0, 1},
  };
  // Each case reloads the page, so no state from an earlier case carries over.
  for (const Case &c : cases) {
    page.loadHtml(kPage);
    EXPECT_EQ(c.size(*this, c.measured), c.before) << c.why;
    c.change(*this);
    EXPECT_EQ(c.size(*this, c.measured), c.after) << c.why;
    std::vector<Rect> after = boxes();
    // Compares every element's box against a full restyle. This catches any element the change's
    // restyle missed, not only the measured one.
    EXPECT_EQ(after, boxesStyledAnew()) << c.why;
  }
}

// Hover, checked and focus are applied together, then undone; the layout must return to the first
// one.
TEST_F(RestyleTest, StatesUndoneRestyleBack) {
  std::vector<Rect> first = boxes();
  ASSERT_FALSE(first.empty());
  Element tab = byId("tab"), focused = byId("focused");
  page.mouseMove(centre(byId("hovered")));
  tab.setState(STATE_CHECKED, 0);
  focused.setState(STATE_FOCUS, 0);
  // Ensures the changes moved something, so the final equality is not met trivially.
  ASSERT_NE(boxes(), first);
  page.mouseLeave();
  // The first argument sets state bits and the second clears them, so (0, STATE_CHECKED) unchecks.
  tab.setState(0, STATE_CHECKED);
  focused.setState(0, STATE_FOCUS);
  EXPECT_EQ(boxes(), first);
}

// A change on an element that is then removed restyles nothing of it.
TEST_F(RestyleTest, AChangedElementRemovedAfterwardsIsLeftOut) {
  Element tab = byId("tab");
  tab.setState(STATE_CHECKED, 0);
  tab.remove();
  // With the checked tab removed, ".tab:checked + .next" no longer matches #next, which keeps its
  // 10px height.
  EXPECT_EQ(height("next"), 10);
  EXPECT_EQ(boxes(), boxesStyledAnew());
}

// Each text line converted to UTF-8, in the order textLines gives them.
std::vector<std::string> texts(Page &page) {
  std::vector<std::string> out;
  for (const TextLine &line : page.textLines())
    out.push_back(u8(line.text));
  return out;
}

// Each br starts a line, while the inline b stays within its line, giving three lines.
TEST_F(PageTest, ABreakStartsANewLine) {
  page.loadHtml("<html><body><div id=status>No voice is installed.<br />Find voices <b>here</b>."
                "<br/><a href=\"https://example.com\">A link</a></div></body></html>");
  EXPECT_EQ(texts(page), (std::vector<std::string>{"No voice is installed.", "Find voices here.", "A link"}));
  std::vector<TextLine> lines = page.textLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_LT(lines[0].box.bottom, lines[1].box.bottom);
  EXPECT_LE(lines[0].box.bottom, lines[1].box.top + 1);
  EXPECT_LT(lines[1].box.bottom, lines[2].box.bottom);
}

// display:none and visibility:hidden text are both left out, runs of blanks collapse to one, the
// button's text forms a line of its own and a blank-only div gives no line.
TEST_F(PageTest, TextLinesLeaveOutHiddenTextAndKeepBoxesApart) {
  page.loadHtml("<html><head><style>.gone { display: none } .unseen { visibility: hidden }</style></head>"
                "<body><div>One   two <span class=gone>hidden</span><span class=unseen>unseen</span>"
                "<button>Press me</button> three</div><div>   </div><div>Next block</div></body></html>");
  EXPECT_EQ(texts(page), (std::vector<std::string>{"One two three", "Press me", "Next block"}));
  // Every line's box must have a positive width.
  for (const TextLine &line : page.textLines())
    EXPECT_LT(line.box.left, line.box.right) << u8(line.text);
}

} // namespace
} // namespace htmlayout::testing

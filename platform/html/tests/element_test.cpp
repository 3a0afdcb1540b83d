// The element operations: lookups, attributes, states, styles, boxes,
// markup insertion, text and removal.
#include "page_fixture.h"

namespace htmlayout::testing {
namespace {

// Shared page: #box has known box sizes, two elements share the id "dup", the panel shows only
// while checked, one button is disabled, a table body starts with a header row, and #inline has a
// style attribute.
const char *const kPage = R"(<html><head><style>
body { margin: 0; padding: 1px; }
#box { width: 100px; height: 20px; padding: 5px; border: 2px solid red; margin: 3px; }
.hidden { display: none; }
.panel { display: none; }
.panel:checked { display: block; }
[disabled] { color: gray; }
</style></head><body>
<div id="box">box</div>
<div id="list"><span>a</span>text<b id="second">b</b><i>c</i></div>
<div id="dup"></div><div id="dup" class="later"></div>
<div id="panel" class="panel">shown when checked</div>
<button id="ok">OK</button><button id="off" disabled>Off</button>
<table><tbody id="rows"><tr id="header"><th>Name</th></tr></tbody></table>
<div id="target"><p id="old">old</p></div>
<div id="inline" style="width: 30px">i</div>
</body></html>)";

class ElementTest : public PageTest {
protected:
  // Each test starts from a freshly loaded kPage.
  ElementTest() { page.loadHtml(kPage); }
};

// The depth of an element: itself and its ancestors.
int depthOf(Element element) {
  int depth = 0;
  // Counts up the parent chain until parent() yields a false handle.
  for (; element; element = element.parent())
    ++depth;
  return depth;
}

TEST_F(ElementTest, FindsElementsByIdAndChildIndex) {
  Element list = byId("list");
  ASSERT_TRUE(list);
  // Children are span, b and i, so child(3) is out of range and gives a false handle.
  EXPECT_EQ(list.childCount(), 3u); // the text between is no child element
  EXPECT_EQ(list.child(1), byId("second"));
  EXPECT_EQ(u8(list.child(2).tagName()), "i");
  EXPECT_FALSE(list.child(3));
  EXPECT_EQ(byId("second").parent(), list);
  EXPECT_FALSE(byId("missing"));
  // The first in document order wins.
  EXPECT_FALSE(byId("dup").attribute(u"class"));
  // A search from an element covers its subtree only.
  EXPECT_EQ(list.findById(u"second"), byId("second"));
  // #box is outside #list's subtree, so it is not found from there.
  EXPECT_FALSE(list.findById(u"box"));
}

TEST_F(ElementTest, ReadsSetsAndRemovesAttributes) {
  Element box = byId("box");
  EXPECT_EQ(box.attribute(u"ID"), u"box"); // names ignore case
  EXPECT_FALSE(box.attribute(u"title"));
  // Quotes and angle brackets read back unchanged: the value is stored, not parsed as markup.
  box.setAttribute(u"Title", u"a \"quoted\" <text>");
  EXPECT_EQ(box.attribute(u"title"), u"a \"quoted\" <text>");
  box.setAttribute(u"title", u"");
  EXPECT_EQ(box.attribute(u"title"), u""); // empty is not absent
  box.setAttribute(u"title", std::nullopt);
  EXPECT_FALSE(box.attribute(u"title"));
}

TEST_F(ElementTest, RestylesAfterAClassChange) {
  Element box = byId("box");
  // Checked first, so the later equality proves that the class change hid the box.
  ASSERT_NE(box.location(BORDER_BOX), Rect{});
  box.setAttribute(u"class", u"hidden");
  EXPECT_EQ(box.location(BORDER_BOX), Rect{});
  box.setAttribute(u"class", std::nullopt);
  EXPECT_NE(box.location(BORDER_BOX), Rect{});
}

TEST_F(ElementTest, KeepsStateBitsAndShowsThemAsPseudoClasses) {
  Element ok = byId("ok"), off = byId("off"), panel = byId("panel");
  EXPECT_EQ(ok.state(), 0u);
  EXPECT_EQ(off.state(), STATE_DISABLED); // from the attribute
  // setState(set, clear): the first argument's bits are turned on, the second's turned off.
  ok.setState(STATE_CHECKED | STATE_DISABLED, 0);
  EXPECT_EQ(ok.state(), STATE_CHECKED | STATE_DISABLED);
  ok.setState(0, STATE_DISABLED);
  EXPECT_EQ(ok.state(), STATE_CHECKED);
  // Bits set are set before bits cleared.
  ok.setState(STATE_DISABLED, STATE_DISABLED | STATE_CHECKED);
  // DISABLED is set and then cleared together with CHECKED, which leaves 0.
  EXPECT_EQ(ok.state(), 0u);

  EXPECT_EQ(panel.location(CONTENT_BOX), Rect{});
  // The STATE_CHECKED bit shows as :checked, so the .panel:checked rule now shows the panel.
  panel.setState(STATE_CHECKED, 0);
  EXPECT_NE(panel.location(CONTENT_BOX), Rect{});

  // The disabled attribute drives STATE_DISABLED both ways; an empty value still counts as
  // present.
  off.setAttribute(u"disabled", std::nullopt);
  EXPECT_EQ(off.state(), 0u);
  off.setAttribute(u"disabled", u"");
  EXPECT_EQ(off.state(), STATE_DISABLED);
}

TEST_F(ElementTest, GivesContentAndBorderBoxes) {
  Element box = byId("box");
  // The body's padding 1, margin 3, border 2, padding 5, content 100 x 20.
  EXPECT_EQ(box.location(BORDER_BOX), (Rect{4, 4, 4 + 114, 4 + 34}));
  // Content starts at 4 + border 2 + padding 5 = 11 and ends at 11 + 100 = 111 across and 11 + 20
  // = 31 down.
  EXPECT_EQ(box.location(CONTENT_BOX), (Rect{11, 11, 111, 31}));
  Rect second = byId("second").location(CONTENT_BOX);
  EXPECT_GT(second.right, second.left);
  // Greater than bottom − 1 means #second starts at or below the box's bottom edge.
  EXPECT_GT(second.top, box.location(BORDER_BOX).bottom - 1);
}

TEST_F(ElementTest, SetsStylePropertiesAheadOfTheStyleSheets) {
  Element box = byId("box");
  box.setStyleAttribute(u"width", u"50px");
  // Content 50 plus padding 10 and border 4 gives 64, counted from the left edge at 4.
  EXPECT_EQ(box.location(BORDER_BOX).right, 4 + 64);
  box.setStyleAttribute(u"display", u"none");
  EXPECT_EQ(box.location(BORDER_BOX), Rect{});
  box.setStyleAttribute(u"display", u"");
  box.setStyleAttribute(u"width", u"");
  // Clearing the values with "" lets the sheet's width of 100 rule again: 114 wide.
  EXPECT_EQ(box.location(BORDER_BOX).right, 4 + 114);
  // Ahead of the "style" attribute too.
  Element withStyle = byId("inline");
  withStyle.setStyleAttribute(u"width", u"50px");
  // The style attribute says 30px, yet the property set here makes it 50.
  EXPECT_EQ(withStyle.location(CONTENT_BOX).right - withStyle.location(CONTENT_BOX).left, 50);
  // A value cannot smuggle in further properties.
  box.setStyleAttribute(u"width", u"10px; display: none");
  // The ';' did not end the value, so no display: none was added and the box stays visible.
  EXPECT_NE(box.location(BORDER_BOX), Rect{});
}

TEST_F(ElementTest, AppendsRowsToATableBody) {
  Element rows = byId("rows");
  ASSERT_TRUE(
      rows.setHtml("<tr id=\"r1\"><td><button type=\"checkbox\" checked></button></td><td>one</td></tr>"
                   "<tr id=\"r2\"><td>two</td></tr>",
                   SET_HTML_APPEND_AFTER_LAST));
  // The header row plus the two new rows.
  ASSERT_EQ(rows.childCount(), 3u);
  EXPECT_EQ(rows.child(0), byId("header"));
  Element r1 = rows.child(1);
  EXPECT_EQ(r1.attribute(u"id"), u"r1");
  EXPECT_EQ(u8(r1.tagName()), "tr");
  // The row's check box is the first child three times over, checked.
  Element box = r1.child(0).child(0);
  EXPECT_EQ(u8(box.tagName()), "button");
  // The checked attribute on a type="checkbox" button becomes STATE_CHECKED.
  EXPECT_EQ(box.state(), STATE_CHECKED);
  EXPECT_GT(byId("r2").location(BORDER_BOX).top, r1.location(BORDER_BOX).top);
  // Appending again adds; replacing leaves only the new content.
  rows.setHtml("<tr id=\"r3\"><td>3</td></tr>", SET_HTML_APPEND_AFTER_LAST);
  EXPECT_EQ(rows.childCount(), 4u);
  rows.setHtml("<tr id=\"r4\"><td>4</td></tr>", SET_HTML_REPLACE_CONTENT);
  EXPECT_EQ(rows.childCount(), 1u);
  // Replaced rows are gone from id lookup as well.
  EXPECT_FALSE(byId("r1"));
}

TEST_F(ElementTest, RebuildsRowsAfterRemovingThem) {
  // The updates panel's way: delete the row at index 1 until none is left,
  // then append the new rows.
  Element rows = byId("rows");
  // Each round removes every row after the header, then appends two, so the count is back to 3
  // every time.
  for (int round = 0; round < 3; ++round) {
    while (Element row = rows.child(1))
      row.remove();
    ASSERT_TRUE(rows.setHtml("<tr><td id=\"cell\">Brena 12 MB</td></tr><tr><td>two</td></tr>",
                             SET_HTML_APPEND_AFTER_LAST));
    ASSERT_EQ(rows.childCount(), 3u);
  }
  Rect cell = byId("cell").location(CONTENT_BOX);
  EXPECT_GT(cell.right - cell.left, 40); // the text is measured with a live font
  EXPECT_EQ(byId("cell").innerText(), u"Brena 12 MB");
}

TEST_F(ElementTest, ReplacesContentWithMarkupOrText) {
  Element target = byId("target");
  target.setHtml("<span id=\"new\">n</span> and <b>b</b>", SET_HTML_REPLACE_CONTENT);
  EXPECT_FALSE(byId("old"));
  // span and b are child elements; the text " and " between them is not.
  EXPECT_EQ(target.childCount(), 2u);
  EXPECT_EQ(target.innerText(), u"n and b");

  // Text stands as text: no element, no attribute.
  target.setInnerText(u"Name <b>x</b>& \"q\"");
  // No children at all: the markup characters stayed inside the text.
  EXPECT_EQ(target.childCount(), 0u);
  EXPECT_EQ(target.innerText(), u"Name <b>x</b>& \"q\"");
  std::u16string link = u"http://a\" onclick=\"x";
  // escapeHtml turns the quote into a reference, so the whole string stays the href and no onclick
  // attribute appears.
  target.setHtml("<a id=\"l\" href=\"" + u8(escapeHtml(link)) + "\">l</a>", SET_HTML_REPLACE_CONTENT);
  EXPECT_EQ(byId("l").attribute(u"href"), link);
  EXPECT_FALSE(byId("l").attribute(u"onclick"));
}

TEST_F(ElementTest, CutsInsertedMarkupAtTheDepthLimit) {
  Element target = byId("target");
  int targetDepth = depthOf(target);
  std::string nested;
  // 300 unclosed divs, far past the depth of 256 this test expects.
  for (int i = 0; i < 300; ++i)
    nested += "<div>";
  target.setHtml(nested + "deep", SET_HTML_REPLACE_CONTENT);
  int depth = targetDepth;
  for (Element e = target.child(0); e; e = e.child(0))
    ++depth;
  EXPECT_EQ(depth, 256);
  // The text "deep" sits past the limit and is dropped, so no text is left.
  EXPECT_EQ(target.innerText(), u"");
}

TEST_F(ElementTest, CutsAPageAtTheDepthLimit) {
  // Once as a bare fragment and once inside html and body; "%s" is replaced by the nested markup.
  for (const char *frame : {"%s", "<html><body>%s</body></html>"}) {
    std::string nested;
    for (int i = 0; i < 300; ++i)
      nested += "<div>";
    std::string markup = frame;
    markup.replace(markup.find("%s"), 2, nested + "deep");
    page.loadHtml(markup);
    Element deepest = page.root();
    // Follows the last child at each level down to a leaf.
    while (deepest.childCount() > 0)
      deepest = deepest.child(deepest.childCount() - 1);
    EXPECT_EQ(depthOf(deepest), 256) << frame;
    EXPECT_EQ(page.root().innerText(), u"") << frame;
  }
}

TEST_F(ElementTest, HidesShrinkToFitBoxesNestedPastEight) {
  // litehtml lays out such boxes twice over at every level.
  std::string markup;
  // Sixteen nested inline-blocks, each holding its own number as text.
  for (int i = 1; i <= 16; ++i)
    markup += "<div id=\"b" + std::to_string(i) + "\" style=\"display: inline-block\">" + std::to_string(i);
  page.loadHtml(markup);
  EXPECT_NE(byId("b8").location(BORDER_BOX), Rect{});
  // Boxes at levels 9 and deeper get empty rectangles.
  EXPECT_EQ(byId("b9").location(BORDER_BOX), Rect{});
}

TEST_F(ElementTest, RemovesElements) {
  Element list = byId("list");
  Element second = byId("second");
  second.remove();
  EXPECT_FALSE(byId("second"));
  // The two remaining children are span and i.
  EXPECT_EQ(list.childCount(), 2u);
  // A removed element's handle stays readable but changes nothing.
  EXPECT_EQ(second.attribute(u"id"), u"second");
  second.setAttribute(u"id", u"again");
  // Setting the id on the removed handle does not bring it back into lookup.
  EXPECT_FALSE(byId("again"));
  // Removing the root is refused: a root is still there afterwards.
  page.root().remove();
  EXPECT_TRUE(page.root());
}

TEST_F(ElementTest, HandlesOfAReplacedPageLeadNowhere) {
  Element box = byId("box");
  page.loadHtml("<p id=box>new</p>");
  // The new page has a #box too, yet the old handle fails and leaves it untouched.
  EXPECT_FALSE(box.setHtml("<b>x</b>", SET_HTML_REPLACE_CONTENT));
  EXPECT_EQ(u8(byId("box").tagName()), "p");
  EXPECT_EQ(byId("box").innerText(), u"new");
}

TEST(Escape, WritesMarkupCharactersAsReferences) {
  // < > & " and ' all become references, ' as &#39;; the 8-bit overload leaves plain text as it
  // is.
  EXPECT_EQ(escapeHtml(std::u16string_view(u"<a href=\"x\">&'</a>")),
            u"&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(escapeHtml(std::string_view("plain text")), "plain text");
}

} // namespace
} // namespace htmlayout::testing

// The markup pass: depth cut, style sheets taken out, NUL bytes.
#include "markup.h"

#include <gtest/gtest.h>

#include <string>

namespace htmlayout::detail {
namespace {

// Appends piece n times, so repeat("<div>", 3) gives "<div><div><div>"; n of zero or less gives an
// empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += piece;
  return out;
}

// Each search restarts one character past the last match, so overlapping matches count:
// count("aaa", "aa") is 2.
int count(std::string_view text, std::string_view piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// A '>' inside a quoted attribute, an entity, void elements, a tag inside a comment and a '<'
// inside script text must neither end a tag early nor add depth. The output is then byte-for-byte
// the input.
TEST(MarkupPass, KeepsMarkupWithinTheLimitAsItIs) {
  const std::string page =
      "<!DOCTYPE html><html><body><div id=a title='x > y'>a &amp; b<br><img src=res:X.IMAGE>"
      "<!-- <div> --><script>if (a<b) {}</script></div></body></html>";
  PreparedMarkup prepared = prepareMarkup(page);
  EXPECT_EQ(prepared.markup, page);
  EXPECT_FALSE(prepared.cut);
  EXPECT_TRUE(prepared.styles.empty());
}

// One row of the depth table. baseDepth is how deep the element that receives the markup already
// sits, so the limit applies to baseDepth plus the markup's own nesting.
struct DepthCase {
  const char *what;
  std::string markup;
  int baseDepth;
  int keptDivs;   // start tags "<div" left in the output
  bool innerKept; // whether the text "inner" is left
  bool afterKept; // whether the text "after" is left
};

// Gives gtest the case's label to print instead of the markup, which here runs to half a megabyte.
void PrintTo(const DepthCase &c, std::ostream *os) { *os << c.what; }

class MarkupDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(MarkupDepth, CutsWhatNestsPastTheLimit) {
  const DepthCase &c = GetParam();
  PreparedMarkup prepared = prepareMarkup(c.markup, c.baseDepth);
  // "<div" matches start tags only, because an end tag reads "</div".
  EXPECT_EQ(count(prepared.markup, "<div"), c.keptDivs) << c.what;
  EXPECT_EQ(prepared.markup.find("inner") != std::string::npos, c.innerKept) << c.what;
  EXPECT_EQ(prepared.markup.find("after") != std::string::npos, c.afterKept) << c.what;
  // cut must be set exactly when "inner" was removed, so it cannot report a cut that removed
  // nothing, or miss one.
  EXPECT_EQ(prepared.cut, !c.innerKept) << c.what;
}

// The limit is 256 levels. Some worked numbers: 300 "<div><span>" pairs reach 256 after 128 pairs,
// so 128 divs are kept. In the end-tag case each "</div>" also closes its span and b, so depth
// falls back to 0 and 80 + 200 divs stay. Stray "</p>" tags are ignored, leaving 257 open divs. In
// the table case 42 tables reach 42 × 6 = 252, and the 43rd table's cell would stand at 258, so it
// goes with the div inside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupDepth,
    ::testing::Values(
        DepthCase{"256 levels stay", repeat("<div>", 256) + "inner" + repeat("</div>", 256) + "after", 0, 256,
                  true, true},
        // The 257th level goes with its content; what follows its end stays.
        DepthCase{"one level too many", repeat("<div>", 257) + "inner" + repeat("</div>", 257) + "after", 0,
                  256, false, true},
        DepthCase{"100 000 levels", repeat("<div>", 100000) + "inner" + repeat("</div>", 100000) + "after", 0,
                  256, false, true},
        // Never closed: everything past the limit is gone.
        DepthCase{"unclosed tags", repeat("<div><span>", 300) + "inner", 0, 128, false, false},
        // An end tag closes what was opened inside its element.
        DepthCase{"end tag closes inner elements",
                  repeat("<div><span><b>", 80) + "x" + repeat("</div>", 80) + repeat("<div>", 200) + "inner" +
                      "after",
                  0, 280, true, true},
        DepthCase{"stray end tags change nothing", repeat("</p><div>", 257) + "inner" + "after", 0, 256,
                  false, false},
        DepthCase{"void elements do not nest",
                  "<div>" + repeat("<br><img src=a><input>", 400) + "inner</div>after", 0, 1, true, true},
        DepthCase{"tags in comments and attributes do not count",
                  "<!--" + repeat("<div>", 300) + "--><div title='" + repeat("<div>", 300) +
                      "'>inner</div>after",
                  0, 601, true, true},
        DepthCase{"tags in raw text do not count",
                  "<script>" + repeat("<div>", 300) + "</script><div>inner</div>after", 0, 301, true, true},
        // A fragment for an element 250 levels down may add 6.
        DepthCase{"fragment below a deep element",
                  repeat("<div>", 7) + "inner" + repeat("</div>", 7) + "after", 250, 6, false, true},
        // Rows count 2 and cells 3 levels: 1 + 2 + 3 per table.
        DepthCase{"nested tables", repeat("<table><tr><td>", 43) + "<div>inner</div>" + "after", 0, 0, false,
                  false}));

// Style elements and links whose rel list holds "stylesheet" (tag matched in any case) are taken
// out in document order. A link's href is entity-decoded into text; media is kept as written.
TEST(MarkupPass, TakesStyleSheetsOutInDocumentOrder) {
  PreparedMarkup prepared =
      prepareMarkup("<head><style media='contrast-screen'>a { color: red }</style>"
                    "<LINK REL=\"icon stylesheet\" href=\"res:A&amp;B.CSS\" media=screen>"
                    "<link rel=icon href=res:I.ICO></head><body><div>x</div><style>b{}</style></body>");
  // Three sheets: the two style elements and the stylesheet link. The icon-only link stays in the
  // markup.
  ASSERT_EQ(prepared.styles.size(), 3u);
  EXPECT_FALSE(prepared.styles[0].link);
  EXPECT_EQ(prepared.styles[0].text, "a { color: red }");
  EXPECT_EQ(prepared.styles[0].media, "contrast-screen");
  EXPECT_TRUE(prepared.styles[1].link);
  EXPECT_EQ(prepared.styles[1].text, "res:A&B.CSS");
  EXPECT_EQ(prepared.styles[1].media, "screen");
  EXPECT_EQ(prepared.styles[2].text, "b{}");
  EXPECT_EQ(prepared.markup, "<head><link rel=icon href=res:I.ICO></head><body><div>x</div></body>");
}

// A style element inside a cut element goes with it, so its sheet is not collected either.
TEST(MarkupPass, DropsStyleSheetsOfCutElements) {
  PreparedMarkup prepared = prepareMarkup(repeat("<div>", 257) + "<style>a{}</style>");
  EXPECT_TRUE(prepared.styles.empty());
}

TEST(MarkupPass, EndsAtATagTheInputEndsInside) {
  // The input ends inside an open attribute quote, so the unfinished tag is dropped.
  EXPECT_EQ(prepareMarkup("<div>a</div><span title=\"open").markup, "<div>a</div>");
  // An unclosed style element still yields its text up to the end of the input.
  EXPECT_EQ(prepareMarkup("<p>a<style>b{}").styles.at(0).text, "b{}");
}

TEST(MarkupPass, ReplacesNulBytes) {
  using namespace std::string_literals;
  // The "s" suffix keeps the bytes after the NUL, which a plain literal would lose. The expected
  // literal is split so "b" is not read as another hex digit of \xBD. EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(prepareMarkup("<p>a\0b</p>"s).markup, "<p>a\xEF\xBF\xBD"
                                                  "b</p>");
}

} // namespace
} // namespace htmlayout::detail

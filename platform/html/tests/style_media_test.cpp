// The page's two media: media lists and @media rules.
#include "style_media.h"

#include <gtest/gtest.h>

namespace htmlayout::detail {
namespace {

// One media list and whether it admits each of the page's two media.
struct MediaListCase {
  const char *list;
  bool screen;   // admitted for "screen"
  bool contrast; // admitted for "contrast-screen"
};

// Prints the list in quotes so the empty and the blank case can be told apart in output.
void PrintTo(const MediaListCase &c, std::ostream *os) { *os << '"' << c.list << '"'; }

class MediaList : public ::testing::TestWithParam<MediaListCase> {};

TEST_P(MediaList, AdmitsTheMedium) {
  const MediaListCase &c = GetParam();
  EXPECT_EQ(mediaListMatches(c.list, "screen"), c.screen) << c.list;
  EXPECT_EQ(mediaListMatches(c.list, "contrast-screen"), c.contrast) << c.list;
}

// An empty, blank or "all" list admits both media, and so does a list holding only a feature
// query. Types match in any case. "not screen" admits only contrast-screen, and "print" admits
// neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaList,
    ::testing::Values(MediaListCase{"", true, true}, MediaListCase{"  ", true, true},
                      MediaListCase{"all", true, true}, MediaListCase{"screen", true, false},
                      MediaListCase{"SCREEN", true, false}, MediaListCase{"contrast-screen", false, true},
                      MediaListCase{"print, contrast-screen", false, true},
                      MediaListCase{"only screen and (min-width: 10px)", true, false},
                      MediaListCase{"not screen", false, true},
                      MediaListCase{"(min-width: 10px)", true, true}, MediaListCase{"print", false, false}));

// One style sheet text and what it becomes for each medium.
struct RewriteCase {
  const char *css;
  const char *screen;   // as rewritten for "screen"
  const char *contrast; // as rewritten for "contrast-screen"
};

void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.css; }

class MediaRules : public ::testing::TestWithParam<RewriteCase> {};

// For a page medium, that medium's own name in a media list is rewritten to "screen" and the other
// medium's name to "print". Other words, keyword case and spacing are kept.
TEST_P(MediaRules, NameLitehtmlsMediaTypes) {
  const RewriteCase &c = GetParam();
  EXPECT_EQ(rewriteMediaRules(c.css, "screen"), c.screen) << c.css;
  EXPECT_EQ(rewriteMediaRules(c.css, "contrast-screen"), c.contrast) << c.css;
}

// For example, "@MEDIA Contrast-Screen, print" becomes "print, print" on screen and "screen,
// print" on contrast-screen. Only media lists after @media and @import change; selectors, strings,
// comments and url() keep "screen".
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaRules,
    ::testing::Values(RewriteCase{"@media screen { a { color: red } }", "@media screen { a { color: red } }",
                                  "@media print { a { color: red } }"},
                      RewriteCase{"@MEDIA Contrast-Screen, print{a{}}", "@MEDIA print, print{a{}}",
                                  "@MEDIA screen, print{a{}}"},
                      // Selectors, properties, strings, comments and url() keep the words.
                      RewriteCase{".screen { content: 'screen' } /* @media screen */",
                                  ".screen { content: 'screen' } /* @media screen */",
                                  ".screen { content: 'screen' } /* @media screen */"},
                      RewriteCase{"@import url(res:screen.CSS) screen;",
                                  "@import url(res:screen.CSS) screen;",
                                  "@import url(res:screen.CSS) print;"},
                      RewriteCase{"@media screen and (max-width: 100px) { div.screen{} }",
                                  "@media screen and (max-width: 100px) { div.screen{} }",
                                  "@media print and (max-width: 100px) { div.screen{} }"}));

} // namespace
} // namespace htmlayout::detail

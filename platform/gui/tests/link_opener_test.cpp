// The link opener: which links reach the desktop's opener, and what it is
// given. The desktop is played by URL handlers, so nothing real opens.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <string>
#include <thread>
#include <vector>

#include "link_opener_internal.h"
#include "tavro/gui/link_opener.h"
#include "tavro/testsupport/qt_application.h"

namespace {

// Stands in for the desktop: the URL handlers call its slot, which records each URL it gets in
// fully encoded form.
class Opened : public QObject {
  Q_OBJECT
public:
  std::vector<std::string> urls;
public slots:
  // FullyEncoded percent-encodes non-ASCII characters as UTF-8, which TheOpenerGetsTheLinkEncoded
  // checks.
  void open(const QUrl &url) { urls.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
};

class LinkOpener : public testing::Test {
protected:
  // The test application must exist before handlers are set. Every scheme the cases use, allowed
  // or not, goes to opened_, so a link that passed the check wrongly would show up in urls.
  void SetUp() override {
    testsupport::testApplication();
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript", "tph"})
      QDesktopServices::setUrlHandler(scheme, &opened_, "open");
  }
  // Handlers are removed after each test, so opened_, which ends with the fixture, does not stay
  // registered.
  void TearDown() override {
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript", "tph"})
      QDesktopServices::unsetUrlHandler(scheme);
  }
  Opened opened_;
};

TEST_F(LinkOpener, OnlyWellFormedLinksOfTheNamedSchemesOpen) {
  // Only the web schemes are allowed, so the mailto, file, javascript and tph cases must fail even
  // though handlers exist for them.
  const std::initializer_list<std::u16string_view> web = {u"http", u"https"};
  struct Case {
    std::u16string url;
    bool opened;
    const char *why;
  } cases[] = {
      {u"https://www.tavro.example/voices/?a=1&b=2", true, "an ordinary web link"},
      {u"HTTP://example.com/", true, "schemes compare ignoring case"},
      {u"http://[::1]:8080/x", true, "an address and a port"},
      {u"mailto:someone@example.com", false, "a scheme the caller does not name"},
      {u"file:///etc/passwd", false, "local files"},
      {u"javascript:alert(1)", false, "script"},
      {u"tph:--action=quit", false, "the program's own scheme"},
      {u"", false, "nothing"},
      {u"www.example.com", false, "no scheme"},
      {u"//example.com/", false, "relative to a scheme"},
      {u"https://", false, "no host"},
      {u"https:///path", false, "an empty host"},
      {u"https://exa mple.com/", false, "a blank inside"},
      {u" https://example.com/", false, "a leading blank"},
      {u"https://example.com/\n", false, "a line break"},
      {u"https://example.com/\x85", false, "a C1 control character"},
      {u"https://example.com:99999/", false, "a port out of range"},
      {u"-https://example.com/", false, "an option, not a link"},
  };
  // For each case, is_link_allowed and open_link must agree, and the handler must have received
  // exactly one URL when the link opened and none otherwise.
  for (const Case &c : cases) {
    opened_.urls.clear();
    EXPECT_EQ(platform::is_link_allowed(c.url, web), c.opened) << c.why;
    EXPECT_EQ(platform::open_link(c.url, web), c.opened) << c.why;
    EXPECT_EQ(opened_.urls.size(), c.opened ? 1u : 0u) << c.why;
  }
}

TEST_F(LinkOpener, TheCallerNamesItsSchemes) {
  // mailto opens when it is the named scheme. https fails when it is not in the list, and an empty
  // list allows nothing, so only one URL is recorded.
  EXPECT_TRUE(platform::open_link(u"mailto:someone@example.com", {u"mailto"}));
  EXPECT_FALSE(platform::open_link(u"https://example.com/", {u"mailto"}));
  EXPECT_FALSE(platform::open_link(u"https://example.com/", {}));
  ASSERT_EQ(opened_.urls.size(), 1u);
  EXPECT_EQ(opened_.urls[0], "mailto:someone@example.com");
}

TEST_F(LinkOpener, TheOpenerGetsTheLinkEncoded) {
  // A raw blank is refused by the check, while ä and ü pass and reach the handler as the UTF-8
  // escapes %C3%A4 and %C3%BC.
  EXPECT_FALSE(platform::open_link(u"https://example.com/a b", {u"https"}));
  ASSERT_TRUE(platform::open_link(u"https://example.com/\u00e4?q=\u00fc", {u"https"}));
  ASSERT_EQ(opened_.urls.size(), 1u);
  EXPECT_EQ(opened_.urls[0], "https://example.com/%C3%A4?q=%C3%BC");
}

// A link opened from a thread of its own (as the manager opens links so that
// a slow desktop does not block it) reaches the opener too.
TEST_F(LinkOpener, FromAnotherThread) {
  bool result = false;
  // open_link runs on a thread of its own, which is joined before result and the recorded URLs are
  // read.
  std::thread([&] { result = platform::open_link(u"https://example.com/t", {u"https"}); }).join();
  EXPECT_TRUE(result);
  EXPECT_EQ(opened_.urls, std::vector<std::string>{"https://example.com/t"});
}

} // namespace

#include "link_opener_test.moc"

// Resources through the host, the two media, drawing and the kit's window.
#include "page_fixture.h"

#include "tavro/testsupport/fontconfig_leaks.h"
#include "tavro/testsupport/wait.h"

#include "tavro/html/window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace htmlayout::testing {
namespace {

// Each test loads its own page.
class LoadTest : public PageTest {};

// The page drawn on a transparent picture of the view's size.
QImage draw(Page &page, int width, int height) {
  // The transparent fill leaves alpha 0 wherever the page paints nothing; colours are stored
  // premultiplied.
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  page.setViewSize(width, height);
  page.paint(painter, QRect(0, 0, width, height));
  return image;
}

// A listener on a free port of 127.0.0.1 that tells how many connections
// reached it.
class Listener {
public:
  // Binding to port 0 lets the system pick a free port, read back with getsockname; any failure
  // leaves port_ at 0.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::listen(fd_, 16) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  // 0 when it could not listen.
  int port() const { return port_; }

  // A connection to the listener, open until the caller closes it; -1 when
  // none was made.
  int connect(std::uint16_t *localPort = nullptr) const {
    // The local port is stored as sin_port holds it, in network byte order, which is how it is
    // compared to the accepted peer's port.
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port_);
    socklen_t size = sizeof address;
    if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
      if (localPort != nullptr)
        *localPort = address.sin_port;
      return socket;
    }
    if (socket >= 0)
      ::close(socket);
    return -1;
  }

  // Connects itself and accepts until that connection comes: the number of
  // connections that came before it. A connection made before the call is
  // established already, so it is queued ahead of this one. -1 when its own
  // did not come within 10 s (stretched).
  int connectionsBefore() {
    std::uint16_t ownPort = 0;
    int own = connect(&ownPort);
    if (own < 0)
      return -1;
    // poll waits at most the time left; an expired deadline or a failed poll ends the count with
    // -1.
    const testsupport::Deadline deadline(std::chrono::seconds(10));
    int before = 0;
    for (;;) {
      auto left = deadline.left();
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        before = -1;
        break;
      }
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      int accepted = ::accept4(fd_, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC);
      // A failed accept is retried.
      if (accepted < 0)
        continue;
      ::close(accepted);
      // The own connection is recognised by its local port; every accepted socket is closed at
      // once.
      if (peer.sin_port == ownPort)
        break;
      ++before;
    }
    ::close(own);
    return before;
  }

private:
  // The loopback address with the port in network byte order.
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  // -1 when the socket could not be made; port_ stays 0 until listening succeeds.
  int fd_;
  int port_ = 0;
};

TEST_F(LoadTest, AsksTheHostForEveryUrlAndFetchesNothingItself) {
  // A web picture points at a listener of the test: the kit may only ask
  // the host for it, never connect there itself.
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  const int probe = listener.connect();
  ASSERT_GE(probe, 0);
  ::close(probe);
  // Shows that the listener does count an earlier connection, so the 0 checked at the end means
  // something.
  ASSERT_EQ(listener.connectionsBefore(), 1) << "the listener sees a connection made before it is asked";
  const std::string web = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.png";
  host.data["res:ICON.IMAGE"] = pngBytes(7, 5, Qt::red);
  host.data["tr:Greeting"] = "Hallo <b>&";
  // PAGE.CSS hides #styled and imports MORE.CSS, which sizes #more.
  host.data["res:PAGE.CSS"] = "#styled { display: none } @import url(res:MORE.CSS);";
  host.data["res:MORE.CSS"] = "#more { width: 33px }";
  page.loadHtml("<html><head><link rel=stylesheet href=\"res:PAGE.CSS\"></head><body>"
                "<img id=icon src=\"res:ICON.IMAGE\"><img id=web src=\"" +
                web +
                "\">"
                "<p id=greeting><include src=\"tr:Greeting\"></include></p>"
                "<div id=styled>x</div><div id=more>y</div></body></html>");
  // Drawing forces layout and image loading before anything is measured.
  draw(page, 600, 800);
  Rect icon = byId("icon").location(CONTENT_BOX);
  // The image takes the 7×5 size of the data the host gave.
  EXPECT_EQ(icon.right - icon.left, 7);
  EXPECT_EQ(icon.bottom - icon.top, 5);
  // The host has no data for the web URL, so the image has no width.
  EXPECT_EQ(byId("web").location(CONTENT_BOX).right - byId("web").location(CONTENT_BOX).left, 0);
  // A translation stands as text.
  EXPECT_EQ(byId("greeting").innerText(), u"Hallo <b>&");
  // The include's translated text has no child elements: the markup in it was not parsed.
  EXPECT_EQ(byId("greeting").child(0).childCount(), 0u);
  EXPECT_EQ(byId("styled").location(BORDER_BOX), Rect{});
  EXPECT_EQ(byId("more").location(CONTENT_BOX).right - byId("more").location(CONTENT_BOX).left, 33);
  for (const std::string &url : {std::string("res:PAGE.CSS"), std::string("res:MORE.CSS"),
                                 std::string("res:ICON.IMAGE"), web, std::string("tr:Greeting")})
    EXPECT_NE(std::find(host.asked.begin(), host.asked.end(), url), host.asked.end()) << url;
  // Loading, layout and drawing are done: a fetch of the kit's own would
  // have connected by now.
  EXPECT_EQ(listener.connectionsBefore(), 0) << "the kit connected to " << web;
}

// A sheet that imports itself is taken again only until the page's import
// budget is spent (without it styling would not end), its rules still
// apply, and the host is asked for it once.
TEST_F(LoadTest, ASheetThatImportsItselfEnds) {
  // The sheet imports itself ahead of its own rule.
  host.data["res:LOOP.CSS"] = "@import url(res:LOOP.CSS); #looped { width: 21px }";
  page.loadHtml("<html><head><link rel=stylesheet href=\"res:LOOP.CSS\"></head><body>"
                "<div id=looped>x</div></body></html>");
  Rect box = byId("looped").location(CONTENT_BOX);
  EXPECT_EQ(box.right - box.left, 21);
  // Each repeated import reuses the data: the host is asked only once.
  EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), "res:LOOP.CSS"), 1);
}

TEST_F(LoadTest, AsksForEachUrlOncePerPageAndAgainForANewPage) {
  host.data["res:ICON.IMAGE"] = pngBytes(4, 4, Qt::blue);
  const std::string markup = "<img id=a src=res:ICON.IMAGE><img id=b src=res:ICON.IMAGE>";
  page.loadHtml(markup);
  // contentHeight forces layout, which loads the images.
  page.contentHeight();
  // Two images with the same source cause one request.
  EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), "res:ICON.IMAGE"), 1);
  page.loadHtml(markup);
  page.contentHeight();
  // A new page asks again.
  EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), "res:ICON.IMAGE"), 2);
}

TEST_F(LoadTest, DataHandedOverLaterIsDrawn) {
  page.loadHtml("<img id=late src=res:LATE.IMAGE>");
  // No data yet, so the image has no width.
  EXPECT_EQ(byId("late").location(CONTENT_BOX).right - byId("late").location(CONTENT_BOX).left, 0);
  page.dataReady(u"res:LATE.IMAGE", pngBytes(9, 3, Qt::green));
  // The size is right straight after dataReady, with no further call.
  EXPECT_EQ(byId("late").location(CONTENT_BOX).right - byId("late").location(CONTENT_BOX).left, 9);
}

TEST_F(LoadTest, WithoutAHostNothingLoads) {
  // A page with no host: the include stays empty and the image has no size.
  Page bare;
  bare.loadHtml("<p><img id=i src=res:X.IMAGE><include id=t src=tr:Key></include></p>");
  EXPECT_EQ(bare.findById(u"t").innerText(), u"");
  EXPECT_EQ(bare.findById(u"i").location(CONTENT_BOX).right - bare.findById(u"i").location(CONTENT_BOX).left,
            0);
}

TEST_F(LoadTest, TheMediaTypePicksTheStyleSheetBranch) {
  host.data["res:CONTRAST.CSS"] = "#linked { display: none }";
  page.loadHtml(
      "<html><head>"
      "<style media=\"screen\">#screen { display: none }</style>"
      "<style media=\"contrast-screen\">#contrast { display: none }</style>"
      "<link rel=stylesheet media=\"contrast-screen\" href=\"res:CONTRAST.CSS\">"
      "<style>@media contrast-screen { #rule { display: none } } @media screen { #rule2 { display: none } }"
      "</style></head><body><p id=screen>s</p><p id=contrast>c</p><p id=linked>l</p>"
      "<p id=rule>r</p><p id=rule2>r2</p></body></html>");
  auto shown = [&](const char *id) { return byId(id).location(BORDER_BOX) != Rect{}; };
  // screen is the default: the screen sheet and the @media screen rule apply, while every
  // contrast-screen branch, the linked sheet included, is skipped.
  EXPECT_EQ(page.mediaType(), u"screen");
  EXPECT_FALSE(shown("screen"));
  EXPECT_TRUE(shown("contrast"));
  EXPECT_TRUE(shown("linked"));
  EXPECT_TRUE(shown("rule"));
  EXPECT_FALSE(shown("rule2"));
  // Switching to contrast-screen flips each of the five.
  page.setMediaType(u"contrast-screen");
  EXPECT_TRUE(shown("screen"));
  EXPECT_FALSE(shown("contrast"));
  EXPECT_FALSE(shown("linked"));
  EXPECT_FALSE(shown("rule"));
  EXPECT_TRUE(shown("rule2"));
}

TEST_F(LoadTest, DrawsBackgroundsBordersTextAndImagesWithTheirAlpha) {
  host.data["res:HALF.IMAGE"] = pngBytes(10, 10, QColor(0, 0, 255, 128));
  page.loadHtml("<html><head><style>body { margin: 0 }"
                "#panel { position: absolute; left: 20px; top: 20px; width: 100px; height: 60px;"
                " background-color: #ffffff; border: 4px solid #ff0000; color: #000000; font-size: 16px }"
                "#round { position: absolute; left: 150px; top: 20px; width: 40px; height: 40px;"
                " border: 3px solid #00ff00; border-radius: 8px }"
                "#half { position: absolute; left: 200px; top: 20px }</style></head><body>"
                "<div id=panel>WWW</div><div id=round></div><img id=half src=res:HALF.IMAGE></body></html>");
  QImage image = draw(page, 300, 120);
  // (5,5) lies outside #panel, which starts at (20,20), so nothing is drawn there.
  EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);                 // the margin stays transparent
  // x = 21 falls within the 4px left border, which spans 20 to 23.
  EXPECT_EQ(QColor(image.pixel(21, 50)), QColor(Qt::red)); // the border
  // The panel's background covers 24 to 123 across and 24 to 83 down, inside the border.
  EXPECT_EQ(QColor(image.pixel(110, 75)), QColor(Qt::white));
  int dark = 0;
  // Counts dark pixels where the text "WWW" is drawn; more than 20 means glyphs were drawn.
  for (int y = 24; y < 50; ++y)
    for (int x = 24; x < 80; ++x)
      dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
  EXPECT_GT(dark, 20); // the text
  // #round's top border spans rows 20 to 22; x = 170 is mid-edge.
  EXPECT_EQ(QColor(image.pixel(170, 21)), QColor(Qt::green));
  // (151,21) lies in the corner that the 8px radius rounds off.
  EXPECT_EQ(qAlpha(image.pixel(151, 21)), 0); // cut off by the round corner
  QRgb half = image.pixel(205, 25);
  // #half sits at (200,20) and is 10×10, so (205,25) is inside it.
  EXPECT_NEAR(qAlpha(half), 128, 2);
  // Half alpha scales the stored blue from 255 to about 128.
  EXPECT_NEAR(qBlue(half), 128, 2); // premultiplied
}

TEST_F(LoadTest, TheWindowDrawsThePageAndPassesInputOn) {
  Window window;
  window.page().attachEventHandler(&recorder);
  window.page().loadHtml(
      "<html><head><style>body{margin:0} button{display:block;width:100px;height:30px}"
      "</style></head><body><button id=b1>One</button><button id=b2>Two</button></body></html>");
  // The window passes the new size on to its page.
  window.resize(200, 100);
  QImage shot = window.grab().toImage();
  EXPECT_EQ(shot.size(), QSize(200, 100));

  QPointF at(50, 15);
  // (50,15) lies inside b1, which covers 0 to 99 across and 0 to 29 down.
  QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  QCoreApplication::sendEvent(&window, &release);
  // The sinking and bubbling events of one click.
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[1].target, "b1");

  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  // The click focused b1, so Tab moves on to b2.
  QCoreApplication::sendEvent(&window, &tab);
  EXPECT_EQ(window.page().focusedElement(), window.page().findById(u"b2"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  // Return clicks the focused button, with BY_KEY_CLICK as the reason.
  EXPECT_EQ(recorder.events.back().target, "b2");
  EXPECT_EQ(recorder.events.back().reason, BY_KEY_CLICK);
}

} // namespace
} // namespace htmlayout::testing

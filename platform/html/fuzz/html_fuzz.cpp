// Fuzz target of the page kit: the input as a page, loaded, laid out and
// drawn; and as its last byte picks: run through every element operation,
// clicked and keyed, appended to itself as a fragment, drawn in the other
// medium.
#include "tavro/html/htmlayout.h"
#include "tavro/testsupport/fontconfig_leaks.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace htmlayout;

std::string g_png;

struct Host : CHTMLayoutHost {
  LoadResult onLoadData(Page &page, std::u16string_view url) override {
    std::u16string_view rest = url.substr(std::min<std::size_t>(url.size(), 4));
    if (url.starts_with(u"tr:")) {
      page.dataReady(url, "translated <b>&amp;</b>");
    } else if (url == u"res:IMPORTED.CSS") {
      page.dataReady(url, "@media contrast-screen { p { color: red } } "
                          "div { border: 1px solid blue; background: url(res:BG.IMAGE) repeat-x }");
    } else if (url.starts_with(u"res:") && rest.ends_with(u".CSS")) {
      page.dataReady(url, "@import url(res:IMPORTED.CSS); span { margin: 1px }");
    } else if (url.starts_with(u"res:")) {
      page.dataReady(url, g_png);
    } else {
      return LOAD_DISCARD;
    }
    return LOAD_OK;
  }
};

// Answers as the main window does: links are handled while sinking, clicks
// post a tab activation, check boxes rewrite their parent.
struct Handler : event_handler {
  Page *page = nullptr;
  int budget = 16;
  bool onBehaviorEvent(const BehaviorEvent &event) override {
    if (budget-- <= 0)
      return false;
    if (event.cmd == (HYPERLINK_CLICK | SINKING))
      return true;
    if (event.cmd == BUTTON_CLICK)
      page->postEvent(event.target, ACTIVATE_CHILD, event.source, 0);
    if (event.cmd == BUTTON_STATE_CHANGED)
      event.target.parent().setHtml("<b>changed</b>", SET_HTML_APPEND_AFTER_LAST);
    return false;
  }
};

// One picture for every input: a new one each time costs the sanitizer's
// allocator more than the drawing.
QImage *g_picture = nullptr;

void paint(Page &page) {
  g_picture->fill(Qt::transparent);
  QPainter painter(g_picture);
  page.paint(painter, QRect(0, 0, 320, 240));
}

// The elements of the page in document order, at most `limit`.
std::vector<Element> elements(const Page &page, std::size_t limit) {
  std::vector<Element> out;
  std::vector<Element> stack{page.root()};
  while (!stack.empty() && out.size() < limit) {
    Element element = stack.back();
    stack.pop_back();
    if (!element)
      continue;
    out.push_back(element);
    for (unsigned i = element.childCount(); i > 0; --i)
      stack.push_back(element.child(i - 1));
  }
  return out;
}

// Changes the first elements of the page in every way an element can be
// changed; no layout is asked for in between.
void changeElements(Page &page, const std::vector<Element> &all) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    Element e = all[i];
    (void)e.findById(u"x");
    (void)e.attribute(u"id");
    (void)e.tagName();
    (void)e.innerText();
    switch (i % 6) {
    case 0:
      e.setAttribute(u"class", u"active panel");
      e.setStyleAttribute(u"width", u"50%");
      break;
    case 1:
      e.setAttribute(u"disabled", std::nullopt);
      e.setState(STATE_CHECKED, 0, false);
      break;
    case 2:
      e.setStyleAttribute(u"display", u"block");
      e.setAttribute(u"style", u"float: left; display: inline-block");
      break;
    case 3:
      e.setState(0, STATE_CHECKED | STATE_DISABLED, false);
      page.postEvent(e, ACTIVATE_CHILD, e, 0);
      break;
    case 4:
      e.setInnerText(u"Name <b>x</b>&");
      break;
    case 5:
      e.setStyleAttribute(u"visibility", u"hidden");
      break;
    }
  }
}

// Clicks three elements, moves over and off the last, and keys through.
void useInput(Page &page, const std::vector<Element> &all) {
  std::vector<QPoint> centres;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Rect box = all[i].location(i % 2 ? BORDER_BOX : CONTENT_BOX);
    centres.emplace_back((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  }
  for (std::size_t i = 1; i < centres.size() && i < 4; ++i) {
    (void)page.elementAt(centres[i]);
    page.mousePress(centres[i]);
    page.mouseRelease(centres[i]);
  }
  page.mouseMove(centres.empty() ? QPoint() : centres.back());
  page.mouseLeave();
  for (int key : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Backtab, Qt::Key_Return})
    page.keyPress(key, false);
  page.runPostedEvents();
}

// Loads the input as a page, lays it out and draws it; then the input's
// last byte picks what else is done to it (each bit one step), so that each
// run pays for a few restyles and layouts, not for all of them, and the
// fuzzer can reach each step on its own. The seeds end in '?' or '>' (every
// step) or another character that picks some.
void exercise(std::string_view bytes) {
  unsigned pick = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back());
  bool contrastFirst = (pick & 1) != 0;
  Host host;
  Handler handler;
  Page page;
  handler.page = &page;
  page.setHost(&host);
  page.attachEventHandler(&handler);
  page.setMediaType(contrastFirst ? u"contrast-screen" : u"screen");
  page.setViewSize(320, 240);
  page.loadHtml(bytes);
  paint(page);

  std::vector<Element> all = elements(page, 24);
  if (pick & 2)
    changeElements(page, all);
  if (pick & 4)
    useInput(page, all);
  if (pick & 8) {
    Element body = page.root().child(page.root().childCount() > 1 ? 1 : 0);
    body.setHtml(bytes.substr(0, 4096), SET_HTML_APPEND_AFTER_LAST);
    if (all.size() > 3)
      all[3].remove();
  }
  if (pick & 14) {
    (void)page.contentHeight();
    paint(page);
  }
  if (pick & 16) {
    page.setMediaType(contrastFirst ? u"screen" : u"contrast-screen");
    paint(page);
  }
}

} // namespace

// Each run makes and frees a whole page: a megabyte of small blocks for the
// seeds' pages, 17 MB for the densest 4 KB page. The sanitizer's default
// quarantine of 256 MB keeps freed blocks from reuse for hundreds of runs,
// so each block is new memory, paid for in page faults and cache misses
// (more than half of a run's time); 32 MB still keeps every block freed
// during a run from reuse until the run is over.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication application(*argc, *argv);
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(QColor(10, 20, 30, 128));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  g_png = png.toStdString();
  static QImage picture(320, 240, QImage::Format_ARGB32_Premultiplied);
  g_picture = &picture;
  // Qt's font database, glyph caches and shaper are made on first use: once
  // here, not in the first inputs (nor taken for their leaks).
  exercise("<p>Warm <b>up</b> <i>once</i><button>OK</button><table><tr><td>1</td></tr></table>\x1f");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  exercise(bytes);
  return 0;
}

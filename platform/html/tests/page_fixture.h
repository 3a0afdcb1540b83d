// A page under test: made with the test application, a host that serves
// data from a table and records what was asked, and a handler that records
// every behaviour event.
#pragma once

#include "tavro/html/htmlayout.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/qt_application.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPoint>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace htmlayout::testing {

inline std::u16string u16(std::string_view s) { return platform::utf8_to_utf16(s); }
inline std::string u8(std::u16string_view s) { return platform::utf16_to_utf8(s); }

// A PNG of `width` x `height` in one colour (alpha included).
inline std::string pngBytes(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

struct TableHost : CHTMLayoutHost {
  std::map<std::string, std::string> data;
  std::vector<std::string> asked;
  LoadResult onLoadData(Page &page, std::u16string_view url) override {
    asked.push_back(u8(url));
    auto found = data.find(u8(url));
    if (found == data.end())
      return LOAD_DISCARD;
    page.dataReady(url, found->second);
    return LOAD_OK;
  }
};

struct Recorded {
  unsigned cmd;
  std::string target; // the target's id
  std::string source;
  unsigned reason;
  unsigned targetState; // the target's state when the handler saw the event
};

struct Recorder : event_handler {
  std::vector<Recorded> events;
  std::function<bool(const BehaviorEvent &)> reply; // the handler's answer; not handled by default
  bool onBehaviorEvent(const BehaviorEvent &event) override {
    events.push_back({event.cmd, u8(event.target.attribute(u"id").value_or(u"")),
                      u8(event.source.attribute(u"id").value_or(u"")), event.reason, event.target.state()});
    return reply ? reply(event) : false;
  }
  std::vector<unsigned> cmds() const {
    std::vector<unsigned> out;
    for (const Recorded &r : events)
      out.push_back(r.cmd);
    return out;
  }
};

class PageTest : public ::testing::Test {
protected:
  PageTest() {
    testsupport::testApplication();
    page.setHost(&host);
    page.attachEventHandler(&recorder);
    page.setViewSize(600, 800);
  }

  Element byId(const char *id) { return page.findById(u16(id)); }

  // The middle of an element's border box.
  QPoint centre(const Element &element) {
    Rect box = element.location(BORDER_BOX);
    return QPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  }

  void click(const Element &element) {
    QPoint at = centre(element);
    page.mousePress(at);
    page.mouseRelease(at);
  }

  TableHost host;
  Recorder recorder;
  Page page;
};

} // namespace htmlayout::testing

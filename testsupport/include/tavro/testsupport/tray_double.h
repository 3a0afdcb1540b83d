// A notification-area icon for tests: it records every call and lets the
// test play the desktop (no notification area, clicks, a message's end).
// Needs platform/gui (tavro_platform_gui): only tests that link it include
// it.
#pragma once

#include <QImage>
#include <string>
#include <vector>

#include "tavro/gui/tray_icon.h"

namespace testsupport {

class TrayDouble : public platform::TrayIcon {
public:
  struct Call {
    // "show", "hide" or "showMessage".
    std::string name;
    // show: the tooltip; showMessage: the title and the text.
    std::u16string first;
    std::u16string second;
    MessageIcon icon = MessageIcon::None;
    // show: the icon was an image.
    bool hadImage = false;
  };

  // Whether the desktop has a notification area: without one, show fails.
  bool available = true;

  bool show(const QImage &icon, const std::u16string &toolTip) override {
    calls.push_back({"show", toolTip, u"", MessageIcon::None, !icon.isNull()});
    shown = available;
    return shown;
  }
  bool hide() override {
    calls.push_back({"hide", u"", u"", MessageIcon::None, false});
    bool was = shown;
    shown = false;
    return was;
  }
  bool showMessage(const std::u16string &title, const std::u16string &text, MessageIcon icon) override {
    calls.push_back({"showMessage", title, text, icon, false});
    return shown;
  }

  // The desktop reports the event, as the system icon would.
  void inject(Event event) { report(event); }

  // The calls of that name, in order.
  std::vector<Call> callsNamed(const std::string &name) const {
    std::vector<Call> out;
    for (const Call &c : calls)
      if (c.name == name)
        out.push_back(c);
    return out;
  }

  std::vector<Call> calls;
  bool shown = false;
};

} // namespace testsupport

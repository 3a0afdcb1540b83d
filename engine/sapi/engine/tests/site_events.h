// The events an output site received, in a form tests compare: a string
// lParam (a pointer the site was handed) counts by its text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tavro/speech/host.h"

namespace enginetest {

// An event as the site got it: id, audio byte, wParam, lParam (or text).
struct Event {
  std::uint16_t id;
  std::uint64_t audio;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::u16string text;
  bool operator==(const Event &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Event &e) {
  return out << e.id << "@" << e.audio << " " << e.wParam << " " << e.lParam;
}

inline std::vector<Event> siteEvents(const speech::OutputSite &site) {
  std::vector<Event> events;
  for (const speech::SiteEvent &e : site.events())
    events.push_back({e.event.eEventId, e.event.ullAudioStreamOffset, e.event.wParam,
                      e.event.elParamType == speech::SPET_LPARAM_IS_STRING ? 0 : e.event.lParam, e.text});
  return events;
}

} // namespace enginetest

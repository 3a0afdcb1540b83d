// A loadable module for the tests: sets the last-error word, and reports
// events, from inside another library of the process.
#include "tavro/platform/eventlog.h"
#include "tavro/platform/last_error.h"

extern "C" __attribute__((visibility("default"))) void module_set_last_error(unsigned value) {
  platform::set_last_error(value);
}

// Reports one event with one string under source; event_report's result.
extern "C" __attribute__((visibility("default"))) bool module_report_event(const char *source, unsigned id,
                                                                           const char *text) {
  platform::EventSource *s = platform::event_source_register(source);
  const char *strings[] = {text};
  bool written = platform::event_report(s, platform::kEventlogErrorType, 0, id, strings, 1);
  platform::event_source_deregister(s);
  return written;
}

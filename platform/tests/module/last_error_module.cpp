// A loadable module for the tests: sets the last-error word from inside
// another library of the process.
#include "tavro/platform/last_error.h"

extern "C" __attribute__((visibility("default"))) void module_set_last_error(unsigned value) {
  platform::set_last_error(value);
}

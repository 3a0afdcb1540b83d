// Lists of string values as one line of text, for the tests of the core and
// of the modules above it (needs the core's interface: include it only from
// tests that link the core).
#pragma once

#include <string>
#include <vector>

#include "tavro/core/val.h"

namespace testsupport {

// The elements of a list of string values joined by blanks; "" for null.
inline std::string list_text(const val *list) {
  std::string out;
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    if (!out.empty())
      out += ' ';
    out += tval_to_string(tval_head(p));
  }
  return out;
}

// list_text of a fresh list, which it releases.
inline std::string take_list_text(val *list) {
  std::string out = list_text(list);
  tval_release(list);
  return out;
}

// The elements of a fresh list of string values, which it releases.
inline std::vector<std::string> take_list_strings(val *list) {
  std::vector<std::string> out;
  for (const val *p = list; p != nullptr; p = tval_tail(p))
    out.push_back(tval_to_string(tval_head(p)));
  tval_release(list);
  return out;
}

} // namespace testsupport

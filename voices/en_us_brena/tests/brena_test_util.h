// Helpers shared by the voice's tests.
#pragma once

#include <string>

#include "brena_test_base.h"
#include "tavro/core/features.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"

namespace brena_test {

// The elements of a list of string values joined by blanks; "(null)" for null.
inline std::string list_text(const val *list) {
  if (list == nullptr)
    return "(null)";
  std::string out;
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    if (!out.empty())
      out += ' ';
    out += tval_as_string(tval_head(p));
  }
  return out;
}

// list_text of a fresh list, which it releases.
inline std::string take_list_text(val *list) {
  std::string out = list_text(list);
  tval_release(list);
  return out;
}

// A voice record with two empty feature sets, freed with the object.
struct ScopedVoice {
  voice v{feats_create(), feats_create(), nullptr};
  ScopedVoice() = default;
  ScopedVoice(const ScopedVoice &) = delete;
  ScopedVoice &operator=(const ScopedVoice &) = delete;
  ~ScopedVoice() {
    feats_free(v.feats);
    feats_free(v.ffuncs);
  }
};

} // namespace brena_test

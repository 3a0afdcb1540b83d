// Helpers shared by the voice's tests.
#pragma once

#include <string>

#include "brena_test_base.h"
#include "tavro/core/features.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"
#include "tavro/testsupport/val_text.h"

namespace brena_test {

// The elements of a list of string values joined by blanks; "(null)" for null.
inline std::string list_text(const val *list) {
  return list == nullptr ? "(null)" : testsupport::list_text(list);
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

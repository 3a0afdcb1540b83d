// Helpers shared by the voice's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "brena_data.h"
#include "brena_test_base.h"
#include "brena_voice.h"
#include "tavro/core/features.h"
#include "tavro/core/utterance.h"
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

// The "name" features of a relation's items joined by blanks.
inline std::string relation_names(const utterance *u, const char *relation) {
  std::string out;
  for (item *i = rel_head(utt_relation_get(u, relation)); i != nullptr; i = itm_next(i))
    out += (out.empty() ? "" : " ") + std::string(itm_feat_string(i, "name"));
  return out;
}

// The voice registered over a small unit database of its own identifier.
class RegisteredVoice : public testing::Test {
protected:
  void SetUp() override {
    std::string path = dir_.file("brena.vox");
    ASSERT_TRUE(write_unit_database(path, brena_dp_identifier));
    voice_ = register_voice(path.c_str());
    ASSERT_NE(voice_, nullptr);
  }
  void TearDown() override { unregister_voice(voice_); }

  TempDir dir_;
  voice *voice_ = nullptr;
};

} // namespace brena_test

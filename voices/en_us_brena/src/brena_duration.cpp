// The voice's duration module: a duration per segment from the duration tree
// and statistics, or fixed pause lengths, summed into each segment's "end".
#include <cstring>

#include "brena_voice.h"
#include "tavro/core/cart.h"
#include "tavro/core/featpath.h"
#include "tavro/core/utterance.h"

utterance *brena_duration(utterance *u) {
  const cart *tree = tval_as_cart(feats_get(u->feats, "dur_cart"));
  const dur_stats *stats = tval_as_dur_stats(feats_get(u->feats, "dur_stats"));
  float pause_base = feats_param_float(u->feats, "pause_base_len", 0.35f);
  float end = 0.0f;
  for (item *s = rel_head(utt_relation_get(u, "Segment")); s != nullptr; s = itm_next(s)) {
    float d;
    if (std::strcmp(itm_feat_string(s, "name"), "pau") != 0) {
      d = cart_segment_duration(s, tree, stats);
    } else if (itm_prev(s) == nullptr) {
      d = 0.05f; // utterance-initial pause
    } else if (std::strcmp(path_string(itm_prev(s), "R:SylStructure.parent.parent.R:Phrase.parent.name"),
                           "BB") == 0) {
      d = pause_base + 0.05f;
      if (itm_next(s) != nullptr)
        d += 0.1f;
    } else {
      d = 0.2f;
    }
    end += d;
    itm_put_float(s, "end", end);
  }
  return u;
}

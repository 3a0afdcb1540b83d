// Module tables, their drivers, utterance preparation and the entry points
// that build utterances.
#include "tavro/core/pipeline.h"

#include <cstdlib>
#include <ctime>

#include "tavro/core/features.h"
#include "tavro/core/modules.h"
#include "tavro/core/wavesynth.h"
#include "tavro/core/wordlist.h"

#include "pipeline_internal.h"

// Each row names a feature slot. utt_run_module runs a function stored under that name in the
// utterance's features if there is one, and otherwise the row's default. A null default means the
// stage does nothing unless a voice supplies it. The row with a null name ends the table.
const ModuleRow text_modules[] = {
    {"tokenizer_func", mod_tokenizer},
    {"text_analysis_func", mod_text_analysis},
    {"pos_tagger_func", nullptr},
    {"phrasing_func", mod_phrasing},
    {"lettertosound_func", mod_lettertosound},
    {"pause_insertion_func", mod_pause_insertion},
    {"postlex_func", nullptr},
    {"intonation_func", mod_intonation},
    {"duration_func", nullptr},
    {nullptr, nullptr},
};

// Token input runs the text table after its tokenizer row.
const ModuleRow *const token_modules = text_modules + 1;

// Phone input uses its own text analysis and has no pos_tagger or postlex rows. Every other stage
// is looked up and overridden the same way as in the text table.
const ModuleRow phone_modules[] = {
    {"tokenizer_func", mod_tokenizer},
    {"text_analysis_func", mod_phone_text_analysis},
    {"phrasing_func", mod_phrasing},
    {"lettertosound_func", mod_lettertosound},
    {"pause_insertion_func", mod_pause_insertion},
    {"intonation_func", mod_intonation},
    {"duration_func", nullptr},
    {nullptr, nullptr},
};

namespace {

// A null result means utt_init_and_run has already destroyed the utterance created here.
utterance *build_and_run(const char *text, voice *v, uttfunc run) {
  utterance *u = utt_create();
  utt_set_input_text(u, text);
  return utt_init_and_run(u, v, run);
}

} // namespace

// Each non-null voice feature goes in through list_share_copy, so the utterance gets pairs of its
// own. The voice's prepare hook runs last, so it sees the copied features and feature functions. A
// null voice skips all of this.
utterance *utt_prepare(utterance *u, voice *v) {
  if (v != nullptr) {
    for (const feat_pair *e = v->feats != nullptr ? v->feats->head : nullptr; e != nullptr; e = e->next) {
      if (e->value != nullptr)
        feats_put(u->feats, e->name, list_share_copy(e->value));
    }
    if (v->ffuncs != nullptr)
      feats_copy_into(v->ffuncs, u->ffuncs);
    if (v->prepare != nullptr)
      v->prepare(u, v);
  }
  // deterministic_path defaults to 1, so only an explicit 0 reseeds rand from the clock.
  if (feats_param_int(u->feats, "deterministic_path", 1) == 0)
    std::srand(static_cast<unsigned>(std::time(nullptr)));
  return u;
}

// A feature under the row's name takes precedence over the default. Its return value becomes the
// utterance, and a null return stops utt_run_modules.
utterance *utt_run_module(utterance *u, const ModuleRow *row) {
  val *replacement = feats_get(u->feats, row->name);
  if (replacement != nullptr)
    return tval_as_uttfunc(replacement)(u);
  if (row->default_func != nullptr)
    return row->default_func(u);
  return u;
}

utterance *utt_run_modules(utterance *u, const ModuleRow *table) {
  for (const ModuleRow *row = table; row->name != nullptr && u != nullptr; ++row)
    u = utt_run_module(u, row);
  return u;
}

utterance *utt_run_text_modules(utterance *u) { return utt_run_modules(u, text_modules); }
utterance *utt_run_token_modules(utterance *u) { return utt_run_modules(u, token_modules); }
utterance *utt_run_phone_modules(utterance *u) { return utt_run_modules(u, phone_modules); }

// Only a null result from run is acted on: u is destroyed and null returned. Otherwise u itself is
// returned.
utterance *utt_init_and_run(utterance *u, voice *v, uttfunc run) {
  utt_prepare(u, v);
  if (run(u) == nullptr) {
    utt_destroy(u);
    return nullptr;
  }
  return u;
}

utterance *utt_from_text(const char *text, voice *v) { return build_and_run(text, v, utt_run_text_modules); }

utterance *utt_from_phones(const char *phones, voice *v) {
  return build_and_run(phones, v, utt_run_phone_modules);
}

// When the Token relation is missing, null is returned and u stays the caller's. When the modules
// fail, u has been destroyed.
utterance *utt_from_tokens(utterance *u, voice *v) {
  if (u == nullptr || !utt_relation_has(u, "Token"))
    return nullptr;
  return utt_init_and_run(u, v, utt_run_token_modules);
}

// Returns 1 once the loaded list is stored under user_lexicon. Returns 0 for null arguments or
// when loading fails.
int voice_set_user_lexicon(voice *v, const char *path) {
  if (v == nullptr || v->feats == nullptr || path == nullptr)
    return 0;
  val *list = wordlist_load(path);
  if (list == nullptr)
    return 0;
  feats_put(v->feats, "user_lexicon", list);
  return 1;
}

namespace {

// Pulls all samples (-1) into w, then destroys the utterance whether or not a wave came out.
wave *synth_whole(utterance *u) {
  if (u == nullptr)
    return nullptr;
  wave *w = nullptr;
  utt_synth_pull(u, -1, &w, nullptr);
  utt_destroy(u);
  return w;
}

} // namespace

// The code is reset first, so any error left afterwards comes from this call.
wave *synth_text_to_wave(const char *text, voice *v) {
  err_set_code(ERR_SUCCESS);
  return synth_whole(utt_from_text(text, v));
}

wave *synth_phones_to_wave(const char *phones, voice *v) {
  err_set_code(ERR_SUCCESS);
  return synth_whole(utt_from_phones(phones, v));
}

// Utterance preparation and the module pipeline: the tables of named modules
// an utterance passes through, the drivers that walk them, and the entry
// points that build an utterance from text, phone strings or tokens.
//
// A voice replaces a module, or fills one the core leaves empty, by storing
// a uttfunc value under the module's name in its features; preparation
// copies those into the utterance, and the drivers look each name up there
// before falling back to the row's default.
#pragma once

#include "tavro/core/utterance.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"

struct wave;

// One module: the feature name a replacement is looked up under, and the
// core's default (null when the core has none). Tables end with a row whose
// name is null.
struct ModuleRow {
  const char *name;
  uttfunc default_func;
};

// Text input: tokenizer, text analysis, part-of-speech tagger, phrasing,
// letter to sound, pause insertion, post-lexical rules, intonation,
// durations.
extern const ModuleRow text_modules[];
// Token input: the text table without the tokenizer.
extern const ModuleRow *const token_modules;
// Phone-string input: tokenizer, phone-string analysis, phrasing, letter to
// sound, pause insertion, intonation, durations. No part-of-speech tagger and
// no post-lexical rules run on phone input.
extern const ModuleRow phone_modules[];

// Copies the voice's features and feature functions into the utterance
// (values shared; a voice value replaces one of the same name), calls the
// voice's hook, and seeds the process's pseudo-random generator from the
// clock when the utterance feature "deterministic_path" (default 1) is 0.
// List values cannot be shared (pairs carry no count), so the utterance gets
// its own pairs of a list-valued voice feature, holding the same elements.
// A null voice copies nothing. Returns u.
utterance *utt_prepare(utterance *u, voice *v);

// Runs the module of the row: the uttfunc stored under its name in the
// utterance's features (any other type there writes the access message and
// ends the process), else the row's default, else nothing (u unchanged).
// Returns what the module returned.
utterance *utt_run_module(utterance *u, const ModuleRow *row);
// Runs the rows in order, each on the previous result; a null result stops
// the walk and gives null.
utterance *utt_run_modules(utterance *u, const ModuleRow *table);
utterance *utt_run_text_modules(utterance *u);
utterance *utt_run_token_modules(utterance *u);
utterance *utt_run_phone_modules(utterance *u);

// utt_prepare, then run(u). A null result destroys u and gives null;
// otherwise u.
utterance *utt_init_and_run(utterance *u, voice *v, uttfunc run);

// A new utterance with the text as "input_text" (null: empty), prepared for
// the voice and run through text_modules; null (the utterance destroyed)
// when a module fails.
utterance *utt_from_text(const char *text, voice *v);
// The same over phone_modules: each blank-separated token is one word whose
// phone names are separated by "|" ("-" a syllable boundary, a final digit
// the stress).
utterance *utt_from_phones(const char *phones, voice *v);
// Prepares the caller's utterance, which must hold a "Token" relation, and
// runs token_modules. Without "Token": null, and u is left untouched and
// still the caller's. A module failure destroys u and gives null; success
// returns u.
utterance *utt_from_tokens(utterance *u, voice *v);

// Reads a word-list lexicon file and stores it in the voice's features as
// "user_lexicon": 1; 0 when the file cannot be read or is rejected (the
// voice keeps its previous one).
int voice_set_user_lexicon(voice *v, const char *path);

// Builds the utterance like utt_from_text (utt_from_phones), renders its
// whole wave through the wave synthesis and destroys the utterance. Null
// when the pipeline failed, the wave synthesis gave nothing, or the unit
// database failed: success is recorded first, so a null result with a
// nonzero err_get_code is a failure whose SDK error names the database file
// and the byte offset (utt_synth_pull).
wave *synth_text_to_wave(const char *text, voice *v);
wave *synth_phones_to_wave(const char *phones, voice *v);

// Rendering entry of the wave synthesis (tavro/core/wavesynth.h): at most
// budget samples (< 0: the whole utterance), boundary records handed out
// through records when it is not null.
struct wavesynth_record;
wave *utt_synth_wave(utterance *u, int budget, wavesynth_record **records);

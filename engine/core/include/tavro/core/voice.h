// The voice object a voice library builds: its features (settings, data
// tables, module replacements), its feature functions and an optional hook
// run on every utterance before the pipeline. The engine and the voice
// library share this layout.
#pragma once

struct features;
struct utterance;
struct voice;

// Called on every utterance during preparation, when set.
using voice_prepare_fn = void (*)(utterance *utt, voice *v);

struct voice {
  features *feats;          // voice features
  features *ffuncs;         // feature functions: name -> ffunc value
  voice_prepare_fn prepare; // or null
};

// Records shared by the engine and every voice library: the voice library's
// descriptor (its `voice_lib` export), the parameter ranges it carries, and
// the voice object that `register_voice` builds. Both sides use these layouts
// as they are, so they never change.
#pragma once

struct features;
struct utterance;

// Version text every voice library must carry (compared with its terminator).
constexpr const char kVoiceLibVersion[] = "1.6.15";

// {minimum, maximum, default} of one float parameter.
struct param_range {
  float minimum;
  float maximum;
  float def;
};

// The order of the three ranges a descriptor points to.
enum : int { PARAM_RANGE_DURATION_STRETCH = 0, PARAM_RANGE_AMPLIFY = 1, PARAM_RANGE_PITCH_STRETCH = 2 };

// A voice library's `voice_lib` export: nine pointer-sized fields.
struct voice_lib_descriptor {
  const char *description;
  const char *language_name;
  const char *language_code; // for example "en-US"
  const char *gender;
  const char *voice_name;
  const char *version;       // must equal kVoiceLibVersion
  const param_range *ranges; // three ranges, see PARAM_RANGE_*; never null
  const void *reserved;      // null
  const char *lexicon_tag;   // names the voice's language lexicon file
};

struct voice;

// Called on every utterance before the pipeline runs, when set.
using voice_prepare_fn = void (*)(utterance *utt, voice *v);

// A voice object: its features (settings, data tables, engine parameters),
// its feature functions (a set of ffunc values) and its preparation hook.
struct voice {
  features *feats;
  features *ffuncs;
  voice_prepare_fn prepare;
};

// The voice library's two function exports.
using register_voice_fn = voice *(*)(const char *vox_path);
using unregister_voice_fn = void (*)(voice *v);

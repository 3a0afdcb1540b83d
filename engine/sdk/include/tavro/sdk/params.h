// Engine parameters: "get:"/"set:" commands on a voice, each public
// parameter stored as an internal feature of the voice object.
#pragma once

struct VoiceHandle;

// Runs a command "set:NAME" or "get:NAME", optionally followed by ":min",
// ":max" or ":def" (components after the third are ignored, an empty third
// counts as none). Value forms: int parameters take an int32*, text ones a
// const char** (a get returns a pointer valid until the parameter changes),
// pointer ones a void**. With a suffix, a set takes that value and does not
// read the pointer. 1 when done; 0 with an SDK error (8 for a bad command or
// a missing value pointer, 6 for a value outside its range). A failed set
// leaves the stored value unchanged.
int sdk_voice_param(VoiceHandle *voice, char *command, void *value);

// A setter: (voice, verb "set" or "get", internal feature, suffix or null,
// value pointer) -> 1 or 0.
using param_setter_fn = int (*)(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                                void *value);

// One row of the parameter table; the table ends with a row of nulls.
struct EngineParameter {
  const char *public_name;
  const char *feature;
  param_setter_fn setter;
};

// The 15 parameters in table order, ended by a null row.
const EngineParameter *engine_parameters();

// The setter for 0/1 integer flags; no table row uses it.
int param_set_flag(VoiceHandle *voice, const char *verb, const char *feature, const char *suffix,
                   void *value);

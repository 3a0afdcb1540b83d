// Voice libraries and voice handles: loading a voice library by absolute
// path, binding and checking its exports, building its voice from a unit
// database, attaching its language lexicon, and unloading it again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavro/core/plat.h"

struct darray;
struct SdkInstance;
struct UserLexiconEntry;
struct voice;
struct voice_lib_descriptor;

// Engine-side state of one loaded voice.
struct VoiceContext {
  voice *voice_object;                 // made by register_voice; engine parameters live in its features
  UserLexiconEntry **language_lexicon; // shared through the instance's lexicon cache
  darray *pls_lexicons;                // 16-byte elements {int32 id, lexicon*}, in load order
  std::int32_t quality_base;           // beam width that "quality" scales
  std::int32_t beam_at_load;           // the voice's own "viterbi_beam", or -1
};

// One loaded voice. The settings dialog library reads user_lexicon directly
// through the handle, so it stays the fifth field.
struct VoiceHandle {
  SdkInstance *instance;
  const voice_lib_descriptor *descriptor; // the library's voice_lib export
  const char *name;                       // voice feature "name" (not copied)
  std::int32_t sample_rate;               // voice feature "sample_rate"
  UserLexiconEntry **user_lexicon;        // null-ended rule array
  VoiceContext *context;
  library_handle module;
};

static_assert(offsetof(VoiceHandle, user_lexicon) == 4 * sizeof(void *), "user_lexicon is the fifth field");

// Loads the voice library at an absolute path, checks its version text and
// ranges, builds its voice (vox_path may be null: the voice then uses its own
// default file), attaches its language lexicon and resets its parameters.
// Null on failure with the SDK error recorded; a failed load leaves no
// library loaded and no voice behind. Paths that are not regular files are
// refused before anything opens them: a library path through the loader
// (error 9, "dlopen"), a unit database path with error 4 "The vox file is not
// a regular file: PATH"; an empty unit database path is error 8 "The vox
// file path is empty". A library file shorter than its program headers say
// is refused before it is mapped (error 9, "dlopen").
VoiceHandle *sdk_voice_load(SdkInstance *instance, const char *library_path, const char *vox_path);

// Unregisters the voice, frees the library, removes the handle from its
// instance and frees it. 1 when every step succeeded (also for null), 0 when
// one failed; the handle is freed in both cases. Its instance must be alive
// and no session of it may run.
int sdk_voice_unload(VoiceHandle *voice);

// Sets every engine parameter of a voice to its default and "pause_base_len"
// to 0.0; 1 when every parameter took its default, else 0.
int voice_reset_params(VoiceHandle *voice);

// Reads the voice's "viterbi_beam" into the context's quality base and beam
// at load (50 and -1 when it is not positive).
void voice_read_quality_base(VoiceHandle *voice);

VoiceContext *voice_context_new(voice *voice_object, UserLexiconEntry **language_lexicon);
void voice_context_free(VoiceContext *context);

// An exported symbol of a loaded library, or null with error 9 ("dlsym"
// system text, or "dlsym(%s) failed" when the system gives no reason).
void *plat_symbol(library_handle library, const char *name);

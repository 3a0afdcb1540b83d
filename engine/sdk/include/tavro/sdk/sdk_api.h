// SdkApi: the synthesis SDK's table of 24 entry points, a fixed interface
// between separately built libraries (slot order and signatures). Clients
// call the SDK only through it. The engine object's wrappers
// (engine/sapi/src/sdk_wrappers.cpp), which are linked into the same library
// as the SDK, also read a loaded voice's VoiceHandle fields (its name, sample
// rate and user lexicon) for what the table has no entry for; the tools and
// benchmarks that load a voice (tools/voiceio) read them the same way.
// Libraries built apart from the SDK, such as the settings dialog library,
// use the table alone.
#pragma once

#include <cstdint>

struct SdkInstance;
struct VoiceHandle;
struct SynthSession;
struct AudioChunk;

// Placeholder type of the reserved slots; clients never call them.
using sdk_reserved_fn = int (*)();

struct SdkApi {
  // 0, 1: instances.
  SdkInstance *(*instance_create)(const char *configuration);
  int (*instance_free)(SdkInstance *instance);
  // 2: reserved.
  sdk_reserved_fn reserved2;
  // 3, 4: the calling thread's last error.
  int (*last_error_code)();
  const char *(*last_error_text)();
  // 5 to 7: voices and their parameters.
  VoiceHandle *(*voice_load)(SdkInstance *instance, const char *library_path, const char *vox_path);
  int (*voice_unload)(VoiceHandle *voice);
  int (*voice_param)(VoiceHandle *voice, char *command, void *value);
  // 8 to 12: the user lexicon.
  int (*userlex_add)(VoiceHandle *voice, const char *pattern, const char *replacement, int position);
  int (*userlex_remove)(VoiceHandle *voice, int index);
  int (*userlex_save)(VoiceHandle *voice, const char *path, const char *tag_filter);
  int (*userlex_load)(VoiceHandle *voice, const char *source);
  void (*userlex_clear)(VoiceHandle *voice);
  // 13, 14: PLS lexicons.
  int (*pls_load)(VoiceHandle *voice, const char *source);
  int (*pls_unload)(VoiceHandle *voice, int lexicon_id);
  // 15 to 21: sessions, audio and diagnostics.
  SynthSession *(*session_create)(VoiceHandle *voice, const char *input, float pacing);
  int (*session_free)(SynthSession *session);
  int (*synth_to_buffer)(SynthSession *session, std::int16_t *buffer, int sample_count);
  AudioChunk *(*synth_chunk)(SynthSession *session, int sample_count);
  void (*chunk_free)(AudioChunk *chunk);
  int (*session_skip)(SynthSession *session, int sentence_count);
  int (*session_next_message)(SynthSession *session, int *position, int *line, const char **text);
  // 22, 23: reserved.
  sdk_reserved_fn reserved22;
  sdk_reserved_fn reserved23;
};

static_assert(sizeof(SdkApi) == 24 * sizeof(void *), "SdkApi has 24 pointer-sized slots");

// Writes all 24 slots of a caller-owned table and returns the same pointer.
// Entries that are not part of this build yet are left null.
SdkApi *sdk_api_fill(SdkApi *api);

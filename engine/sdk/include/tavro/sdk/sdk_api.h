// SdkApi: the synthesis SDK's table of 24 entry points. Clients (the speech
// engine object, the settings dialog library, the voice installer) reach the
// SDK only through it, so the slot order and the signatures are a fixed
// interface between separately built libraries.
#pragma once

#include <cstdint>

struct SdkInstance;
struct VoiceHandle;
struct SynthSession;
struct AudioChunk;

// Placeholder type of the reserved slots; clients never call them.
using sdk_reserved_fn = int (*)();

struct SdkApi {
  SdkInstance *(*instance_create)(const char *configuration);                 // 0
  int (*instance_free)(SdkInstance *instance);                                // 1
  sdk_reserved_fn reserved2;                                                  // 2
  int (*last_error_code)();                                                   // 3
  const char *(*last_error_text)();                                           // 4
  VoiceHandle *(*voice_load)(SdkInstance *instance, const char *library_path, // 5
                             const char *vox_path);
  int (*voice_unload)(VoiceHandle *voice);                                    // 6
  int (*voice_param)(VoiceHandle *voice, char *command, void *value);         // 7
  int (*userlex_add)(VoiceHandle *voice, const char *pattern,                 // 8
                     const char *replacement, int position);
  int (*userlex_remove)(VoiceHandle *voice, int index);                      // 9
  int (*userlex_save)(VoiceHandle *voice, const char *path,                   // 10
                      const char *tag_filter);
  int (*userlex_load)(VoiceHandle *voice, const char *source);               // 11
  void (*userlex_clear)(VoiceHandle *voice);                                  // 12
  int (*pls_load)(VoiceHandle *voice, const char *source);                   // 13
  int (*pls_unload)(VoiceHandle *voice, int lexicon_id);                     // 14
  SynthSession *(*session_create)(VoiceHandle *voice, const char *input,     // 15
                                  float pacing);
  int (*session_free)(SynthSession *session);                                // 16
  int (*synth_to_buffer)(SynthSession *session, std::int16_t *buffer,        // 17
                         int sample_count);
  AudioChunk *(*synth_chunk)(SynthSession *session, int sample_count);       // 18
  void (*chunk_free)(AudioChunk *chunk);                                      // 19
  int (*session_skip)(SynthSession *session, int sentence_count);            // 20
  int (*session_next_message)(SynthSession *session, int *position,          // 21
                              int *line, const char **text);
  sdk_reserved_fn reserved22;                                                 // 22
  sdk_reserved_fn reserved23;                                                 // 23
};

static_assert(sizeof(SdkApi) == 24 * sizeof(void *), "SdkApi has 24 pointer-sized slots");

// Writes all 24 slots of a caller-owned table and returns the same pointer.
// Entries that are not part of this build yet are left null.
SdkApi *sdk_api_fill(SdkApi *api);

// SdkInstance: the SDK's root object. It holds the voices loaded through it
// (under a writer-preferring readers/writer lock) and the cache of language
// lexicon files that its voices share.
#pragma once

#include <cstdint>

struct darray;
struct rwlock;
struct LexiconCache;
struct VoiceHandle;

constexpr std::uint32_t kSdkInstanceTag = 0x3E1B8F65u;

struct SdkInstance {
  std::uint32_t tag;           // kSdkInstanceTag while alive, 0 once freed
  darray *voices;              // VoiceHandle* in load order (element size 8)
  rwlock *lock;                // guards voices
  LexiconCache *lexicon_cache; // language lexicons shared by the voices
};

// Makes an empty instance. The configuration text is accepted and not read.
// The fetch library is loaded and initialised by the first fetch that needs
// it (which reports a failure as its diagnostic), not here.
SdkInstance *sdk_instance_create(const char *configuration);

// Frees an instance: 1 when done (also for null), 0 when refused: error 8 for
// a pointer that is not a live instance or one that still has voices (unload
// them first), error 10 "Free instances below 0" when no instance is alive.
int sdk_instance_free(SdkInstance *instance);

// Appends a complete voice to the instance's list (exclusive lock).
void sdk_instance_add_voice(SdkInstance *instance, VoiceHandle *voice);

// Removes the first list element equal to voice (exclusive lock); an absent
// voice changes nothing.
void sdk_instance_remove_voice(SdkInstance *instance, VoiceHandle *voice);

// Number of voices in the instance's list (shared lock).
int sdk_instance_voice_count(SdkInstance *instance);

// Number of live instances in the process.
int sdk_instance_live_count();

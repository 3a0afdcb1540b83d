// SDK instances: their voices, locks and lexicon caches.
#include "tavro/sdk/instance.h"

#include <atomic>

#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/sdk/langlex.h"
#include "tavro/sdk/rwlock.h"

namespace {

// Instances are created and freed by one thread at a time; the count is
// atomic only so that a misuse cannot tear it.
std::atomic<int> g_live_instances{0};

// darray_find predicate: 0 when the element is the handle.
int voice_differs(const void *element, const void *key) {
  return *static_cast<VoiceHandle *const *>(element) == static_cast<const VoiceHandle *>(key) ? 0 : 1;
}

} // namespace

// libcurl is loaded and initialised by the first fetch (net::curl_initialize),
// not here: speaking loads neither it nor the libraries under it.
SdkInstance *sdk_instance_create(const char * /*configuration*/) {
  auto *instance = static_cast<SdkInstance *>(heap_alloc(sizeof(SdkInstance)));
  instance->tag = kSdkInstanceTag;
  instance->voices = darray_create(sizeof(VoiceHandle *), nullptr, nullptr);
  instance->lock = rwlock_create();
  instance->lexicon_cache = lexcache_new();
  g_live_instances.fetch_add(1);
  return instance;
}

int sdk_instance_free(SdkInstance *instance) {
  if (instance == nullptr)
    return 1;
  if (instance->tag != kSdkInstanceTag) {
    err_set_code(ERR_INVALID_ARG);
    return 0;
  }
  if (g_live_instances.load() <= 0) {
    err_set_message(ERR_INTERNAL, "Free instances below 0");
    return 0;
  }
  // Freeing the list under loaded voices would leave their handles pointing
  // at a dead instance; the client unloads them first.
  if (sdk_instance_voice_count(instance) > 0) {
    err_set_message(ERR_INVALID_ARG, "Instance still has loaded voices");
    return 0;
  }
  darray_free(instance->voices);
  rwlock_close(instance->lock);
  lexcache_free(instance->lexicon_cache);
  instance->tag = 0;
  instance->voices = nullptr;
  instance->lock = nullptr;
  instance->lexicon_cache = nullptr;
  heap_free(instance);
  g_live_instances.fetch_sub(1);
  return 1;
}

void sdk_instance_add_voice(SdkInstance *instance, VoiceHandle *voice) {
  rwlock_lock_exclusive(instance->lock);
  darray_push(instance->voices, &voice);
  rwlock_unlock(instance->lock);
}

void sdk_instance_remove_voice(SdkInstance *instance, VoiceHandle *voice) {
  rwlock_lock_exclusive(instance->lock);
  int index = darray_find(instance->voices, voice, voice_differs);
  if (index >= 0)
    darray_remove_range(instance->voices, static_cast<std::uint64_t>(index), 1);
  rwlock_unlock(instance->lock);
}

int sdk_instance_voice_count(SdkInstance *instance) {
  rwlock_lock_shared(instance->lock);
  int n = static_cast<int>(darray_count(instance->voices));
  rwlock_unlock(instance->lock);
  return n;
}

int sdk_instance_live_count() { return g_live_instances.load(); }

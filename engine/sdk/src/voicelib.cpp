// Loading and unloading voice libraries.
#include "tavro/sdk/voicelib.h"

#include <cstring>

#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/voice_lib.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/instance.h"
#include "tavro/sdk/langlex.h"
#include "tavro/sdk/params.h"
#include "tavro/sdk/pls.h"
#include "tavro/sdk/userlex.h"
#include "voicelib_internal.h"

namespace {

constexpr std::int32_t kDefaultQualityBase = 50;

// Frees the library, keeping the error recorded before.
void free_library(library_handle module) { plat_library_free(module); }

// Undoes a register_voice whose load cannot complete: the voice is handed
// back to its library before the library goes, keeping the recorded error.
void discard_voice(library_handle module, voice *v) {
  platform::LastErrorKeeper keep;
  auto unregister = reinterpret_cast<unregister_voice_fn>(plat_library_symbol(module, "unregister_voice"));
  if (unregister != nullptr)
    unregister(v);
  plat_library_free(module);
}

// Calls register_voice and turns a refusal into the SDK error.
voice *register_with(register_voice_fn register_voice, library_handle module, const char *vox_path) {
  platform::set_last_error(0);
  voice *v = register_voice(vox_path);
  if (v != nullptr)
    return v;
  std::uint32_t reason = platform::get_last_error();
  free_library(module);
  if (reason == platform::kErrorFileNotFound) {
    err_set_message(ERR_LOAD_VOICE, "The vox file does not exist");
  } else if (reason != 0) {
    platform::set_last_error(reason);
    err_set_os_error("register_voice");
  } else {
    err_set_code(ERR_LOAD_VOICE);
  }
  return nullptr;
}

// Binds the exports and checks the descriptor. Null (library freed, error
// recorded) when the library is not a usable voice library.
const voice_lib_descriptor *check_library(library_handle module, register_voice_fn *register_voice) {
  *register_voice = reinterpret_cast<register_voice_fn>(plat_symbol(module, "register_voice"));
  if (*register_voice == nullptr) {
    free_library(module);
    return nullptr;
  }
  auto *descriptor = static_cast<const voice_lib_descriptor *>(plat_symbol(module, "voice_lib"));
  if (descriptor == nullptr) {
    free_library(module);
    return nullptr;
  }
  if (descriptor->version == nullptr) {
    err_set_message(ERR_LOAD_VOICE, "Missing voice library version");
    free_library(module);
    return nullptr;
  }
  // Seven bytes, the terminator included: a longer text with the same
  // beginning differs, and strncmp stops at a shorter text's end.
  if (std::strncmp(descriptor->version, kVoiceLibVersion, sizeof kVoiceLibVersion) != 0) {
    // The library's text may hold anything; it is shown escaped.
    err_set_message(ERR_LOAD_VOICE, "Voice library version mismatch: got %s, required %s",
                    platform::escape_controls(descriptor->version).c_str(), kVoiceLibVersion);
    free_library(module);
    return nullptr;
  }
  if (descriptor->ranges == nullptr) {
    free_library(module);
    err_set_message(ERR_INTERNAL, "Invalid voice library");
    return nullptr;
  }
  return descriptor;
}

// A unit database path the voice may be given: null (the voice's own
// default) or a path that is missing (the voice reports it) or names a
// regular file. An empty path is refused rather than taken for the default,
// and a folder, pipe or device before anything opens it (a pipe would block
// the voice's open). False with the error recorded.
bool vox_path_usable(const char *vox_path) {
  if (vox_path == nullptr)
    return true;
  if (vox_path[0] == 0) {
    err_set_message(ERR_INVALID_ARG, "The vox file path is empty");
    return false;
  }
  platform::PathKind kind = platform::path_kind(vox_path);
  if (kind == platform::PathKind::kMissing || kind == platform::PathKind::kFile)
    return true;
  err_set_message(ERR_LOAD_VOICE, "The vox file is not a regular file: %s",
                  platform::escape_controls(vox_path).c_str());
  return false;
}

} // namespace

void *plat_symbol(library_handle library, const char *name) {
  void *p = plat_library_symbol(library, name);
  if (p != nullptr)
    return p;
  if (platform::get_last_error() != 0)
    err_set_os_error("dlsym");
  else
    err_set_message(ERR_OS, "dlsym(%s) failed", name);
  return nullptr;
}

VoiceContext *voice_context_new(voice *voice_object, UserLexiconEntry **language_lexicon) {
  auto *c = static_cast<VoiceContext *>(heap_alloc(sizeof(VoiceContext)));
  c->voice_object = voice_object;
  c->language_lexicon = language_lexicon;
  c->pls_lexicons = darray_create(sizeof(PlsListEntry), nullptr, pls_list_entry_free);
  return c;
}

void voice_context_free(VoiceContext *context) {
  if (context == nullptr)
    return;
  darray_free(context->pls_lexicons);
  heap_free(context);
}

VoiceHandle *sdk_voice_load(SdkInstance *instance, const char *library_path, const char *vox_path) {
  if (instance == nullptr || library_path == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return nullptr;
  }
  if (!vox_path_usable(vox_path))
    return nullptr;
  // Only absolute paths load: the platform refuses a relative one, so a
  // voice library is never searched for along a library path.
  library_handle module = plat_library_load(library_path);
  if (module == nullptr) {
    err_set_os_error("dlopen");
    return nullptr;
  }
  register_voice_fn register_voice = nullptr;
  const voice_lib_descriptor *descriptor = check_library(module, &register_voice);
  if (descriptor == nullptr)
    return nullptr;
  voice *v = register_with(register_voice, module, vox_path);
  if (v == nullptr)
    return nullptr;
  UserLexiconEntry **lexicon =
      voice_language_lexicon(instance->lexicon_cache, descriptor, library_path, vox_path);
  if (lexicon == nullptr) {
    discard_voice(module, v);
    return nullptr;
  }

  auto *handle = static_cast<VoiceHandle *>(heap_alloc(sizeof(VoiceHandle)));
  handle->instance = instance;
  handle->descriptor = descriptor;
  handle->module = module;
  handle->context = voice_context_new(v, lexicon);
  handle->sample_rate = feats_param_int(v->feats, "sample_rate", 0);
  handle->name = feats_param_string(v->feats, "name", "anonymous");
  voice_reset_params(handle);
  // The rule list exists before the handle becomes visible in the instance.
  handle->user_lexicon = userlex_entries_new();
  sdk_instance_add_voice(instance, handle);
  return handle;
}

int sdk_voice_unload(VoiceHandle *voice_handle) {
  if (voice_handle == nullptr)
    return 1;
  int result = 1;
  auto unregister =
      reinterpret_cast<unregister_voice_fn>(plat_symbol(voice_handle->module, "unregister_voice"));
  if (unregister != nullptr)
    unregister(voice_handle->context->voice_object);
  else
    result = 0;
  if (plat_library_free(voice_handle->module) != 0) {
    err_set_message(ERR_OS, "dlclose() failed");
    result = 0;
  }
  SdkInstance *instance = voice_handle->instance;
  sdk_instance_remove_voice(instance, voice_handle);
  lexcache_release(instance->lexicon_cache, voice_handle->context->language_lexicon);
  voice_context_free(voice_handle->context);
  userlex_entries_free(voice_handle->user_lexicon);
  heap_free(voice_handle);
  return result;
}

void voice_read_quality_base(VoiceHandle *voice_handle) {
  VoiceContext *c = voice_handle->context;
  int beam = feats_param_int(c->voice_object->feats, "viterbi_beam", -1);
  if (beam > 0) {
    c->quality_base = beam;
    c->beam_at_load = beam;
  } else {
    c->quality_base = kDefaultQualityBase;
    c->beam_at_load = -1;
  }
}

int voice_reset_params(VoiceHandle *voice_handle) {
  // No base pause after a phrase break: the engine's own breaks apply.
  feats_put_float(voice_handle->context->voice_object->feats, "pause_base_len", 0.0f);
  voice_read_quality_base(voice_handle);
  int result = 1;
  for (const EngineParameter *p = engine_parameters(); p->public_name != nullptr; ++p) {
    if (p->setter == param_set_flag)
      continue;
    if (!p->setter(voice_handle, "set", p->feature, "def", nullptr))
      result = 0;
  }
  return result;
}

int sdk_voice_sample_rate(VoiceHandle *voice_handle) {
  if (voice_handle == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return -1;
  }
  return voice_handle->sample_rate;
}

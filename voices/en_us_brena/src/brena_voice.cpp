// The voice "Brena": its definition, its exports and its unit database.
#include "brena_voice.h"

#include <cstring>
#include <string>

#include "enus.h"
#include "enus_units.h"
#include "tavro/core/heap.h"
#include "tavro/core/lexicon.h"
#include "tavro/core/modules.h"
#include "tavro/core/plat.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/text.h"

namespace {

const param_range kRanges[3] = {
    {0.25f, 1.5f, 1.0f}, // duration_stretch
    {0.0f, 1.0f, 0.8f},  // amplify
    {0.9f, 1.1f, 1.0f},  // pitch_stretch
};

// The lexicon the core's letter-to-sound module reads ("vox_lexicon").
lexicon *vox_lexicon() {
  static lexicon lex = [] {
    lexicon l{};
    l.name = "vox_lexicon";
    // A blob of the leading 0 alone holds no entry.
    if (brena_voxlex_blob_size > 1) {
      l.data = brena_voxlex_blob;
      l.num_bytes = brena_voxlex_blob_size;
    }
    l.phone_table = brena_voxlex_phones;
    l.addenda = brena_voxlex_addenda;
    return l;
  }();
  return &lex;
}

// kBrenaVoxName in the folder of the voice library (of the program when
// the voice is linked into it); the bare name when that cannot be told.
std::string default_vox_path() {
  char path[4096];
  if (!platform::library_path_of(reinterpret_cast<const void *>(&register_voice), path, sizeof path))
    return kBrenaVoxName;
  const char *slash = std::strrchr(path, '/');
  const char *backslash = std::strrchr(path, '\\');
  const char *sep = slash > backslash ? slash : backslash;
  if (sep == nullptr)
    return kBrenaVoxName;
  return std::string(path, static_cast<std::size_t>(sep - path + 1)) + kBrenaVoxName;
}

// Writes the message (the path with its control characters escaped) without
// touching the thread's last-error word.
void report(const char *format, const char *path) {
  platform::LastErrorKeeper keep;
  sdk_log(format, platform::escape_controls(path).c_str());
}

} // namespace

extern "C" const voice_lib_descriptor voice_lib = {
    "Tavro 2 - US English - Brena",
    "US English",
    "en-US",
    "Female",
    "Brena",
    kVoiceLibVersion,
    kRanges,
    nullptr,
    "Brena",
};

diphonedb *brena_diphone_database() {
  // Read-only after construction; the value type wants a mutable pointer.
  static diphonedb db = {kBrenaVoxName,   brena_dp_identifier, brena_dp_count,      brena_dp_rows,
                         brena_dp_packed, brena_dp_values,     brena_dp_descriptors};
  return &db;
}

voice *voice_object_create() {
  auto *v = static_cast<voice *>(heap_alloc(sizeof(voice)));
  v->feats = feats_create();
  v->ffuncs = feats_create();
  return v;
}

void voice_object_free(voice *v) {
  if (v == nullptr)
    return;
  feats_free(v->feats);
  feats_free(v->ffuncs);
  heap_free(v);
}

voxdb *voice_attach_voxdb(features *f, const char *path) {
  const diphonedb *dpdb = tval_as_diphonedb(feats_get(f, "diphonedb"));
  std::string resolved = path != nullptr ? path : default_vox_path();
  voxdb *db = voxdb_open(resolved.c_str());
  if (db == nullptr) {
    report("**Error: cannot open or incorrect file `%s'\n", resolved.c_str());
    return nullptr;
  }
  if (db->identifier != dpdb->identifier) {
    report("**Error: incorrect file `%s'\n", resolved.c_str());
    voxdb_close(db);
    return nullptr;
  }
  feats_put(f, "voxdb", tval_from_voxdb(db));
  feats_put_int(f, "sample_rate", db->sample_rate);
  return db;
}

voice *register_voice(const char *vox_path) {
  voice *v = voice_object_create();
  features *f = v->feats;
  feats_put_string(f, "name", kBrenaVoxName);
  feats_put(f, "vox_lexicon", tval_from_lexicon(vox_lexicon()));
  feats_put_float(f, "duration_stretch", 1.0f);
  feats_put(f, "duration_func", tval_from_uttfunc(mod_duration));
  feats_put(f, "dur_cart", tval_from_cart(&brena_dur_cart));
  feats_put(f, "dur_stats", tval_from_dur_stats(brena_dur_stats));
  feats_put(f, "diphonedb", tval_from_diphonedb(brena_diphone_database()));
  // Stored as userdata; the core calls it as a diphone_graph_fn.
  diphone_graph_fn graph = enus_build_diphone_graph;
  feats_put(f, "diphone_graph_func", tval_from_userdata(reinterpret_cast<void *>(graph)));
  feats_put_int(f, "viterbi_beam", 50);
  if (voice_attach_voxdb(f, vox_path) == nullptr) {
    voice_object_free(v);
    return nullptr;
  }
  enus_set_language_features(v);
  // Read the candidates now, so the first synthesis does not wait for it.
  enus_voice_candidates();
  return v;
}

void unregister_voice(voice *v) {
  if (v == nullptr)
    return;
  enus_language_cleanup();
  voice_object_free(v);
}

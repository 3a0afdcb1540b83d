// The voice "Brena": the voice library's three exports, the voice object and
// the voice's diphone database.
#pragma once

#include <cstdint>

#include "brena_data.h"
#include "tavro/core/features.h"
#include "tavro/core/unitsel.h"
#include "tavro/core/voice_lib.h"
#include "tavro/core/voxdb.h"

#define BRENA_EXPORT __attribute__((visibility("default")))

extern "C" {
// Builds the voice over the unit database at vox_path (null: the default
// file "vox_en_us_brena" beside the voice library). Null on failure, with a
// message on the standard error stream and the thread's last-error word left
// by the failed open (kErrorFileNotFound for a missing file).
BRENA_EXPORT voice *register_voice(const char *vox_path);
// Frees a voice made by register_voice; null is ignored.
BRENA_EXPORT void unregister_voice(voice *v);
// Identity, version and parameter ranges of the voice.
BRENA_EXPORT extern const voice_lib_descriptor voice_lib;
}

// The default unit database file name.
constexpr const char *kBrenaVoxName = "vox_en_us_brena";

// The voice's diphone database (value type "diphonedb"): the core's record
// over the data tables (brena_data.h), with kBrenaVoxName as the default unit
// database name. Static data of the voice, never freed.
diphonedb *brena_diphone_database();

// A voice with two new empty feature sets and no preparation hook.
voice *voice_object_create();
// Frees both feature sets and the voice; null is ignored.
void voice_object_free(voice *v);

// Opens the unit database at path (null: kBrenaVoxName in the voice
// library's folder) and stores it as "voxdb" with its "sample_rate" in the
// voice features. Refused, with a message on the standard error stream and
// null, when it cannot be opened or its identifier is not the diphone
// database's.
voxdb *voice_attach_voxdb(features *f, const char *path);

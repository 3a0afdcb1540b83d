// A tiny voice library for the SDK's tests, built in several variants (see
// the SDK's CMakeLists). Its unit database is any file: a file that starts
// with "refuse N" makes register_voice fail with the system error N. Every
// register and unregister is logged to "voice.log" beside the database.
#include <cstdio>
#include <cstring>
#include <string>

#include "tavro/core/features.h"
#include "tavro/core/heap.h"
#include "tavro/core/voice_lib.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"

#define TESTVOICE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TESTVOICE_VERSION
#define TESTVOICE_VERSION "1.6.15"
#endif
#ifndef TESTVOICE_BEAM
#define TESTVOICE_BEAM 50
#endif

namespace {

[[maybe_unused]] const param_range kRanges[3] = {{0.25f, 1.5f, 1.0f}, {0.0f, 1.0f, 0.8f}, {0.9f, 1.1f, 1.0f}};

std::string log_path(const char *vox_path) {
  std::string p = vox_path != nullptr ? vox_path : "";
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1) + "voice.log";
}

void log_line(const std::string &path, const std::string &line) {
  if (path.empty())
    return;
  platform::LastErrorKeeper keep;
  platform::File *f =
      platform::file_open(path.c_str(), platform::kFileWrite, platform::FileCreation::kOpenAlways);
  if (f == nullptr)
    return;
  platform::file_seek(f, 0, platform::SeekFrom::kEnd);
  platform::file_write(f, line.data(), line.size());
  platform::file_close(f);
}

#ifdef TESTVOICE_NO_UNREGISTER
// Without unregister_voice the engine cannot free the voice; the library
// frees what is left when it is unloaded.
voice *g_orphan = nullptr;
void free_voice(voice *v);
__attribute__((destructor)) void free_orphan() { free_voice(g_orphan); }
#endif

void free_voice(voice *v) {
  if (v == nullptr)
    return;
  feats_free(v->feats);
  feats_free(v->ffuncs);
  heap_free(v);
}

} // namespace

#ifndef TESTVOICE_NO_VOICE_LIB
TESTVOICE_EXPORT const voice_lib_descriptor voice_lib = {
    "Test voice", "Test language", "xx-TV", "Female", "Testa", TESTVOICE_VERSION,
#ifdef TESTVOICE_NULL_RANGES
    nullptr,
#else
    kRanges,
#endif
    nullptr,      "Test Voice",
};
#endif

#ifndef TESTVOICE_NO_REGISTER
TESTVOICE_EXPORT voice *register_voice(const char *vox_path) {
  char head[32] = {};
  if (vox_path != nullptr) {
    platform::File *f =
        platform::file_open(vox_path, platform::kFileRead, platform::FileCreation::kOpenExisting);
    if (f == nullptr) {
      platform::set_last_error(2); // the file is missing
      return nullptr;
    }
    platform::file_read(f, head, sizeof head - 1);
    platform::file_close(f);
  }
  unsigned reason = 0;
  if (platform::c_sscanf(head, "refuse %u", &reason) == 1) {
    platform::set_last_error(reason);
    return nullptr;
  }
  auto *v = static_cast<voice *>(heap_alloc(sizeof(voice)));
  v->feats = feats_create();
  v->ffuncs = feats_create();
  feats_put_string(v->feats, "name", "testvoice");
  feats_put_string(v->feats, "vox_path", vox_path != nullptr ? vox_path : "(null)");
  feats_put_int(v->feats, "viterbi_beam", TESTVOICE_BEAM);
  feats_put_int(v->feats, "sample_rate", 16000);
  log_line(log_path(vox_path), "register\n");
#ifdef TESTVOICE_NO_UNREGISTER
  free_voice(g_orphan);
  g_orphan = v;
#endif
  return v;
}
#endif

#ifndef TESTVOICE_NO_UNREGISTER
TESTVOICE_EXPORT void unregister_voice(voice *v) {
  log_line(log_path(feats_param_string(v->feats, "vox_path", nullptr)), "unregister\n");
  free_voice(v);
}
#endif

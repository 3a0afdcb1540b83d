// Fuzz target of the unit database reader: the input is written to a file
// and opened as a database; every unit it indexes (up to a limit) is decoded,
// and then the core's mini voice speaks a short phone sequence from it in
// small pulls, the way a synthesis session renders, so that damage reaches
// the unit selection and the renderer too.
//
// The seeds are the mini voice's own database below in codec kinds 2, 8 and
// 12 (written by the voice tools' database writer), so that the mutations
// start from files the synthesis speaks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "mini_voice.h"
#include "tavro/core/features.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/utterance.h"
#include "tavro/core/voxdb.h"
#include "tavro/core/wave.h"
#include "tavro/core/wavesynth.h"

namespace {

// "hello world" recorded once, three pitch periods a phone.
minivoice::MiniVoice &mini_voice() {
  static minivoice::MiniVoice voice([] {
    minivoice::Options o;
    o.recordings = {minivoice::recording({"pau", "hh", "ax", "l", "ow", "w", "er", "l", "d", "pau"}, 3)};
    return o;
  }());
  return voice;
}

void decode_every_unit(voxdb *db) {
  VoxStream *stream = voxdb_stream_open(db);
  if (stream == nullptr)
    return;
  int units = db->index_size > 0 ? db->index_size / 8 : 4;
  for (int u = 0; u < units && u < 64; ++u)
    track_free(voxdb_read_unit(stream, u));
  voxdb_stream_close(stream);
}

// Speaks the phones from the database (which the utterance then owns) until
// the end, a failure, or a bound on the pulls.
void speak_from(voxdb *db) {
  utterance *u = utt_from_phones("hh|ax|-|l|ow1 w|er1|l|d", mini_voice().get());
  if (u == nullptr) {
    voxdb_close(db);
    return;
  }
  feats_put(u->feats, "voxdb", tval_from_voxdb(db));
  for (int pull = 0; pull < 200; ++pull) {
    wave *w = nullptr;
    if (utt_synth_pull(u, 700, &w, nullptr) != SYNTH_SAMPLES)
      break;
    wave_free(w);
  }
  utt_destroy(u);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string path = "/tmp/voxdb_fuzz_" + std::to_string(getpid()) + ".vox";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  voxdb *db = voxdb_open(path.c_str());
  if (db == nullptr)
    return 0;
  decode_every_unit(db);
  speak_from(db);
  return 0;
}

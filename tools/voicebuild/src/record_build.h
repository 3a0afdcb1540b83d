// The voice build, recording stages, from corpus text to the voice's data sources:
//   1. corpus: sentences generated from dictionary words, labelled by the
//      voice's own front end and chosen for diphone coverage;
//   2. record: hts_engine speaks each sentence's labels; the audio is
//      resampled to 22050 Hz, phone boundaries come from its durations and
//      the F0 track from its log-F0 output;
//   3. pitch marks from the F0 track;
//   4. units cut between the marks nearest the phones' middles, one
//      descriptor per recorded phone filled by the engine's descriptor_fill
//      after each segment's measured end is set, and the acoustic values of
//      the join costs;
//   5. the diphone table (a row for every pair of the phone set's phones)
//      and the unit database (Vorbis), sharing one identifier;
//   6. the duration tree and statistics, trained on the recorded durations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavro/tools/files.h"

namespace voicebuild {

struct RecordOptions {
  std::string voice_library; // the front-end voice (its diphone data a placeholder)
  std::string voice_vox;     // unit database the front-end voice registers with
  std::string lexicon;       // the "combilex" listing (key, phones per line) of the lexicon stages
  std::string word_list;     // common English words, one a line
  std::string speaker;       // the hts_engine program
  std::string speaker_voice; // its .htsvoice file
  std::string out_dir;       // outputs (see kRecordOutputs)
  std::string work_dir;      // temporary files (a folder of the run's own)
  int jobs = 2;              // recordings made at once
  int pool = 16000;          // generated candidate sentences
  int max_segments = 36000;  // corpus size
  std::uint64_t seed = 20261212;
  float vorbis_quality = 0.4f;
  int rate = 22050;
};

// Output files in out_dir: the diphone table and duration model sources, the
// empty "vox_lexicon" source, the unit database, the corpus text and the
// build report.
extern const std::vector<std::string> kRecordOutputs;

// Runs stages 1 to 6 in the work folder, which must exist. Progress and the
// report go to the standard output; the outputs (kRecordOutputs, in that
// order) are returned staged in out_dir, whole and not yet in place. Throws
// std::runtime_error on failure, every output as it was.
std::vector<tools::StagedFile> build_recorded_voice(const RecordOptions &options);

} // namespace voicebuild

// A synthetic mini voice for the unit selection and wave synthesis tests: the
// test voice of the pipeline, plus recordings made of periodic signals with
// pitch marks, cut into diphone units (each unit ends with the first pitch
// frame of the next one), a raw unit database file, a diphone table with
// descriptors (a terminal one after each recording) and a graph function of
// the tests' own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavro/core/unitsel.h"
#include "tavro/core/voice_lib.h"
#include "tavro/testsupport/files.h"

namespace minivoice {

struct Recording {
  std::vector<std::string> phones;
  std::vector<int> periods; // pitch periods per phone, at least 2
};

struct Options {
  int rate = 16000;
  int period = 80; // samples per pitch period
  std::vector<Recording> recordings;
  std::string silence = "pau"; // the voice's "silence" phone
  bool zero_durations = false; // descriptors claim 0 s
  int broken_unit = -1;        // this unit's record is malformed
};

// How the graph function of the tests builds lattices.
struct GraphSettings {
  int join_cost = 40;        // every join that is not a free continuation
  int commit_every = 0;      // mark every n-th column for commitment (0: none)
  std::string empty_diphone; // the column of this diphone is left without cells
  bool return_null = false;  // no lattice at all
  int calls = 0;             // graph calls
  int targets = 0;           // targets of the last call
};
extern GraphSettings graph;

// The recording "pau hh ax l ow pau" and so on, with periods per phone.
Recording recording(const std::vector<std::string> &phones, int periods = 6);

class MiniVoice {
public:
  explicit MiniVoice(const Options &options);
  ~MiniVoice();
  MiniVoice(const MiniVoice &) = delete;
  MiniVoice &operator=(const MiniVoice &) = delete;

  voice *get() const { return voice_; }
  const diphonedb *db() const { return &db_; }
  const std::vector<std::int16_t> &samples(int recording) const { return recordings_[recording].samples; }
  // The first sample of unit k of a recording (the middle of its phone k).
  int cut(int recording, int k) const { return recordings_[recording].cuts[k]; }
  // The unit database file the voice reads.
  const std::string &vox_path() const { return path_; }
  // The diphone name of a unit number.
  const std::string &unit_name(int unit) const { return unit_names_[unit]; }
  // The unit number a descriptor belongs to, or -1 for a terminal one.
  int unit_of(const std::uint8_t *descriptor) const;

private:
  struct Built {
    std::vector<std::int16_t> samples;
    std::vector<int> cuts;
  };
  Options options_;
  std::vector<Built> recordings_;
  std::vector<std::string> unit_names_;
  std::vector<int> descriptor_units_; // per descriptor: unit or -1
  std::vector<std::uint8_t> descriptors_;
  std::vector<std::uint8_t> packed_;
  std::vector<std::string> value_texts_;
  std::vector<const char *> values_;
  std::vector<std::string> row_names_;
  std::vector<std::vector<dpdb_candidate>> candidates_;
  std::vector<dpdb_row> rows_;
  diphonedb db_{};
  testsupport::TempDir dir_;
  std::string path_ = dir_.file("mini.vox");
  voice *voice_ = nullptr;
};

} // namespace minivoice

// Writer of unit database files (.vox) in codec kinds 2 (raw PCM), 8 (Vorbis
// packets) and 12 (scrambled Vorbis packets). Vorbis units are encoded with
// libvorbis; before the file takes its name every unit is read back through
// the engine's own reader and decoder and checked against its samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavro/tools/files.h"

namespace voxwriter {

enum class Codec : std::int32_t { kRaw = 2, kVorbis = 8, kScrambled = 12 };

struct Options {
  Codec codec = Codec::kVorbis;
  std::int32_t sample_rate = 16000;
  // Shared with the voice's diphone database; also the first half of the
  // kind-12 scrambling key.
  std::int32_t identifier = 0;
  // libvorbis VBR quality, -0.1 .. 1.
  float quality = 0.5f;
  // Every decoded Vorbis unit must reach this signal-to-noise ratio (raw
  // units must come back sample for sample). Vorbis keeps the sound, not the
  // waveform, of noise-like units: white noise at quality 0.5 measures about
  // 10 dB, voiced units about 30 dB; a wrong or corrupt unit measures 0 dB or
  // less.
  double min_snr_db = 6.0;
};

// The result of reading one unit back.
struct UnitCheck {
  int samples = 0;
  double snr_db = 0.0; // +infinity when the unit came back exactly
};

class VoxWriter {
public:
  explicit VoxWriter(const Options &options);
  ~VoxWriter();
  VoxWriter(const VoxWriter &) = delete;
  VoxWriter &operator=(const VoxWriter &) = delete;

  // Adds a unit: its samples and the cumulative end (exclusive) of each pitch
  // frame. There must be at least one frame, ends must never decrease, the
  // last must equal the sample count, and counts and ends must fit 16 bits.
  // Vorbis units are encoded here. Returns the unit number, or -1 with
  // error() set (the writer stays usable).
  int add_unit(std::span<const std::int16_t> samples, std::span<const std::uint32_t> ends);

  // One unit as add_unit takes it.
  struct UnitInput {
    std::span<const std::int16_t> samples;
    std::span<const std::uint32_t> ends;
  };
  // Adds the units in order as add_unit would, encoding up to `jobs` of them
  // at once: setting up a Vorbis stream for each unit costs more than
  // encoding it. Returns the first one's number, or -1 with error() naming
  // the first unit refused, and then none of them is added.
  int add_units(std::span<const UnitInput> units, int jobs);

  // Writes the database to a temporary file beside path, reads every unit
  // back with the engine's reader and checks it, then renames the file to
  // path. False with error() set on any failure (a failed write names the
  // system's reason); no file is left behind and path is as it was.
  bool write(const std::string &path);
  // write() without the rename: the checked database staged beside path,
  // for a program that puts it in place with its other outputs. Empty with
  // error() set on failure.
  std::optional<tools::StagedFile> stage(const std::string &path);

  const std::string &error() const { return error_; }
  // One entry per unit after a successful write.
  const std::vector<UnitCheck> &checks() const { return checks_; }
  int unit_count() const { return static_cast<int>(units_.size()); }

private:
  struct Unit {
    std::vector<std::int16_t> samples;
    std::vector<std::uint32_t> ends;
    std::vector<std::uint8_t> packets; // encoded in the record's packet format
  };
  struct Encoder;

  bool fail(std::string message);
  bool check_options();
  // Unit `number` made from its samples; the reason when it is refused.
  std::string make_unit(int number, const UnitInput &in, Unit &u) const;
  std::vector<std::uint8_t> build() const;
  bool check(const std::string &file);

  Options options_;
  Encoder *encoder_ = nullptr;
  std::vector<Unit> units_;
  std::vector<UnitCheck> checks_;
  std::string error_;
};

// Signal-to-noise ratio in dB of decoded against original over the original's
// length (missing decoded samples count as 0). Units quieter than 1/1000 of
// full scale are measured against that level, so near-silence does not fail
// on rounding noise. +infinity when they are equal.
double snr_db(std::span<const std::int16_t> original, std::span<const std::int16_t> decoded);

} // namespace voxwriter

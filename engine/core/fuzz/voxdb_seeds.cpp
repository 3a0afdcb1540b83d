// Seed inputs of fuzz_voxdb, written by the unit database writer: small
// valid databases in each codec kind (raw PCM, Vorbis, scrambled Vorbis),
// so that the fuzzer starts from files the reader takes.
//
//   fuzz_voxdb_seeds DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tavro/voxwriter/voxwriter.h"

namespace {

// Two units of a few pitch periods of a decaying tone.
bool write_database(const std::string &path, voxwriter::Codec codec) {
  voxwriter::Options o;
  o.codec = codec;
  o.sample_rate = 16000;
  o.identifier = 0x5EED;
  o.min_snr_db = 0.0;
  voxwriter::VoxWriter w(o);
  for (int unit = 0; unit < 2; ++unit) {
    const int period = 80 + 20 * unit;
    std::vector<std::int16_t> samples;
    std::vector<std::uint32_t> ends;
    for (int p = 0; p < 4; ++p) {
      for (int i = 0; i < period; ++i)
        samples.push_back(static_cast<std::int16_t>(8000.0 * std::exp(-i / 30.0) * std::sin(i * 0.3)));
      ends.push_back(static_cast<std::uint32_t>(samples.size()));
    }
    if (w.add_unit(samples, ends) < 0)
      break;
  }
  if (w.unit_count() == 2 && w.write(path))
    return true;
  std::fprintf(stderr, "fuzz_voxdb_seeds: %s: %s\n", path.c_str(), w.error().c_str());
  return false;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_voxdb_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = write_database(dir + "/raw.vox", voxwriter::Codec::kRaw) &&
            write_database(dir + "/vorbis.vox", voxwriter::Codec::kVorbis) &&
            write_database(dir + "/scrambled.vox", voxwriter::Codec::kScrambled);
  return ok ? 0 : 1;
}

// What every test of the voice may use: the fixture-data guard, temporary
// folders and small unit databases. (No voice record here: see
// brena_test_util.h.)
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/voxwriter/voxwriter.h"

// Skips a test that expects particular words or values of the fixture data
// (the voice build's data gives others).
#ifdef BRENA_FIXTURE_DATA
#define BRENA_FIXTURE_ONLY()
#else
#define BRENA_FIXTURE_ONLY() GTEST_SKIP() << "needs the fixture data"
#endif

namespace brena_test {

// Temporary folders: the helper every module's tests share.
using testsupport::TempDir;

// Writes a small raw unit database of `units` units with the identifier;
// false when the writer fails.
inline bool write_unit_database(const std::string &path, std::int32_t identifier, int units = 4) {
  voxwriter::Options options;
  options.codec = voxwriter::Codec::kRaw;
  options.sample_rate = 16000;
  options.identifier = identifier;
  voxwriter::VoxWriter writer(options);
  for (int u = 0; u < units; u++) {
    std::vector<std::int16_t> samples(160);
    for (std::size_t k = 0; k < samples.size(); k++)
      samples[k] = static_cast<std::int16_t>(3000 * std::sin(0.1 * static_cast<double>(k * (u + 1))));
    std::vector<std::uint32_t> ends{80, 160};
    if (writer.add_unit(samples, ends) < 0)
      return false;
  }
  return writer.write(path);
}

} // namespace brena_test

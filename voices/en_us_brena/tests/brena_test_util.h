// Helpers shared by the voice's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tavro/core/features.h"
#include "tavro/core/val.h"
#include "tavro/core/voice_lib.h"
#include "tavro/voxwriter/voxwriter.h"

// Skips a test that expects particular words or values of the fixture data
// (the voice build's data gives others).
#ifdef BRENA_FIXTURE_DATA
#define BRENA_FIXTURE_ONLY()
#else
#define BRENA_FIXTURE_ONLY() GTEST_SKIP() << "needs the fixture data"
#endif

namespace brena_test {

// The elements of a list of string values joined by blanks; "(null)" for null.
inline std::string list_text(const val *list) {
  if (list == nullptr)
    return "(null)";
  std::string out;
  for (const val *p = list; p != nullptr; p = tval_tail(p)) {
    if (!out.empty())
      out += ' ';
    out += tval_as_string(tval_head(p));
  }
  return out;
}

// list_text of a fresh list, which it releases.
inline std::string take_list_text(val *list) {
  std::string out = list_text(list);
  tval_release(list);
  return out;
}

// A voice record with two empty feature sets, freed with the object.
struct ScopedVoice {
  voice v{feats_create(), feats_create(), nullptr};
  ScopedVoice() = default;
  ScopedVoice(const ScopedVoice &) = delete;
  ScopedVoice &operator=(const ScopedVoice &) = delete;
  ~ScopedVoice() {
    feats_free(v.feats);
    feats_free(v.ffuncs);
  }
};

// A folder of its own under the system's temporary folder, removed with
// everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brena_test_XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const char *name) const { return (path / name).string(); }
};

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

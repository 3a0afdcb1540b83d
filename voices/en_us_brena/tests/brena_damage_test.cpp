// Damaged copies of the voice's unit database, raw and Vorbis: truncated,
// header fields set to boundary values, bits flipped in the header and the
// index. Every copy either speaks exactly the audio of the undamaged file or
// fails with an error that names the file, at registration or at synthesis;
// none speaks other audio as a success, crashes or blocks.
//
// Left out, because the format has no checksum to tell them from a good
// file: changes inside unit audio (PCM samples, Vorbis packets) and inside
// the Vorbis codec setup packets, and a sample rate changed to another one
// the renderer plays (that database is a sound one recorded at another
// rate; those runs must speak at the rate the header gives).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "brena_data.h"
#include "brena_test_base.h"
#include "brena_voice.h"
#include "tavro/core/error.h"
#include "tavro/core/pipeline.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/utterance.h"
#include "tavro/core/voxdb.h"
#include "tavro/core/wave.h"
#include "tavro/core/wavesynth.h"
#include "tavro/testsupport/vox_file.h"

namespace {

#ifdef BRENA_FIXTURE_VOX
const char *const kFixtureVox = BRENA_FIXTURE_VOX;
#else
const char *const kFixtureVox = nullptr;
#endif

using Bytes = std::string;

// Sentences over many of the fixture's units, spoken in pulls of 1000
// samples as a session pulls them.
const char *const kText = "hello, yellow hat. the apple.";
constexpr int kBudget = 1000;

constexpr std::size_t kRateAt = 36;
constexpr std::size_t kCodecAt = 40;
constexpr std::size_t kIdentifierAt = 44;
constexpr std::size_t kIndexSizeAt = 48;

std::uint32_t get32(const Bytes &b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

void set32(Bytes &b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}

struct Spoken {
  std::vector<std::int16_t> samples;
  int rate = 0;
  bool failed = false;
  std::string error; // the SDK error of a failed synthesis
};

// The text spoken by the voice in budgeted pulls until the end or a failure.
Spoken speak(voice *v) {
  Spoken s;
  utterance *u = utt_from_text(kText, v);
  if (u == nullptr)
    return s;
  for (;;) {
    wave *w = nullptr;
    int r = utt_synth_pull(u, kBudget, &w, nullptr);
    if (r == SYNTH_FAILED) {
      s.failed = true;
      s.error = err_get_message();
      break;
    }
    if (r == SYNTH_DONE)
      break;
    s.samples.insert(s.samples.end(), w->samples, w->samples + w->num_samples);
    s.rate = w->sample_rate;
    wave_free(w);
  }
  utt_destroy(u);
  return s;
}

// Counts of a sweep, for the report at the end.
struct Counts {
  int runs = 0;
  int exact = 0;
  int refused_at_load = 0;
  int refused_at_synthesis = 0;
  int other_rate = 0;
};

// A copy of the voice's unit database in one codec kind, the audio the
// undamaged copy speaks, and the sweep over damaged copies of it.
class DamageSweep : public testing::Test {
protected:
  void SetUp() override {
    if (kFixtureVox == nullptr)
      GTEST_SKIP() << "needs the fixture unit database";
  }

  // Takes the database and speaks it undamaged.
  void start(const Bytes &original) {
    original_ = original;
    path_ = dir_.file("damaged.vox");
    units_ = static_cast<int>(get32(original, kIndexSizeAt) / 8);
    testsupport::write_file(path_, original);
    voice *v = register_voice(path_.c_str());
    ASSERT_NE(v, nullptr);
    baseline_ = speak(v);
    unregister_voice(v);
    ASSERT_FALSE(baseline_.failed) << baseline_.error;
    ASSERT_GT(baseline_.samples.size(), 1000u);
  }

  // Registers the voice with the damaged bytes and speaks. A run that opens
  // must speak exactly the undamaged audio or fail with an error that names
  // the file; a refused registration must name the file on the standard
  // error stream. A changed sample rate the renderer plays is a sound
  // database of another rate: it must speak at that rate.
  void run(const Bytes &damaged, const std::string &what) {
    ++counts_.runs;
    testsupport::write_file(path_, damaged);
    testing::internal::CaptureStderr();
    voice *v = register_voice(path_.c_str());
    Spoken s;
    if (v != nullptr) {
      s = speak(v);
      unregister_voice(v);
    }
    std::string stderr_text = testing::internal::GetCapturedStderr();
    if (v == nullptr) {
      ++counts_.refused_at_load;
      EXPECT_NE(stderr_text.find("file `" + path_ + "'"), std::string::npos) << what << ": " << stderr_text;
      return;
    }
    if (s.failed) {
      ++counts_.refused_at_synthesis;
      EXPECT_EQ(s.error.rfind(testsupport::name_in_messages(path_) + ": ", 0), 0u) << what << ": " << s.error;
      EXPECT_NE(err_get_code(), 0) << what;
      return;
    }
    auto rate = static_cast<std::int32_t>(get32(damaged, kRateAt));
    if (rate != baseline_.rate) {
      ++counts_.other_rate;
      EXPECT_TRUE(rate >= kVoxdbMinRate && rate <= kVoxdbMaxRate)
          << what << ": a rate the renderer cannot play";
      EXPECT_EQ(s.rate, rate) << what;
      return;
    }
    ++counts_.exact;
    EXPECT_EQ(s.rate, baseline_.rate) << what;
    EXPECT_TRUE(s.samples == baseline_.samples) << what << ": exit 0 with other audio (" << s.samples.size()
                                                << " samples, " << baseline_.samples.size() << " undamaged)";
  }

  // Truncations at every 1/32 of the length and at the given boundaries.
  void truncations(const std::vector<std::size_t> &boundaries) {
    std::vector<std::size_t> cuts = boundaries;
    for (std::size_t k = 0; k < 32; ++k)
      cuts.push_back(original_.size() * k / 32);
    for (std::size_t cut : cuts)
      if (cut < original_.size())
        run(original_.substr(0, cut), "truncated at " + std::to_string(cut));
  }

  // The header's fields (and the given others) set to boundary values.
  void boundary_values(const std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> &extra) {
    std::uint32_t rate = get32(original_, kRateAt);
    std::uint32_t id = get32(original_, kIdentifierAt);
    std::uint32_t size = get32(original_, kIndexSizeAt);
    std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> fields = {
        {0, {0, 0x42445857u, 0x58444256u}},
        {kRateAt, {0, 1, 999, 1000, 192000, 192001, 0xFFFFFFFFu, INT_MAX, 0x80000000u, rate}},
        {kCodecAt, {0, 1, 2, 3, 5, 8, 12, 0xFFFFFFFFu, INT_MAX, 0x80000000u}},
        {kIdentifierAt, {0, id - 1, id + 1, 0xFFFFFFFFu, INT_MAX}},
        {kIndexSizeAt, {0, 8, size - 8, size + 4, size + 8, 2 * size, 0xFFFFFFF8u, INT_MAX, 0x80000000u}},
    };
    fields.insert(fields.end(), extra.begin(), extra.end());
    for (const auto &[at, values] : fields)
      for (std::uint32_t value : values) {
        Bytes b = original_;
        set32(b, at, value);
        run(b, "field at byte " + std::to_string(at) + " = " + std::to_string(value));
      }
  }

  // Every single bit of the header flipped.
  void header_flips() {
    for (std::size_t bit = 0; bit < 8 * kVoxdbHeaderSize; ++bit) {
      Bytes b = original_;
      b[bit / 8] = static_cast<char>(b[bit / 8] ^ (1 << (bit % 8)));
      run(b, "header bit " + std::to_string(bit) + " flipped");
    }
  }

  // One to four random bits flipped in the header and the index, per seed.
  void random_flips(int seeds) {
    std::size_t span = kVoxdbHeaderSize + 8 * static_cast<std::size_t>(units_);
    for (int seed = 0; seed < seeds; ++seed) {
      std::mt19937 random(static_cast<unsigned>(seed));
      Bytes b = original_;
      int flips = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < flips; ++k) {
        std::size_t bit = random() % (8 * span);
        b[bit / 8] = static_cast<char>(b[bit / 8] ^ (1 << (bit % 8)));
      }
      run(b, "seed " + std::to_string(seed));
    }
  }

  void report(const char *name) {
    ASSERT_GT(counts_.runs, 0);
    std::printf("damage sweep (%s): %d runs, %d exact, %d refused (%d at registration, %d at synthesis), "
                "%d at another sample rate\n",
                name, counts_.runs, counts_.exact, counts_.refused_at_load + counts_.refused_at_synthesis,
                counts_.refused_at_load, counts_.refused_at_synthesis, counts_.other_rate);
    EXPECT_EQ(counts_.runs,
              counts_.exact + counts_.refused_at_load + counts_.refused_at_synthesis + counts_.other_rate);
    EXPECT_GT(counts_.exact, 0) << "damage the reader never reads speaks as before";
    EXPECT_GT(counts_.refused_at_load, 0);
    EXPECT_GT(counts_.refused_at_synthesis, 0);
  }

  std::vector<std::size_t> header_and_index_boundaries() const {
    std::vector<std::size_t> b = {0, 4, kRateAt, kCodecAt, kIdentifierAt, kIndexSizeAt, kVoxdbHeaderSize - 1};
    for (int u = 0; u <= units_; ++u) {
      b.push_back(kVoxdbHeaderSize + 8 * static_cast<std::size_t>(u));
      b.push_back(kVoxdbHeaderSize + 8 * static_cast<std::size_t>(u) + 4);
    }
    return b;
  }

  brena_test::TempDir dir_;
  std::string path_;
  Bytes original_;
  Spoken baseline_;
  int units_ = 0;
  Counts counts_;
};

TEST_F(DamageSweep, RawDatabase) {
  start(testsupport::read_file(kFixtureVox));
  ASSERT_EQ(get32(original_, kCodecAt), static_cast<std::uint32_t>(VOXDB_CODEC_RAW));
  truncations(header_and_index_boundaries());
  boundary_values({});
  header_flips();
  random_flips(1000);
  report("raw");
}

// The fixture's units encoded as Vorbis packets (codec kind 8).
Bytes vorbis_copy(const std::string &raw_path, const std::string &out_path) {
  voxdb *db = voxdb_open(raw_path.c_str());
  VoxStream *s = voxdb_stream_open(db);
  voxwriter::Options options;
  options.codec = voxwriter::Codec::kVorbis;
  options.sample_rate = db != nullptr ? db->sample_rate : 0;
  options.identifier = brena_dp_identifier;
  voxwriter::VoxWriter writer(options);
  for (int u = 0; s != nullptr && u < db->index_size / 8; ++u) {
    track *t = voxdb_read_unit(s, u);
    if (t == nullptr)
      break;
    std::vector<std::int16_t> samples;
    std::vector<std::uint32_t> ends;
    for (int f = 0; f < t->num_frames; ++f) {
      samples.insert(samples.end(), t->frames[f], t->frames[f] + track_frame_len(t, f));
      ends.push_back(static_cast<std::uint32_t>(samples.size()));
    }
    track_free(t);
    writer.add_unit(samples, ends);
  }
  voxdb_stream_close(s);
  voxdb_close(db);
  return writer.write(out_path) ? testsupport::read_file(out_path) : Bytes();
}

TEST_F(DamageSweep, VorbisDatabase) {
  Bytes vorbis = vorbis_copy(kFixtureVox, dir_.file("vorbis.vox"));
  ASSERT_FALSE(vorbis.empty());
  start(vorbis);
  ASSERT_EQ(get32(original_, kCodecAt), static_cast<std::uint32_t>(VOXDB_CODEC_VORBIS));

  // The codec header after the index: its length word and the size word of
  // each of its three packets.
  std::size_t header_at = kVoxdbHeaderSize + 8 * static_cast<std::size_t>(units_);
  std::uint32_t length = get32(original_, header_at);
  std::vector<std::size_t> boundaries = header_and_index_boundaries();
  boundaries.push_back(header_at + 4);
  std::size_t packet = header_at + 4;
  std::vector<std::size_t> packet_sizes;
  for (int k = 0; k < 3; ++k) {
    packet_sizes.push_back(packet);
    packet += 2 + (static_cast<unsigned char>(original_[packet]) |
                   static_cast<unsigned char>(original_[packet + 1]) << 8);
    boundaries.push_back(packet);
  }
  ASSERT_EQ(packet, header_at + 4 + length);
  truncations(boundaries);
  boundary_values({{header_at, {0, 1, length - 1, length + 1, 2 * length, 0xFFFFFFFFu, 0x80000000u}}});
  for (std::size_t at : packet_sizes)
    for (int delta : {-1, 1, 0x100}) {
      Bytes b = original_;
      unsigned n = (static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8) + delta;
      b[at] = static_cast<char>(n);
      b[at + 1] = static_cast<char>(n >> 8);
      run(b, "codec header packet size at byte " + std::to_string(at) + " " + std::to_string(delta));
    }
  Bytes zeroed = original_;
  std::memset(zeroed.data() + header_at + 4, 0, length);
  run(zeroed, "codec header zeroed");
  header_flips();
  random_flips(1000);
  report("Vorbis");
}

} // namespace

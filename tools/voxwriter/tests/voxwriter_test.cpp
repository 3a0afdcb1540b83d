// The unit database writer: write-then-read of every codec kind through the
// engine's reader, the Vorbis quality floor, input errors, and hostile
// Vorbis databases made by spoiling written ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "tavro/core/error.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/voxdb.h"
#include "tavro/testsupport/vox_file.h"
#include "tavro/tools/bytes.h"
#include "tavro/tools/files.h"
#include "tavro/voxwriter/voxwriter.h"

namespace {

using voxwriter::Codec;
using voxwriter::Options;
using voxwriter::VoxWriter;
using Bytes = std::vector<std::uint8_t>;

// Signal-to-noise floor of the periodic units below at the default quality
// (0.5); they measure 31 to 33 dB.
constexpr double kSnrFloorDb = 20.0;

// A voiced-like unit: `periods` pitch periods of `period` samples, five
// harmonics, with a rise and fall of level; one frame per period.
struct SynthUnit {
  std::vector<std::int16_t> samples;
  std::vector<std::uint32_t> ends;
};

SynthUnit periodic_unit(int period, int periods, double level = 9000.0) {
  SynthUnit u;
  int total = period * periods;
  for (int i = 0; i < total; ++i) {
    double ph = 2.0 * M_PI * i / period;
    double env = 0.6 + 0.4 * std::sin(M_PI * i / total);
    double v = 0.0;
    for (int h = 1; h <= 5; ++h)
      v += std::sin(h * ph + 0.3 * h) / h;
    u.samples.push_back(static_cast<std::int16_t>(level * env * v / 1.5));
  }
  for (int k = 1; k <= periods; ++k)
    u.ends.push_back(static_cast<std::uint32_t>(k * period));
  return u;
}

// A few units of different pitch, and one silent unit.
std::vector<SynthUnit> mini_units() {
  return {periodic_unit(160, 12), periodic_unit(128, 20), periodic_unit(100, 9), periodic_unit(80, 30),
          SynthUnit{std::vector<std::int16_t>(400, 0), {200, 400}}};
}

Bytes read_bytes(const std::string &path) {
  std::string s = tools::read_file(path);
  return Bytes(s.begin(), s.end());
}

void write_bytes(const std::string &path, const Bytes &b) {
  tools::write_file(path, std::string(b.begin(), b.end()));
}

// Index entry u of a written file: {record offset, record size}.
std::uint32_t record_at(const Bytes &b, int u) { return tools::get_le32(b, 52 + 8 * u); }
std::uint32_t record_size(const Bytes &b, int u) { return tools::get_le32(b, 52 + 8 * u + 4); }

std::vector<std::int16_t> samples_of(const track *t) {
  std::vector<std::int16_t> out;
  for (int i = 0; i < t->num_frames; ++i)
    out.insert(out.end(), t->frames[i], t->frames[i] + track_frame_len(t, i));
  return out;
}

// Writes the units with the options; fails the test when the writer fails.
void write_units(const std::string &path, const Options &options, const std::vector<SynthUnit> &units) {
  VoxWriter w(options);
  for (const SynthUnit &u : units)
    ASSERT_GE(w.add_unit(u.samples, u.ends), 0) << w.error();
  ASSERT_TRUE(w.write(path)) << w.error();
}

using testsupport::read_unit;
using Writer = testsupport::VoxFileTest<>;

TEST_F(Writer, RawUnitsComeBackSampleForSample) {
  Options o;
  o.codec = Codec::kRaw;
  o.identifier = 4711;
  std::vector<SynthUnit> units = mini_units();
  VoxWriter w(o);
  for (const SynthUnit &u : units)
    ASSERT_GE(w.add_unit(u.samples, u.ends), 0);
  ASSERT_TRUE(w.write(path)) << w.error();
  ASSERT_EQ(w.checks().size(), units.size());

  voxdb *db = voxdb_open(path.c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->identifier, 4711);
  EXPECT_EQ(db->sample_rate, 16000);
  VoxStream *s = voxdb_stream_open(db);
  for (std::size_t k = 0; k < units.size(); ++k) {
    track *t = voxdb_read_unit(s, static_cast<int>(k));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::vector<std::uint32_t>(t->ends, t->ends + t->num_frames), units[k].ends);
    EXPECT_EQ(samples_of(t), units[k].samples);
    track_free(t);
  }
  voxdb_stream_close(s);
  voxdb_close(db);
}

class VorbisWriter : public testsupport::VoxFileTest<testing::TestWithParam<Codec>> {
protected:
  // Writes the mini units with the codec under test and gives each unit's
  // samples, read through a database of its own.
  void write_mini_units(std::vector<std::vector<std::int16_t>> *alone) {
    Options o;
    o.codec = GetParam();
    std::vector<SynthUnit> units = mini_units();
    ASSERT_NO_FATAL_FAILURE(write_units(path, o, units));
    for (std::size_t u = 0; u < units.size(); ++u) {
      track *t = read_unit(path, static_cast<int>(u));
      ASSERT_NE(t, nullptr) << u;
      alone->push_back(samples_of(t));
      track_free(t);
    }
  }
};

TEST_P(VorbisWriter, UnitsDecodeToTheirLengthAboveTheFloor) {
  Options o;
  o.codec = GetParam();
  o.identifier = -559038737;
  o.min_snr_db = kSnrFloorDb;
  std::vector<SynthUnit> units = mini_units();
  VoxWriter w(o);
  for (const SynthUnit &u : units)
    ASSERT_GE(w.add_unit(u.samples, u.ends), 0) << w.error();
  ASSERT_TRUE(w.write(path)) << w.error();
  ASSERT_EQ(w.checks().size(), units.size());
  for (std::size_t k = 0; k < units.size(); ++k) {
    EXPECT_EQ(w.checks()[k].samples, static_cast<int>(units[k].samples.size()));
    EXPECT_GE(w.checks()[k].snr_db, kSnrFloorDb) << k;
    RecordProperty("snr_unit_" + std::to_string(k), std::to_string(w.checks()[k].snr_db));
  }

  // Read back independently of the writer's own check.
  voxdb *db = voxdb_open(path.c_str());
  VoxStream *s = voxdb_stream_open(db);
  ASSERT_NE(s, nullptr);
  for (std::size_t k = 0; k < units.size(); ++k) {
    track *t = voxdb_read_unit(s, static_cast<int>(k));
    ASSERT_NE(t, nullptr) << k;
    EXPECT_EQ(std::vector<std::uint32_t>(t->ends, t->ends + t->num_frames), units[k].ends);
    EXPECT_GE(voxwriter::snr_db(units[k].samples, samples_of(t)), kSnrFloorDb) << k;
    track_free(t);
  }
  voxdb_stream_close(s);
  voxdb_close(db);
}

TEST_P(VorbisWriter, WritingIsRepeatable) {
  Options o;
  o.codec = GetParam();
  std::string other = dir.file("again.vox");
  write_units(path, o, mini_units());
  write_units(other, o, mini_units());
  EXPECT_EQ(read_bytes(path), read_bytes(other));
}

// A unit whose record claims more samples than its packets give: the Vorbis
// kind refuses it, the scrambled kind fills the rest with zeros.
TEST_P(VorbisWriter, MissingSamplesRefuseOrFillWithZeros) {
  Options o;
  o.codec = GetParam();
  SynthUnit u = periodic_unit(100, 10);
  write_units(path, o, {u});
  Bytes b = read_bytes(path);
  std::uint32_t at = record_at(b, 0);
  tools::set_le16(b, at + 2 + 2 * 9, 5000); // last frame end: 1000 -> 5000
  write_bytes(path, b);
  track *t = read_unit(path, 0);
  if (GetParam() == Codec::kVorbis) {
    EXPECT_EQ(t, nullptr);
  } else {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(track_length(t), 5000);
    std::vector<std::int16_t> s = samples_of(t);
    EXPECT_GE(voxwriter::snr_db(u.samples, std::vector<std::int16_t>(s.begin(), s.begin() + 1000)),
              kSnrFloorDb);
    for (std::size_t i = 4000; i < s.size(); ++i)
      ASSERT_EQ(s[i], 0) << i;
  }
  track_free(t);
}

TEST_P(VorbisWriter, HostileFilesAreRefused) {
  bool scrambled = GetParam() == Codec::kScrambled;
  // Offset of the first packet's size field, and of the kind-12 data fields,
  // in unit 0's record of 10 frames.
  const std::uint32_t after_ends = 2 + 2 * 10;
  // Where the damage is refused: the open checks the index against the
  // file, the stream its codec header, the read the unit.
  enum Stage { kOpen, kStream, kRead };
  struct Case {
    const char *what;
    std::function<void(Bytes &)> spoil;
    Stage refused = kRead;
    int unit = 0;
  };
  std::vector<Case> cases = {
      {"truncated codec header", [](Bytes &b) { b.resize(52 + 16 + 40); }, kOpen},
      {"codec header longer than the file", [](Bytes &b) { tools::set_le32(b, 52 + 16, 0x7FFFFFF0u); },
       kStream},
      {"codec header into the records",
       [](Bytes &b) { tools::set_le32(b, 52 + 16, tools::get_le32(b, 52 + 16) + 1); }, kStream},
      {"header packet past the codec header", [](Bytes &b) { tools::set_le16(b, 52 + 16 + 4, 0xFFFF); },
       kStream},
      {"decreasing ends", [](Bytes &b) { tools::set_le16(b, record_at(b, 0) + 2 + 2 * 3, 1); }},
      {"record past the end of the file", [](Bytes &b) { tools::set_le32(b, 52 + 4, 0x7FFFFFFFu); }, kOpen},
      {"record cut short", [](Bytes &b) { tools::set_le32(b, 52 + 4, after_ends + 3); }},
      // Kind 12 keeps its packet data after the records: only the read sees the cut.
      {"truncated file", [](Bytes &b) { b.resize(b.size() - 7); }, scrambled ? kRead : kOpen, 1},
  };
  if (!scrambled) {
    cases.push_back({"packet past its record",
                     [&](Bytes &b) { tools::set_le16(b, record_at(b, 0) + after_ends + 4, 0xF000); }});
    cases.push_back(
        {"record ends inside a packet", [](Bytes &b) { tools::set_le32(b, 52 + 4, record_size(b, 0) - 1); }});
    cases.push_back({"record ends inside a size field",
                     [&](Bytes &b) { tools::set_le32(b, 52 + 4, after_ends + 4 + 1); }});
  } else {
    cases.push_back({"data offset past the end of the file",
                     [&](Bytes &b) { tools::set_le32(b, record_at(b, 0) + after_ends + 2, 0x7FFFFFFFu); }});
    cases.push_back({"data length past the end of the file",
                     [&](Bytes &b) { tools::set_le32(b, record_at(b, 0) + after_ends + 6, 0xFFFFFFF0u); }});
    cases.push_back({"packet past its data", [&](Bytes &b) {
                       std::uint32_t at = record_at(b, 0);
                       std::uint32_t length = tools::get_le32(b, at + after_ends + 6);
                       tools::set_le32(b, at + after_ends + 6, length - 1);
                     }});
    cases.push_back({"data offset wraps around", [&](Bytes &b) {
                       tools::set_le32(b, record_at(b, 0) + after_ends + 2, 0xFFFFFFF0u);
                       tools::set_le32(b, record_at(b, 0) + after_ends + 6, 0x20u);
                     }});
  }

  Options o;
  o.codec = GetParam();
  write_units(path, o, {periodic_unit(100, 10), periodic_unit(80, 10)});
  const Bytes good = read_bytes(path);
  for (const Case &c : cases) {
    Bytes b = good;
    c.spoil(b);
    write_bytes(path, b);
    testing::internal::CaptureStderr();
    voxdb *db = voxdb_open(path.c_str());
    EXPECT_EQ(db == nullptr, c.refused == kOpen) << c.what;
    VoxStream *s = voxdb_stream_open(db);
    EXPECT_EQ(s == nullptr, c.refused != kRead) << c.what;
    track *t = voxdb_read_unit(s, c.unit);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, nullptr) << c.what;
    track_free(t);
    voxdb_stream_close(s);
    voxdb_close(db);
  }
}

// The decoders a database keeps for its next streams.
int spare_decoders(const voxdb *db) {
  int n = 0;
  for (void *spare : db->spare_codecs)
    n += spare != nullptr;
  return n;
}

// A closed stream leaves its decoder to the next streams of the database
// (streams that run at once each leave theirs, up to the places the database
// has). Every unit restarts the decoder, so units read by later streams, in
// any order, come out exactly as through a database of their own; and a
// codec header damaged since the decoders were set up is still refused.
TEST_P(VorbisWriter, LaterStreamsDecodeAsTheFirst) {
  std::vector<std::vector<std::int16_t>> alone;
  ASSERT_NO_FATAL_FAILURE(write_mini_units(&alone));

  voxdb *db = voxdb_open(path.c_str());
  ASSERT_NE(db, nullptr);
  // Forwards, backwards, then every unit twice in a row.
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 2, 0, 0, 4, 4, 1, 1, 3, 3}};
  for (std::size_t round = 0; round < orders.size(); ++round) {
    VoxStream *s = voxdb_stream_open(db);
    ASSERT_NE(s, nullptr) << round;
    for (int u : orders[round]) {
      track *t = voxdb_read_unit(s, u);
      ASSERT_NE(t, nullptr) << round << " " << u;
      EXPECT_EQ(samples_of(t), alone[static_cast<std::size_t>(u)]) << "stream " << round << ", unit " << u;
      track_free(t);
    }
    voxdb_stream_close(s);
    EXPECT_EQ(spare_decoders(db), 1) << "the closed stream's decoder waits for the next";
  }

  // Streams that run at once each leave their decoder, up to the places the
  // database has; later streams take them again.
  std::vector<VoxStream *> open;
  for (int k = 0; k < kVoxdbSpareCodecs + 2; ++k) {
    open.push_back(voxdb_stream_open(db));
    ASSERT_NE(open.back(), nullptr) << k;
  }
  EXPECT_EQ(spare_decoders(db), 0);
  for (VoxStream *s : open)
    voxdb_stream_close(s);
  EXPECT_EQ(spare_decoders(db), kVoxdbSpareCodecs);
  open.clear();
  for (int k = 0; k < 2; ++k) {
    open.push_back(voxdb_stream_open(db));
    track *t = voxdb_read_unit(open.back(), k);
    ASSERT_NE(t, nullptr) << k;
    EXPECT_EQ(samples_of(t), alone[static_cast<std::size_t>(k)]) << "stream " << k << " of two at once";
    track_free(t);
  }
  EXPECT_EQ(spare_decoders(db), kVoxdbSpareCodecs - 2);
  for (VoxStream *s : open)
    voxdb_stream_close(s);

  // The identification packet's "vorbis" spoiled (a plain byte of kind 12's
  // scrambled header changes with the stored one): refused, spare or not.
  Bytes b = read_bytes(path);
  const std::size_t first_packet = 52 + 8 * alone.size() + 4 + 2;
  b[first_packet + 1] ^= 0xFF;
  write_bytes(path, b);
  EXPECT_EQ(voxdb_stream_open(db), nullptr);
  EXPECT_EQ(err_get_code(), ERR_FORMAT);
  EXPECT_NE(std::string(err_get_message()).find("the decoder refuses codec header packet 1"),
            std::string::npos)
      << err_get_message();
  // Mended, the header sets up a decoder again.
  b[first_packet + 1] ^= 0xFF;
  write_bytes(path, b);
  VoxStream *s = voxdb_stream_open(db);
  ASSERT_NE(s, nullptr);
  track *t = voxdb_read_unit(s, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(samples_of(t), alone[3]);
  track_free(t);
  voxdb_stream_close(s);
  voxdb_close(db);
}

// File offset of a byte in the middle of unit u's second packet: inside
// the record for the Vorbis kind, inside the packet data for the scrambled
// kind.
std::uint32_t second_packet_byte(const Bytes &b, int u, bool scrambled) {
  std::uint32_t at = record_at(b, u);
  std::uint32_t after_ends = at + 2 + 2 * tools::get_le16(b, at);
  if (!scrambled) {
    std::uint32_t second = after_ends + 4 + 2 + tools::get_le16(b, after_ends + 4);
    return second + 2 + tools::get_le16(b, second) / 2;
  }
  std::uint32_t data = tools::get_le32(b, after_ends + 2);
  std::uint32_t second = data + 1 + b[data];
  return second + 1 + b[second] / 2;
}

// Units read again, by any stream of the database, come from its cache of
// decoded units with the samples decoding gives; a unit whose stored bytes
// changed in the file since is decoded again from them.
TEST_P(VorbisWriter, UnitsReadAgainComeFromTheCacheAsDecoded) {
  bool scrambled = GetParam() == Codec::kScrambled;
  std::vector<std::vector<std::int16_t>> alone;
  ASSERT_NO_FATAL_FAILURE(write_mini_units(&alone));
  const int n = static_cast<int>(alone.size());

  voxdb *db = voxdb_open(path.c_str());
  ASSERT_NE(db, nullptr);
  for (int round = 0; round < 2; ++round) {
    VoxStream *s = voxdb_stream_open(db);
    ASSERT_NE(s, nullptr);
    for (int u = n - 1; u >= 0; --u) {
      track *t = voxdb_read_unit(s, u);
      ASSERT_NE(t, nullptr) << round << " " << u;
      EXPECT_EQ(samples_of(t), alone[static_cast<std::size_t>(u)]) << "round " << round << ", unit " << u;
      track_free(t);
    }
    voxdb_stream_close(s);
  }
  VoxdbCacheFigures f = voxdb_cache_figures(db);
  EXPECT_EQ(f.lookups, 2 * n);
  EXPECT_EQ(f.hits, n) << "the second round comes from the cache";
  EXPECT_EQ(f.units, n);
  EXPECT_EQ(f.capacity, static_cast<std::int64_t>(kVoxdbCacheBytes));

  // Unit 3's second packet spoiled in the file: read now as a database of
  // its own reads it, not as it was kept.
  Bytes b = read_bytes(path);
  b[second_packet_byte(b, 3, scrambled)] ^= 0x5A;
  write_bytes(path, b);
  track *fresh = read_unit(path, 3);
  ASSERT_TRUE(fresh == nullptr || samples_of(fresh) != alone[3]) << "the spoiled byte changed nothing";
  VoxStream *s = voxdb_stream_open(db);
  ASSERT_NE(s, nullptr);
  testing::internal::CaptureStderr();
  track *t = voxdb_read_unit(s, 3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t == nullptr, fresh == nullptr);
  if (t != nullptr && fresh != nullptr) {
    EXPECT_EQ(samples_of(t), samples_of(fresh));
  }
  EXPECT_EQ(voxdb_cache_figures(db).hits, n);
  track_free(t);
  track_free(fresh);
  voxdb_stream_close(s);
  voxdb_close(db);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VorbisWriter, testing::Values(Codec::kVorbis, Codec::kScrambled),
                         [](const testing::TestParamInfo<Codec> &p) {
                           return p.param == Codec::kVorbis ? std::string("Vorbis")
                                                            : std::string("Scrambled");
                         });

TEST(WriterInput, BadUnitsAreRefusedAndTheWriterGoesOn) {
  struct Case {
    const char *what;
    std::vector<std::int16_t> samples;
    std::vector<std::uint32_t> ends;
  } cases[] = {
      {"no frames", std::vector<std::int16_t>(10, 0), {}},
      {"decreasing ends", std::vector<std::int16_t>(10, 0), {6, 4, 10}},
      {"ends short of the samples", std::vector<std::int16_t>(10, 0), {4, 8}},
      {"ends past the samples", std::vector<std::int16_t>(10, 0), {4, 12}},
      {"more than 16 bits of samples", std::vector<std::int16_t>(70000, 0), {70000}},
  };
  for (Codec codec : {Codec::kRaw, Codec::kVorbis, Codec::kScrambled}) {
    Options o;
    o.codec = codec;
    VoxWriter w(o);
    for (const Case &c : cases) {
      EXPECT_EQ(w.add_unit(c.samples, c.ends), -1) << c.what;
      EXPECT_FALSE(w.error().empty()) << c.what;
    }
    SynthUnit u = periodic_unit(100, 3);
    EXPECT_EQ(w.add_unit(u.samples, u.ends), 0);
    EXPECT_EQ(w.unit_count(), 1);
  }
}

TEST(WriterInput, BadOptionsAreReported) {
  struct Case {
    Codec codec;
    std::int32_t rate;
    float quality;
    const char *message;
  } cases[] = {
      {Codec::kVorbis, 1000000, 0.5f, "libvorbis"}, // no encoder set-up
      {Codec::kScrambled, 16000, -0.5f, "libvorbis"}, {Codec::kRaw, 0, 0.5f, "sample rate"},
      {Codec::kVorbis, -16000, 0.5f, "sample rate"},  {static_cast<Codec>(5), 16000, 0.5f, "codec kind"},
  };
  testsupport::TempDir dir;
  for (const Case &c : cases) {
    Options o;
    o.codec = c.codec;
    o.sample_rate = c.rate;
    o.quality = c.quality;
    VoxWriter w(o);
    SynthUnit u = periodic_unit(10, 3);
    EXPECT_EQ(w.add_unit(u.samples, u.ends), -1) << c.message;
    EXPECT_NE(w.error().find(c.message), std::string::npos) << w.error();
    EXPECT_FALSE(w.write(dir.file("units.vox")));
  }
}

TEST(WriterInput, LargePacketsDoNotFitTheScrambledKind) {
  // Loud noise at 48 kHz and the highest quality gives packets of more than
  // 255 bytes, which a kind-12 packet cannot hold; kind 8 takes them.
  std::vector<std::int16_t> noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 48000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<std::int16_t>((x >> 16) & 0x7FFF) - 16384);
  }
  std::vector<std::uint32_t> ends = {48000};
  Options o;
  o.sample_rate = 48000;
  o.quality = 1.0f;
  o.codec = Codec::kScrambled;
  VoxWriter scrambled(o);
  EXPECT_EQ(scrambled.add_unit(noise, ends), -1);
  EXPECT_NE(scrambled.error().find("255-byte limit"), std::string::npos) << scrambled.error();
  o.codec = Codec::kVorbis;
  VoxWriter plain(o);
  EXPECT_EQ(plain.add_unit(noise, ends), 0) << plain.error();
}

// Units of many pitches, levels and lengths, with noise and silence among
// them: enough for several threads to share.
std::vector<SynthUnit> varied_units() {
  std::vector<SynthUnit> units;
  for (int i = 0; i < 48; ++i)
    units.push_back(periodic_unit(60 + 7 * (i % 13), 3 + i % 11, 2000.0 + 500.0 * (i % 17)));
  SynthUnit noise;
  std::uint32_t x = 7;
  for (int i = 0; i < 2400; ++i) {
    x = x * 1103515245u + 12345u;
    noise.samples.push_back(static_cast<std::int16_t>(static_cast<int>((x >> 16) & 0x3FFF) - 8192));
  }
  noise.ends = {800, 1600, 2400};
  units.insert(units.begin() + 20, noise);
  units.push_back(SynthUnit{std::vector<std::int16_t>(300, 0), {300}});
  return units;
}

std::vector<VoxWriter::UnitInput> inputs_of(const std::vector<SynthUnit> &units) {
  std::vector<VoxWriter::UnitInput> in;
  for (const SynthUnit &u : units)
    in.push_back({u.samples, u.ends});
  return in;
}

TEST(WriterBatch, UnitsEncodedAtOnceMakeTheFileThatOneByOneMakes) {
  testsupport::TempDir dir;
  std::vector<SynthUnit> units = varied_units();
  for (Codec codec : {Codec::kRaw, Codec::kVorbis, Codec::kScrambled}) {
    Options o;
    o.codec = codec;
    o.identifier = 4242;
    VoxWriter single(o);
    for (const SynthUnit &u : units)
      ASSERT_GE(single.add_unit(u.samples, u.ends), 0) << single.error();
    ASSERT_TRUE(single.write(dir.file("single.vox"))) << single.error();
    // One unit first, then the rest in two batches on several threads.
    VoxWriter batched(o);
    std::vector<VoxWriter::UnitInput> in = inputs_of(units);
    ASSERT_EQ(batched.add_unit(units[0].samples, units[0].ends), 0) << batched.error();
    ASSERT_EQ(batched.add_units(std::span(in).subspan(1, 29), 4), 1) << batched.error();
    ASSERT_EQ(batched.add_units(std::span(in).subspan(30), 3), 30) << batched.error();
    ASSERT_TRUE(batched.write(dir.file("batched.vox"))) << batched.error();
    EXPECT_EQ(batched.unit_count(), static_cast<int>(units.size()));
    EXPECT_TRUE(read_bytes(dir.file("batched.vox")) == read_bytes(dir.file("single.vox")))
        << "codec kind " << static_cast<int>(codec);
  }
}

TEST(WriterBatch, ARefusedUnitAddsNoneOfTheBatchAndIsNamed) {
  std::vector<SynthUnit> units = varied_units();
  units[6].ends = {10, 5, static_cast<std::uint32_t>(units[6].samples.size())};
  std::vector<VoxWriter::UnitInput> in = inputs_of(units);
  VoxWriter w(Options{});
  ASSERT_EQ(w.add_units(std::span(in).first(3), 2), 0) << w.error();
  EXPECT_EQ(w.add_units(std::span(in).subspan(3, 10), 4), -1);
  // Unit 6 of the batch would have been unit 3 + 3.
  EXPECT_EQ(w.error(), "unit 6: frame ends decrease");
  EXPECT_EQ(w.unit_count(), 3);
  EXPECT_EQ(w.add_units(std::span(in).subspan(7, 5), 4), 3) << w.error();
  EXPECT_EQ(w.unit_count(), 8);
}

TEST(WriterCheck, NoiseMeetsTheDefaultFloor) {
  // Vorbis codes noise by its spectrum, so its waveform comes back at a low
  // but positive signal-to-noise ratio, above the writer's default floor.
  testsupport::TempDir dir;
  std::string path = dir.file("units.vox");
  Options o;
  VoxWriter w(o);
  std::vector<std::int16_t> noise;
  std::uint32_t x = 1;
  for (int i = 0; i < 3200; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<std::int16_t>(static_cast<int>((x >> 16) & 0x7FFF) - 16384));
  }
  std::vector<std::uint32_t> ends = {1600, 3200};
  ASSERT_EQ(w.add_unit(noise, ends), 0);
  ASSERT_TRUE(w.write(path)) << w.error();
  EXPECT_GE(w.checks()[0].snr_db, o.min_snr_db);
  EXPECT_LT(w.checks()[0].snr_db, 15.0);
}

TEST(WriterCheck, AFailedCheckLeavesNoFile) {
  testsupport::TempDir dir;
  std::string path = dir.file("units.vox");
  Options o;
  o.min_snr_db = 500.0; // no lossy unit reaches this
  VoxWriter w(o);
  SynthUnit u = periodic_unit(100, 10);
  ASSERT_EQ(w.add_unit(u.samples, u.ends), 0);
  EXPECT_FALSE(w.write(path));
  EXPECT_NE(w.error().find("signal-to-noise"), std::string::npos) << w.error();
  EXPECT_TRUE(w.checks().empty());
  // Neither the file nor a temporary one beside it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(WriterCheck, AnUnwritablePathIsReported) {
  Options o;
  o.codec = Codec::kRaw;
  VoxWriter w(o);
  SynthUnit u = periodic_unit(100, 2);
  ASSERT_EQ(w.add_unit(u.samples, u.ends), 0);
  EXPECT_FALSE(w.write(testing::TempDir() + "voxwriter_missing_" + std::to_string(getpid()) + "/x.vox"));
  EXPECT_FALSE(w.error().empty());
}

TEST(Snr, MeasuresAgainstTheOriginal) {
  std::vector<std::int16_t> a = {1000, -1000, 1000, -1000};
  EXPECT_EQ(voxwriter::snr_db(a, a), std::numeric_limits<double>::infinity());
  std::vector<std::int16_t> b = {900, -900, 900, -900}; // 10% error: 20 dB
  EXPECT_NEAR(voxwriter::snr_db(a, b), 20.0, 1e-9);
  std::vector<std::int16_t> shorter = {1000, -1000}; // missing samples count as 0
  EXPECT_NEAR(voxwriter::snr_db(a, shorter), 10.0 * std::log10(2.0), 1e-9);
  std::vector<std::int16_t> silence(100, 0), hiss(100, 1); // quiet units use the 1/1000 level
  EXPECT_GT(voxwriter::snr_db(silence, hiss), 30.0);
}

} // namespace

// The unit database reader: raw units, the header and index checks, hostile
// files, scrambling and sample conversion. Files are built by the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "tavro/core/pitchmarks.h"
#include "tavro/core/val.h"
#include "tavro/core/voxdb.h"
#include "tavro/testsupport/files.h"
#include "tavro/tools/bytes.h"
#include "track_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A raw unit record: frame ends, then the samples.
Bytes raw_record(const std::vector<std::uint16_t> &ends, const std::vector<std::int16_t> &samples) {
  Bytes r;
  tools::put_le16(r, static_cast<std::uint32_t>(ends.size()));
  for (std::uint16_t e : ends)
    tools::put_le16(r, e);
  for (std::int16_t s : samples)
    tools::put_le16(r, static_cast<std::uint16_t>(s));
  return r;
}

struct FileSpec {
  std::int32_t rate = 16000;
  std::int32_t codec = VOXDB_CODEC_RAW;
  std::int32_t identifier = 0x5A17;
  std::vector<Bytes> records;
};

constexpr std::size_t kIndexAt = 52;

// Header, index, then the records one after another.
Bytes build_file(const FileSpec &spec) {
  Bytes b = {'V', 'X', 'D', 'B'};
  b.resize(36, 0);
  tools::put_le32(b, static_cast<std::uint32_t>(spec.rate));
  tools::put_le32(b, static_cast<std::uint32_t>(spec.codec));
  tools::put_le32(b, static_cast<std::uint32_t>(spec.identifier));
  tools::put_le32(b, static_cast<std::uint32_t>(8 * spec.records.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(kIndexAt + 8 * spec.records.size());
  for (const Bytes &r : spec.records) {
    tools::put_le32(b, offset);
    tools::put_le32(b, static_cast<std::uint32_t>(r.size()));
    offset += static_cast<std::uint32_t>(r.size());
  }
  for (const Bytes &r : spec.records)
    b.insert(b.end(), r.begin(), r.end());
  return b;
}

std::string temp_path() {
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + "voxdb_" + info->name() + "_" + std::to_string(getpid()) + ".vox";
}

// Written in place, so that an open stream sees a file that shrinks.
void write_file(const std::string &path, const Bytes &b) {
  testsupport::write_file(path, std::string(b.begin(), b.end()));
}

// Two raw units: three periods of 40 samples, and one frame of 25.
FileSpec two_units() {
  FileSpec spec;
  std::vector<std::int16_t> p = fixtures::period_samples(40);
  std::vector<std::int16_t> three;
  for (int i = 0; i < 3; ++i)
    three.insert(three.end(), p.begin(), p.end());
  spec.records.push_back(raw_record({40, 80, 120}, three));
  spec.records.push_back(raw_record({25}, std::vector<std::int16_t>(25, -7)));
  return spec;
}

// The unit read through a fresh database and stream, or null.
track *read_unit(const std::string &path, int u) {
  voxdb *db = voxdb_open(path.c_str());
  VoxStream *s = voxdb_stream_open(db);
  track *t = voxdb_read_unit(s, u);
  voxdb_stream_close(s);
  voxdb_close(db);
  return t;
}

class VoxdbFile : public testing::Test {
protected:
  void TearDown() override { std::remove(path.c_str()); }
  std::string path = temp_path();
};

TEST_F(VoxdbFile, RawUnitsReadBackFrameByFrame) {
  FileSpec spec = two_units();
  write_file(path, build_file(spec));
  voxdb *db = voxdb_open(path.c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->sample_rate, 16000);
  EXPECT_EQ(db->identifier, 0x5A17);
  EXPECT_EQ(db->index_size, 16);
  EXPECT_EQ(db->open_stream, nullptr);
  VoxStream *s = voxdb_stream_open(db);
  ASSERT_NE(s, nullptr);

  track *t = voxdb_read_unit(s, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->sample_rate, 16000);
  EXPECT_EQ(fixtures::lengths_of(t), (std::vector<int>{40, 40, 40}));
  std::vector<std::int16_t> p = fixtures::period_samples(40);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::vector<std::int16_t>(t->frames[i], t->frames[i] + 40), p);
  track_free(t);

  // Units read in any order, again and again, from the same stream.
  for (int round = 0; round < 2; ++round) {
    t = voxdb_read_unit(s, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fixtures::samples_of(t), std::vector<std::int16_t>(25, -7));
    track_free(t);
  }
  voxdb_stream_close(s);
  voxdb_close(db);
}

TEST_F(VoxdbFile, ValueClosesTheDatabase) {
  write_file(path, build_file(two_units()));
  voxdb *db = voxdb_open(path.c_str());
  ASSERT_NE(db, nullptr);
  val *v = tval_from_voxdb(db);
  EXPECT_EQ(tval_as_voxdb(v), db);
  tval_release(v); // closes the database (the leak check of the sanitizer build sees it)
}

TEST_F(VoxdbFile, OneEmptyFrame) {
  FileSpec spec;
  spec.records.push_back(raw_record({0}, {}));
  write_file(path, build_file(spec));
  track *t = read_unit(path, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->num_frames, 1);
  EXPECT_EQ(track_frame_len(t, 0), 0);
  track_free(t);
}

TEST_F(VoxdbFile, IndexNotPreloadedIsReadFromTheFile) {
  // Index size 0: entries are read at 52 + 8u straight from the file.
  FileSpec spec = two_units();
  Bytes b = build_file(spec);
  tools::set_le32(b, 48, 0);
  write_file(path, b);
  voxdb *db = voxdb_open(path.c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->index, nullptr);
  VoxStream *s = voxdb_stream_open(db);
  track *t = voxdb_read_unit(s, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(track_length(t), 25);
  track_free(t);
  // An entry past the end of the file is a short read.
  testing::internal::CaptureStderr();
  EXPECT_EQ(voxdb_read_unit(s, 100000), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("**Error: voxdb read: `"), std::string::npos);
  voxdb_stream_close(s);
  voxdb_close(db);
}

TEST_F(VoxdbFile, HostileHeadersAreRefusedAtOpen) {
  struct Case {
    const char *what;
    std::function<void(Bytes &)> spoil;
  } cases[] = {
      {"empty file", [](Bytes &b) { b.clear(); }},
      {"short header", [](Bytes &b) { b.resize(51); }},
      {"foreign magic", [](Bytes &b) { b[0] = 'X'; }},
      {"codec kind 5", [](Bytes &b) { tools::set_le32(b, 40, 5); }},
      {"negative index size", [](Bytes &b) { tools::set_le32(b, 48, 0xFFFFFFF8u); }},
      {"index size not whole entries", [](Bytes &b) { tools::set_le32(b, 48, 12); }},
      {"index past the end of the file", [](Bytes &b) { tools::set_le32(b, 48, 8 * 100000); }},
      {"truncated index", [](Bytes &b) { b.resize(60); }},
  };
  for (const Case &c : cases) {
    Bytes b = build_file(two_units());
    c.spoil(b);
    write_file(path, b);
    voxdb *db = voxdb_open(path.c_str());
    EXPECT_EQ(db, nullptr) << c.what;
    voxdb_close(db);
  }
  EXPECT_EQ(voxdb_open((path + ".missing").c_str()), nullptr);
  EXPECT_EQ(voxdb_open(nullptr), nullptr);
}

TEST_F(VoxdbFile, HostileUnitsAreRefused) {
  const std::size_t entry1 = kIndexAt + 8; // entry of unit 1
  struct Case {
    const char *what;
    std::function<void(Bytes &)> spoil;
    int unit;
  } cases[] = {
      {"unit past the index", [](Bytes &) {}, 2},
      {"negative unit", [](Bytes &) {}, -1},
      {"negative record offset", [&](Bytes &b) { tools::set_le32(b, entry1, 0x80000000u); }, 1},
      {"record offset past the end", [&](Bytes &b) { tools::set_le32(b, entry1, 1u << 30); }, 1},
      {"record size past the end", [&](Bytes &b) { tools::set_le32(b, entry1 + 4, 0xFFFFFFFFu); }, 1},
      {"truncated file", [](Bytes &b) { b.resize(b.size() - 1); }, 1},
      {"empty record", [&](Bytes &b) { tools::set_le32(b, entry1 + 4, 0); }, 1},
      {"record too short for its count", [&](Bytes &b) { tools::set_le32(b, entry1 + 4, 1); }, 1},
      {"no frames", [](Bytes &b) { b[b.size() - 54] = 0; }, 1},
      {"ends past the record", [](Bytes &b) { b[b.size() - 54] = 200; }, 1},
      {"samples past the record", [](Bytes &b) { b[b.size() - 52] = 26; }, 1},
  };
  for (const Case &c : cases) {
    Bytes b = build_file(two_units());
    c.spoil(b);
    write_file(path, b);
    testing::internal::CaptureStderr();
    track *t = read_unit(path, c.unit);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, nullptr) << c.what;
    track_free(t);
  }
}

TEST_F(VoxdbFile, DecreasingEndsAreRefused) {
  FileSpec spec;
  spec.records.push_back(raw_record({40, 30, 60}, std::vector<std::int16_t>(60, 1)));
  spec.records.push_back(raw_record({40, 40, 60}, std::vector<std::int16_t>(60, 1))); // equal ends are fine
  write_file(path, build_file(spec));
  EXPECT_EQ(read_unit(path, 0), nullptr);
  track *t = read_unit(path, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(fixtures::lengths_of(t), (std::vector<int>{40, 0, 20}));
  track_free(t);
}

TEST_F(VoxdbFile, ShortReadIsReported) {
  Bytes b = build_file(two_units());
  write_file(path, b);
  voxdb *db = voxdb_open(path.c_str());
  VoxStream *s = voxdb_stream_open(db);
  ASSERT_NE(s, nullptr);
  // The file shrinks after the stream opened: the record read falls short.
  b.resize(b.size() - 10);
  write_file(path, b);
  testing::internal::CaptureStderr();
  EXPECT_EQ(voxdb_read_unit(s, 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("**Error: voxdb read: `", 0), 0u);
  voxdb_stream_close(s);
  voxdb_close(db);
}

TEST_F(VoxdbFile, StreamRefusesAChangedHeader) {
  struct Case {
    std::size_t at;
    std::uint32_t value;
  } cases[] = {{36, 22050}, {44, 1}, {40, VOXDB_CODEC_VORBIS}, {0, 0}};
  for (const Case &c : cases) {
    Bytes b = build_file(two_units());
    write_file(path, b);
    voxdb *db = voxdb_open(path.c_str());
    ASSERT_NE(db, nullptr);
    tools::set_le32(b, c.at, c.value);
    write_file(path, b);
    EXPECT_EQ(voxdb_stream_open(db), nullptr) << c.at;
    voxdb_close(db);
  }
  EXPECT_EQ(voxdb_stream_open(nullptr), nullptr);
}

TEST_F(VoxdbFile, VorbisStreamRefusesABadCodecHeader) {
  struct Case {
    const char *what;
    std::int32_t codec;
    Bytes header; // what follows the index
  } cases[] = {
      {"no codec header", VOXDB_CODEC_VORBIS, {}},
      {"header length past the end", VOXDB_CODEC_VORBIS, {0xFF, 0xFF, 0, 0, 1, 2, 3}},
      {"packet past the header", VOXDB_CODEC_VORBIS, {4, 0, 0, 0, 9, 0, 1, 2}},
      {"not Vorbis", VOXDB_CODEC_VORBIS, {8, 0, 0, 0, 2, 0, 1, 2, 2, 0, 1, 2}},
      {"not Vorbis, scrambled", VOXDB_CODEC_SCRAMBLED, {8, 0, 0, 0, 2, 0, 1, 2, 2, 0, 1, 2}},
  };
  for (const Case &c : cases) {
    FileSpec spec;
    spec.codec = c.codec;
    Bytes b = build_file(spec);
    b.insert(b.end(), c.header.begin(), c.header.end());
    write_file(path, b);
    voxdb *db = voxdb_open(path.c_str());
    ASSERT_NE(db, nullptr) << c.what;
    EXPECT_NE(db->open_stream, nullptr);
    EXPECT_EQ(voxdb_stream_open(db), nullptr) << c.what;
    voxdb_close(db);
  }
}

TEST(VoxdbScramble, KeyIsTheIdentifierAndTheTrailingBytes) {
  const std::int32_t id = 0x44332211;
  // Six bytes: only the first four change (key bytes 4-5 would be the last two).
  Bytes six = {0, 0, 0, 0, 0xAA, 0xBB};
  voxdb_scramble(six.data(), 6, id);
  EXPECT_EQ(six, (Bytes{0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB}));
  // Ten bytes: bytes 4-5 are combined with the last two, 6-7 with zero.
  Bytes ten = {0, 0, 0, 0, 1, 2, 3, 4, 0xAA, 0xBB};
  voxdb_scramble(ten.data(), 10, id);
  EXPECT_EQ(ten, (Bytes{0x11, 0x22, 0x33, 0x44, 1 ^ 0xAA, 2 ^ 0xBB, 3, 4, 0xAA, 0xBB}));
  // Three bytes: nothing is a whole word.
  Bytes three = {5, 6, 7};
  voxdb_scramble(three.data(), 3, id);
  EXPECT_EQ(three, (Bytes{5, 6, 7}));
}

TEST(VoxdbScramble, IsItsOwnInverse) {
  for (int m = 0; m <= 21; ++m) {
    Bytes b;
    for (int i = 0; i < m; ++i)
      b.push_back(static_cast<std::uint8_t>(37 * i + 11));
    Bytes original = b;
    voxdb_scramble(b.data(), m, -12345);
    if (m >= 4) {
      EXPECT_NE(b, original) << m;
    }
    voxdb_scramble(b.data(), m, -12345);
    EXPECT_EQ(b, original) << m;
  }
}

TEST(VoxdbSample, FixedPointConversion) {
  struct Case {
    std::int32_t v;
    std::int16_t sample;
  } cases[] = {
      {0, 0},
      {512, 1},
      {-1, -1}, // arithmetic shift rounds toward minus infinity
      {0xFFFFFF, 32767},
      {0x1000000, 32767},
      {0x7FFFFFFF, 32767},
      {-0x1000000, -32768}, // by the shift
      {-0x1000001, -32768}, // by clipping
      {INT32_MIN, -32768},
  };
  for (const Case &c : cases)
    EXPECT_EQ(voxdb_sample_from_fixed(c.v), c.sample) << c.v;
}

} // namespace

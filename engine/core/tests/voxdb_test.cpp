// The unit database reader: raw units, the header and index checks, hostile
// files, scrambling and sample conversion. Files are built by the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tavro/core/error.h"
#include "tavro/core/pitchmarks.h"
#include "tavro/core/val.h"
#include "tavro/core/voxdb.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/vox_file.h"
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

struct FileLayout {
  std::int32_t rate = 16000;
  std::int32_t codec = VOXDB_CODEC_RAW;
  std::int32_t identifier = 0x5A17;
  std::vector<Bytes> records;
};

constexpr std::size_t kIndexAt = 52;

// Header, index, then the records one after another.
Bytes build_file(const FileLayout &layout) {
  Bytes b = {'V', 'X', 'D', 'B'};
  b.resize(36, 0);
  tools::put_le32(b, static_cast<std::uint32_t>(layout.rate));
  tools::put_le32(b, static_cast<std::uint32_t>(layout.codec));
  tools::put_le32(b, static_cast<std::uint32_t>(layout.identifier));
  tools::put_le32(b, static_cast<std::uint32_t>(8 * layout.records.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(kIndexAt + 8 * layout.records.size());
  for (const Bytes &r : layout.records) {
    tools::put_le32(b, offset);
    tools::put_le32(b, static_cast<std::uint32_t>(r.size()));
    offset += static_cast<std::uint32_t>(r.size());
  }
  for (const Bytes &r : layout.records)
    b.insert(b.end(), r.begin(), r.end());
  return b;
}

// Written in place, so that an open stream sees a file that shrinks.
void write_file(const std::string &path, const Bytes &b) {
  testsupport::write_file(path, std::string(b.begin(), b.end()));
}

// Two raw units: three periods of 40 samples, and one frame of 25.
FileLayout two_units() {
  FileLayout layout;
  std::vector<std::int16_t> p = fixtures::period_samples(40);
  std::vector<std::int16_t> three;
  for (int i = 0; i < 3; ++i)
    three.insert(three.end(), p.begin(), p.end());
  layout.records.push_back(raw_record({40, 80, 120}, three));
  layout.records.push_back(raw_record({25}, std::vector<std::int16_t>(25, -7)));
  return layout;
}

using testsupport::read_unit;
using VoxdbFile = testsupport::VoxFileTest<>;

TEST_F(VoxdbFile, RawUnitsReadBackFrameByFrame) {
  FileLayout layout = two_units();
  write_file(path, build_file(layout));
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
  FileLayout layout;
  layout.records.push_back(raw_record({0}, {}));
  write_file(path, build_file(layout));
  track *t = read_unit(path, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->num_frames, 1);
  EXPECT_EQ(track_frame_len(t, 0), 0);
  track_free(t);
}

TEST_F(VoxdbFile, IndexNotPreloadedIsReadFromTheFile) {
  // Index size 0: entries are read at 52 + 8u straight from the file.
  FileLayout layout = two_units();
  Bytes b = build_file(layout);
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

// Opens the file and reads unit u. Null when the open or the read fails;
// *said is what was said about it: the open's line on the standard error
// stream, or the SDK error of the stream or the read.
track *read_unit_saying(const std::string &path, int u, std::string *said) {
  testing::internal::CaptureStderr();
  err_set_code(ERR_SUCCESS);
  voxdb *db = voxdb_open(path.c_str());
  VoxStream *s = voxdb_stream_open(db);
  track *t = voxdb_read_unit(s, u);
  *said = db == nullptr ? "" : err_get_message();
  std::string err = testing::internal::GetCapturedStderr();
  if (db == nullptr)
    *said = err;
  voxdb_stream_close(s);
  voxdb_close(db);
  return t;
}

TEST_F(VoxdbFile, HostileHeadersAreRefusedAtOpen) {
  // Each refusal names the file and what is wrong on the standard error
  // stream; the sample rate must be one the renderer plays.
  struct Case {
    const char *what;
    std::function<void(Bytes &)> spoil;
    const char *said; // after "**Error: voxdb open: `FILE: "
  } cases[] = {
      {"empty file", [](Bytes &b) { b.clear(); }, "the file ends at byte 0, inside the 52-byte header'"},
      {"short header", [](Bytes &b) { b.resize(51); },
       "the file ends at byte 51, inside the 52-byte header'"},
      {"foreign magic", [](Bytes &b) { b[0] = 'X'; }, "not a unit database (no \"VXDB\" at byte 0)'"},
      {"codec kind 5", [](Bytes &b) { tools::set_le32(b, 40, 5); },
       "the codec kind at byte 40 is 5, not 2, 8 or 12'"},
      {"rate 0", [](Bytes &b) { tools::set_le32(b, 36, 0); },
       "the sample rate at byte 36 is 0 Hz, outside 1000..192000'"},
      {"rate 999", [](Bytes &b) { tools::set_le32(b, 36, 999); }, "the sample rate at byte 36 is 999 Hz"},
      {"rate 192001", [](Bytes &b) { tools::set_le32(b, 36, 192001); },
       "the sample rate at byte 36 is 192001 Hz"},
      {"rate -1", [](Bytes &b) { tools::set_le32(b, 36, 0xFFFFFFFFu); },
       "the sample rate at byte 36 is -1 Hz"},
      {"rate INT_MAX", [](Bytes &b) { tools::set_le32(b, 36, 0x7FFFFFFFu); },
       "the sample rate at byte 36 is 2147483647 Hz"},
      {"negative index size", [](Bytes &b) { tools::set_le32(b, 48, 0xFFFFFFF8u); },
       "the index size at byte 48 is -8, not a multiple of 8'"},
      {"index size not whole entries", [](Bytes &b) { tools::set_le32(b, 48, 12); },
       "the index size at byte 48 is 12"},
      {"index past the end of the file", [](Bytes &b) { tools::set_le32(b, 48, 8 * 100000); },
       "the index of 800000 bytes runs past the end of the file at byte 370'"},
      {"truncated index", [](Bytes &b) { b.resize(60); }, "the index of 16 bytes runs past the end"},
  };
  for (const Case &c : cases) {
    Bytes b = build_file(two_units());
    c.spoil(b);
    write_file(path, b);
    testing::internal::CaptureStderr();
    voxdb *db = voxdb_open(path.c_str());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(db, nullptr) << c.what;
    EXPECT_EQ(said.rfind("**Error: voxdb open: `" + said_path + ": " + c.said, 0), 0u)
        << c.what << ": " << said;
    voxdb_close(db);
  }
  // The rates at the ends of the range open.
  for (std::uint32_t rate : {1000u, 192000u}) {
    Bytes b = build_file(two_units());
    tools::set_le32(b, 36, rate);
    write_file(path, b);
    voxdb *db = voxdb_open(path.c_str());
    ASSERT_NE(db, nullptr) << rate;
    EXPECT_EQ(db->sample_rate, static_cast<std::int32_t>(rate));
    voxdb_close(db);
  }
  EXPECT_EQ(voxdb_open((path + ".missing").c_str()), nullptr);
  EXPECT_EQ(voxdb_open(nullptr), nullptr);
}

TEST_F(VoxdbFile, PathsThatAreNotFilesAreRefusedWithoutOpening) {
  // A named pipe with no writer would block an open for reading.
  std::string fifo = path + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  platform::set_last_error(0);
  EXPECT_EQ(voxdb_open(fifo.c_str()), nullptr);
  EXPECT_EQ(platform::get_last_error(), platform::kErrorBadFormat);
  std::remove(fifo.c_str());
  EXPECT_EQ(voxdb_open(testing::TempDir().c_str()), nullptr);
  EXPECT_EQ(platform::get_last_error(), platform::kErrorAccessDenied);
  EXPECT_EQ(voxdb_open("/dev/zero"), nullptr);
  EXPECT_EQ(voxdb_open((path + ".missing").c_str()), nullptr);
  EXPECT_EQ(platform::get_last_error(), platform::kErrorFileNotFound) << "the engine reports a missing file";
}

TEST_F(VoxdbFile, IndexEntriesAreCheckedAtOpen) {
  // Records lie after the index, inside the file, and each unit has its own:
  // an entry damaged into another unit's record is refused, not spoken.
  const std::size_t entry1 = kIndexAt + 8;
  struct Case {
    const char *what;
    std::function<void(Bytes &)> spoil;
    const char *said; // after "**Error: voxdb open: `FILE: "
  } cases[] = {
      {"negative record offset", [&](Bytes &b) { tools::set_le32(b, entry1, 0x80000000u); },
       "the record of unit 1 at byte -2147483648 (index entry at byte 60) lies inside the header or index'"},
      {"record inside the index", [&](Bytes &b) { tools::set_le32(b, entry1, 60); },
       "the record of unit 1 at byte 60 (index entry at byte 60) lies inside the header or index'"},
      {"record offset past the end", [&](Bytes &b) { tools::set_le32(b, entry1, 1u << 30); },
       "the record of unit 1 (bytes 1073741824..1073741878) runs past the end of the file at byte 370'"},
      {"record size past the end", [&](Bytes &b) { tools::set_le32(b, entry1 + 4, 0xFFFFFFFFu); },
       "the record of unit 1 (bytes 316..4294967611) runs past the end of the file at byte 370'"},
      {"truncated file", [](Bytes &b) { b.resize(b.size() - 1); },
       "the record of unit 1 (bytes 316..370) runs past the end of the file at byte 369'"},
      {"record into the next one", [](Bytes &b) { tools::set_le32(b, kIndexAt + 4, 249); },
       "the records of units 0 and 1 overlap at byte 316'"},
      {"offset moved into another record", [&](Bytes &b) { tools::set_le32(b, entry1, 300); },
       "the records of units 0 and 1 overlap at byte 300'"},
      {"two units on one record", [&](Bytes &b) { tools::set_le32(b, entry1, 68); },
       "the records of units 0 and 1 overlap at byte 68'"},
  };
  for (const Case &c : cases) {
    Bytes b = build_file(two_units());
    c.spoil(b);
    write_file(path, b);
    std::string said;
    EXPECT_EQ(read_unit_saying(path, 0, &said), nullptr) << c.what;
    EXPECT_EQ(said, "**Error: voxdb open: `" + said_path + ": " + c.said + "\n") << c.what;
  }
  // An entry without a record opens; reading that unit fails.
  Bytes b = build_file(two_units());
  tools::set_le32(b, entry1 + 4, 0);
  write_file(path, b);
  std::string said;
  track *t = read_unit_saying(path, 0, &said);
  EXPECT_NE(t, nullptr);
  track_free(t);
  // Records in another order than their units (the two entries swapped)
  // open, and each unit reads the record its entry names.
  Bytes swapped = build_file(two_units());
  std::swap_ranges(swapped.begin() + kIndexAt, swapped.begin() + kIndexAt + 8, swapped.begin() + entry1);
  write_file(path, swapped);
  const struct {
    int unit;
    int frames;
    std::uint32_t samples;
  } readings[] = {{0, 1, 25}, {1, 3, 120}};
  for (const auto &r : readings) {
    t = read_unit_saying(path, r.unit, &said);
    ASSERT_NE(t, nullptr) << r.unit << ": " << said;
    ASSERT_EQ(t->num_frames, r.frames) << r.unit;
    EXPECT_EQ(t->ends[r.frames - 1], r.samples) << r.unit;
    track_free(t);
  }
}

TEST_F(VoxdbFile, HostileUnitsAreRefused) {
  // The SDK error names the file, the unit, where its record lies and what
  // is wrong at which byte.
  const std::size_t entry1 = kIndexAt + 8; // entry of unit 1
  struct Case {
    const char *what;
    std::function<void(Bytes &)> spoil;
    int unit;
    const char *said; // after "FILE: "
  } cases[] = {
      {"unit past the index", [](Bytes &) {}, 2, "unit 2: not in the index of 2 units"},
      {"negative unit", [](Bytes &) {}, -1, "unit -1: not in the index"},
      {"empty record", [&](Bytes &b) { tools::set_le32(b, entry1 + 4, 0); }, 1,
       "unit 1 (record at byte 316, 0 bytes): the record is 0 bytes, too short for its frame count"},
      {"record too short for its count", [&](Bytes &b) { tools::set_le32(b, entry1 + 4, 1); }, 1,
       "unit 1 (record at byte 316, 1 bytes): the record is 1 bytes, too short for its frame count"},
      {"no frames", [](Bytes &b) { b[b.size() - 54] = 0; }, 1,
       "unit 1 (record at byte 316, 54 bytes): the frame count at byte 316 is 0"},
      {"ends past the record", [](Bytes &b) { b[b.size() - 54] = 200; }, 1,
       "unit 1 (record at byte 316, 54 bytes): the 200 frame ends run past the end of the record"},
      {"samples past the record", [](Bytes &b) { b[b.size() - 52] = 26; }, 1,
       "unit 1 (record at byte 316, 54 bytes): the 26 samples the frames need run past the end of the "
       "record"},
  };
  for (const Case &c : cases) {
    Bytes b = build_file(two_units());
    c.spoil(b);
    write_file(path, b);
    std::string said;
    track *t = read_unit_saying(path, c.unit, &said);
    EXPECT_EQ(t, nullptr) << c.what;
    EXPECT_EQ(err_get_code(), ERR_FORMAT) << c.what;
    EXPECT_EQ(said, said_path + ": " + c.said) << c.what;
    track_free(t);
  }
}

TEST_F(VoxdbFile, DecreasingEndsAreRefused) {
  FileLayout layout;
  layout.records.push_back(raw_record({40, 30, 60}, std::vector<std::int16_t>(60, 1)));
  layout.records.push_back(raw_record({40, 40, 60}, std::vector<std::int16_t>(60, 1))); // equal ends are fine
  write_file(path, build_file(layout));
  std::string said;
  EXPECT_EQ(read_unit_saying(path, 0, &said), nullptr);
  EXPECT_EQ(said, said_path +
                      ": unit 0 (record at byte 68, 128 bytes): the frame end at byte 72 is below the one "
                      "before it");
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
  // The file shrinks after the stream opened: the record read falls short,
  // and the message says where the file ends (not the system's text for no
  // error at all).
  b.resize(b.size() - 10);
  write_file(path, b);
  testing::internal::CaptureStderr();
  EXPECT_EQ(voxdb_read_unit(s, 1), nullptr);
  const std::string said = said_path + ": unit 1 (record at byte 316, 54 bytes): the file ends at byte 360";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "**Error: voxdb read: `" + said + "'\n");
  EXPECT_EQ(err_get_code(), ERR_FORMAT);
  EXPECT_EQ(std::string(err_get_message()), said);
  voxdb_stream_close(s);
  voxdb_close(db);
}

TEST_F(VoxdbFile, LongNamesAreCutAtTheFrontAndControlsEscaped) {
  std::string dir = testing::TempDir() + std::string(120, 'd') + "\x1b[2J";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string file = dir + "/x.vox";
  Bytes b = build_file(two_units());
  tools::set_le32(b, kIndexAt + 8 + 4, 0);
  write_file(file, b);
  std::string said;
  EXPECT_EQ(read_unit_saying(file, 1, &said), nullptr);
  std::size_t name_end = said.find(": unit 1 (record at byte 316, 0 bytes): the record is 0 bytes");
  ASSERT_NE(name_end, std::string::npos) << said;
  EXPECT_EQ(name_end, 100u) << said;
  EXPECT_EQ(said.rfind("...ddd", 0), 0u) << said;
  EXPECT_EQ(said.substr(name_end - 13, 13), "\\x1B[2J/x.vox") << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos);
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

TEST_F(VoxdbFile, StreamRefusesAChangedHeader) {
  struct Case {
    std::size_t at;
    std::uint32_t value;
    const char *said; // after "FILE: "
  } cases[] = {
      {36, 22050, "the header changed since the voice was loaded"},
      {44, 1, "the header changed since the voice was loaded"},
      {40, VOXDB_CODEC_VORBIS, "the header changed since the voice was loaded"},
      {0, 0, "not a unit database (no \"VXDB\" at byte 0)"},
  };
  for (const Case &c : cases) {
    Bytes b = build_file(two_units());
    write_file(path, b);
    voxdb *db = voxdb_open(path.c_str());
    ASSERT_NE(db, nullptr);
    tools::set_le32(b, c.at, c.value);
    write_file(path, b);
    EXPECT_EQ(voxdb_stream_open(db), nullptr) << c.at;
    EXPECT_EQ(err_get_code(), ERR_FORMAT);
    EXPECT_EQ(std::string(err_get_message()), said_path + ": " + c.said);
    voxdb_close(db);
  }
  EXPECT_EQ(voxdb_stream_open(nullptr), nullptr);
}

TEST_F(VoxdbFile, VorbisStreamRefusesABadCodecHeader) {
  // Packets that are no Vorbis headers, stored scrambled for kind 12.
  Bytes scrambled = {2, 0, 1, 2, 2, 0, 1, 2};
  voxdb_scramble(scrambled.data(), 8, FileLayout{}.identifier);
  scrambled.insert(scrambled.begin(), {8, 0, 0, 0});
  struct Case {
    const char *what;
    std::int32_t codec;
    Bytes header;     // what follows the index
    const char *said; // after "FILE: "
  } cases[] = {
      {"no codec header", VOXDB_CODEC_VORBIS, {}, "the file ends at byte 52"},
      {"header length past the end",
       VOXDB_CODEC_VORBIS,
       {0xFF, 0xFF, 0, 0, 1, 2, 3},
       "the codec header at byte 52 (65535 bytes) runs past the end of the file at byte 59"},
      {"packet past the header",
       VOXDB_CODEC_VORBIS,
       {4, 0, 0, 0, 9, 0, 1, 2},
       "codec header packet 1 at byte 56 (9 bytes) runs past the end of the codec header"},
      {"not Vorbis",
       VOXDB_CODEC_VORBIS,
       {8, 0, 0, 0, 2, 0, 1, 2, 2, 0, 1, 2},
       "the decoder refuses codec header packet 1 at byte 56"},
      {"not Vorbis, scrambled", VOXDB_CODEC_SCRAMBLED, scrambled,
       "the decoder refuses codec header packet 1 at byte 56"},
      {"scrambled, read as plain",
       VOXDB_CODEC_SCRAMBLED,
       {8, 0, 0, 0, 2, 0, 1, 2, 2, 0, 1, 2},
       "codec header packet 1 at byte 56 (23061 bytes) runs past the end of the codec header"},
  };
  for (const Case &c : cases) {
    FileLayout layout;
    layout.codec = c.codec;
    Bytes b = build_file(layout);
    b.insert(b.end(), c.header.begin(), c.header.end());
    write_file(path, b);
    voxdb *db = voxdb_open(path.c_str());
    ASSERT_NE(db, nullptr) << c.what;
    EXPECT_NE(db->open_stream, nullptr);
    EXPECT_EQ(voxdb_stream_open(db), nullptr) << c.what;
    EXPECT_EQ(std::string(err_get_message()), said_path + ": " + c.said) << c.what;
    voxdb_close(db);
  }
}

TEST_F(VoxdbFile, CodecHeaderMustEndBeforeTheRecords) {
  // A Vorbis database whose codec header (here 12 bytes long) would reach
  // into unit 0's record at byte 60.
  FileLayout layout;
  layout.codec = VOXDB_CODEC_VORBIS;
  layout.records.push_back(Bytes(20, 0));
  Bytes b = build_file(layout);
  b.insert(b.begin() + 60, {12, 0, 0, 0});
  b.resize(b.size() + 12);
  write_file(path, b);
  voxdb *db = voxdb_open(path.c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(voxdb_stream_open(db), nullptr);
  EXPECT_EQ(std::string(err_get_message()),
            said_path + ": the codec header at byte 60 (12 bytes) runs into the unit records at byte 60");
  voxdb_close(db);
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

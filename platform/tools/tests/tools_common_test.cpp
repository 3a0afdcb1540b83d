// The tools' helpers: byte packing, whole-file reads and writes, FNV-1a,
// SHA-256, the stopwatch and the medians of timings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/testsupport/files.h"
#include "tavro/tools/bytes.h"
#include "tavro/tools/clock.h"
#include "tavro/tools/files.h"
#include "tavro/tools/fnv1a.h"
#include "tavro/tools/sha256.h"

namespace {

TEST(ToolsBytes, LittleEndianIntoStringsAndVectors) {
  std::string s;
  tools::put_le16(s, 0x1234);
  tools::put_le32(s, 0xA1B2C3D4u);
  tools::put_le16(s, 0xFFFF5678u); // only the low 16 bits
  EXPECT_EQ(s, std::string("\x34\x12\xD4\xC3\xB2\xA1\x78\x56", 8));

  std::vector<std::uint8_t> v(2, 0);
  tools::put_le32(v, 7);
  tools::set_le32(v, 1, 0x01020304u);
  EXPECT_EQ(v, (std::vector<std::uint8_t>{0, 4, 3, 2, 1, 0}));
  tools::set_le16(v, 4, 0xABCD);
  EXPECT_EQ(tools::get_le32(v, 2), 0xABCD0203u);
  EXPECT_EQ(tools::get_le32(s, 2), 0xA1B2C3D4u);
}

TEST(ToolsFiles, WholeFileRoundTrip) {
  testsupport::TempDir dir;
  const std::string path = dir.file("data.bin");
  const std::string bytes("a\0b\xFF", 4);
  tools::write_file(path, bytes);
  EXPECT_EQ(tools::read_file(path), bytes);
  tools::write_file(path, "");
  EXPECT_EQ(tools::read_file(path), "");
  // Larger than one read buffer.
  const std::string big(200000, 'x');
  tools::write_file(path, big);
  EXPECT_EQ(tools::read_file(path), big);
}

TEST(ToolsFiles, FailuresNameThePath) {
  testsupport::TempDir dir;
  struct Case {
    const char *what;
    std::string path;
  } reads[] = {{"a missing file", dir.file("missing")}, {"a folder", dir.path().string()}};
  for (const Case &c : reads) {
    try {
      tools::read_file(c.path);
      ADD_FAILURE() << c.what << " was read";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": cannot be read") << c.what;
    }
  }
  const std::string nowhere = dir.file("no/such/folder/file");
  try {
    tools::write_file(nowhere, "x");
    ADD_FAILURE() << "a file in a missing folder was written";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), nowhere + ": cannot be written: a folder on its path is missing");
  }
}

// A write past the file-size limit fails as a full disk does: the reason
// named, the file as it was, no temporary file beside it.
TEST(ToolsFiles, AWritePastTheFileSizeLimitNamesWhyAndKeepsTheFile) {
  testsupport::TempDir dir;
  const std::string path = dir.file("kept.bin");
  tools::write_file(path, "old");
  std::string message;
  {
    testsupport::FileSizeLimit limited(4096);
    ASSERT_TRUE(limited.set());
    try {
      tools::write_file(path, std::string(10000, 'x'));
    } catch (const std::runtime_error &e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message, path + ": cannot be written: File too large");
  EXPECT_EQ(tools::read_file(path), "old");
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kept.bin"});
}

// A staged file is whole beside its target before it takes its place: the
// target keeps its bytes until the commit, and one never committed leaves
// nothing behind. Several staged together replace their targets only once
// all are written.
TEST(ToolsFiles, AStagedFileTakesItsPlaceOnlyWhenCommitted) {
  testsupport::TempDir dir;
  const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  tools::write_file(a, "old a");
  tools::write_file(b, "old b");
  const std::string before = testsupport::folder_listing(dir.path().string());
  {
    tools::StagedFile staged(a, "new a");
    EXPECT_EQ(tools::read_file(staged.written()), "new a");
    EXPECT_NE(staged.written(), a);
    EXPECT_EQ(tools::read_file(a), "old a");
  }
  EXPECT_EQ(testsupport::folder_listing(dir.path().string()), before) << "never committed";

  std::string message;
  {
    testsupport::FileSizeLimit limited(4096);
    ASSERT_TRUE(limited.set());
    try {
      tools::StagedFile first(a, "new a");
      tools::StagedFile second(b, std::string(10000, 'x'));
      tools::StagedFile::commit_all({&first, &second});
    } catch (const std::runtime_error &e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message, b + ": cannot be written: File too large");
  EXPECT_EQ(testsupport::folder_listing(dir.path().string()), before)
      << "the first is not put in place alone";

  tools::StagedFile first(a, "new a"), second(b, "new b");
  tools::StagedFile::commit_all({&first, &second});
  EXPECT_EQ(tools::read_file(a), "new a");
  EXPECT_EQ(tools::read_file(b), "new b");
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Staged files put in place together: a target that is no longer one the
// writer may replace (a named pipe put there after the files were staged)
// is named, and none is put in place; else every target is new. A file
// already committed is left out. No temporary file is left either way.
TEST(ToolsFiles, StagedFilesGoInPlaceTogether) {
  testsupport::TempDir dir;
  const std::string a = dir.file("a.txt"), b = dir.file("b.txt"), c = dir.file("c.txt");
  for (const std::string &path : {a, b, c})
    tools::write_file(path, "old");
  std::vector<tools::StagedFile> staged;
  staged.emplace_back(a, "new a");
  staged.emplace_back(b, "new b");
  staged.emplace_back(c, "new c");
  ASSERT_EQ(::unlink(b.c_str()), 0);
  ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
  std::string message;
  try {
    tools::StagedFile::commit_all(staged);
  } catch (const std::runtime_error &e) {
    message = e.what();
  }
  EXPECT_EQ(message, b + ": cannot be written: was replaced by something else while it was written");
  EXPECT_EQ(tools::read_file(a), "old");
  EXPECT_EQ(testsupport::kind_of(b), "fifo");
  EXPECT_EQ(tools::read_file(c), "old");
  const auto count = [&dir] {
    return std::distance(std::filesystem::directory_iterator(dir.path()),
                         std::filesystem::directory_iterator());
  };
  EXPECT_EQ(count(), 3) << "a temporary file is left";

  ASSERT_EQ(::unlink(b.c_str()), 0);
  tools::StagedFile first(a, "new a"), second(b, "new b"), third(c, "new c");
  third.commit();
  tools::write_file(c, "kept");
  tools::StagedFile::commit_all({&first, &second, &third});
  EXPECT_EQ(tools::read_file(a), "new a");
  EXPECT_EQ(tools::read_file(b), "new b");
  EXPECT_EQ(tools::read_file(c), "kept") << "committed before: not again";
  EXPECT_EQ(count(), 3);
}

// Staged files that name one file twice (here through a link to its
// folder) are refused with both names before either is put in place, and
// nothing is left beside the target.
TEST(ToolsFiles, StagedFilesNamingOneFileTwiceAreRefused) {
  testsupport::TempDir dir;
  const std::string d = dir.file("d");
  ASSERT_TRUE(std::filesystem::create_directory(d));
  ASSERT_EQ(::symlink(d.c_str(), dir.file("l").c_str()), 0);
  tools::write_file(d + "/x", "old");
  const std::string before = testsupport::folder_listing(d);
  std::string message;
  try {
    tools::StagedFile payload(d + "/x", "payload");
    tools::StagedFile signature(dir.file("l/x"), "signature");
    tools::StagedFile::commit_all({&payload, &signature});
  } catch (const std::runtime_error &e) {
    message = e.what();
  }
  EXPECT_EQ(message, dir.file("l/x") + ": cannot be written: is the same file as " + d + "/x");
  EXPECT_EQ(testsupport::folder_listing(d), before);
}

// What stands at the target is named in the shared writer's words, and is
// left as it was, with nothing beside it.
TEST(ToolsFiles, ARefusalNamesWhatStandsAtTheTarget) {
  testsupport::TempDir dir;
  const std::string linked = dir.file("linked.txt");
  tools::write_file(linked, "linked");
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(linked.c_str(), dir.file("link").c_str()), 0);
  std::filesystem::create_directory(dir.file("folder"));
  const struct {
    const char *name;
    const char *reason;
  } rows[] = {
      {"pipe", "is a named pipe"},
      {"link", "is a symbolic link"},
      {"folder", "is a folder"},
      {"missing/file", "a folder on its path is missing"},
      // A "/" after the name: what the name stands for as a folder.
      {"folder/", "is a folder"},
      {"linked.txt/", "is not a folder"},
      {"missing/", "a folder on its path is missing"},
  };
  const std::string before = testsupport::folder_listing(dir.path().string());
  for (const auto &row : rows) {
    const std::string path = dir.file(row.name);
    try {
      tools::StagedFile(path, "new").commit();
      ADD_FAILURE() << row.name << " was written";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), path + ": cannot be written: " + row.reason);
    }
  }
  EXPECT_EQ(testsupport::folder_listing(dir.path().string()), before);
}

// A name of up to 255 bytes is written, new and over an earlier file, its
// temporary file then named by its digits alone; with kFileSecret the file
// is its owner's only whatever it replaces.
TEST(ToolsFiles, NamesUpTo255BytesAndPrivateFiles) {
  testsupport::TempDir dir;
  for (std::size_t length : {200u, 241u, 242u, 250u, 255u}) {
    const std::string path = dir.file(std::string(length, 'n'));
    tools::write_file(path, "new");
    EXPECT_EQ(tools::read_file(path), "new") << length;
    tools::StagedFile over(path, "over");
    EXPECT_EQ(std::filesystem::path(over.written()).parent_path(), dir.path()) << length;
    const std::string temporary = std::filesystem::path(over.written()).filename().string();
    EXPECT_EQ(temporary.size(), length + 14 > 255 ? 13u : length + 14) << temporary;
    over.commit();
    EXPECT_EQ(tools::read_file(path), "over") << length;
    std::filesystem::remove(path);
  }
  const std::string key = dir.file("key.pem");
  tools::write_file(key, "old");
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  tools::StagedFile(key, "secret", platform::kFileSecret).commit();
  EXPECT_EQ(testsupport::mode_of(key), 0600u);
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
      1);
}

// An output folder made with the folders above it goes again with them when
// the run fails, and stays when it succeeds; one that was there stays, and
// so does a made folder something else was put in.
TEST(ToolsFiles, AnOutputFolderMadeByAFailedRunGoes) {
  testsupport::TempDir dir;
  const std::string before = testsupport::folder_listing(dir.path().string());
  { tools::OutputFolder made(dir.file("a/b/c")); }
  EXPECT_EQ(testsupport::folder_listing(dir.path().string()), before);
  {
    tools::OutputFolder made(dir.file("a/b/c"));
    tools::write_file(dir.file("a/kept.txt"), "kept");
  }
  EXPECT_EQ(testsupport::kind_of(dir.file("a/kept.txt")), "file");
  EXPECT_EQ(testsupport::kind_of(dir.file("a/b")), "missing");
  {
    tools::OutputFolder made(dir.file("a/b/c"));
    made.keep();
  }
  EXPECT_EQ(testsupport::kind_of(dir.file("a/b/c")), "folder");
  { tools::OutputFolder there(dir.file("a/b")); }
  EXPECT_EQ(testsupport::kind_of(dir.file("a/b/c")), "folder");
  tools::write_file(dir.file("file"), "a file");
  try {
    tools::OutputFolder under(dir.file("file/sub"));
    ADD_FAILURE() << "a folder was made under a file";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()),
              dir.file("file/sub") + ": cannot be made: a part of its path is not a folder");
  }
}

TEST(ToolsFnv1a, KnownValues) {
  struct Case {
    const char *text;
    std::uint32_t hash;
  } cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
  for (const Case &c : cases)
    EXPECT_EQ(tools::fnv1a(c.text), c.hash) << c.text;
  // A hash continues from an earlier one as if the bytes were joined.
  EXPECT_EQ(tools::fnv1a("bar", tools::fnv1a("foo")), tools::fnv1a("foobar"));
}

TEST(ToolsClock, MedianAndSpread) {
  struct Case {
    std::vector<double> values;
    double median, low, high;
  } cases[] = {
      {{5.0}, 5.0, 5.0, 5.0},
      {{3.0, 1.0, 2.0}, 2.0, 1.0, 3.0},
      {{4.0, 1.0, 3.0, 2.0}, 2.5, 1.0, 4.0}, // even count: the mean of the middle two
      // One cold round does not move the median of seven.
      {{9.0, 1.0, 1.2, 0.9, 1.1, 1.0, 1.0}, 1.0, 0.9, 9.0},
      {{2.0, 2.0, 7.0, 7.0}, 4.5, 2.0, 7.0},
  };
  for (const Case &c : cases) {
    tools::Spread s = tools::spread(c.values);
    EXPECT_DOUBLE_EQ(tools::median(c.values), c.median) << c.values.size() << " values";
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.low, c.low);
    EXPECT_DOUBLE_EQ(s.high, c.high);
  }
  // No timings is an error, not a time of zero.
  EXPECT_THROW(tools::median({}), std::invalid_argument);
  EXPECT_THROW(tools::spread({}), std::invalid_argument);
}

TEST(ToolsClock, RestartCountsFromNow) {
  tools::Clock clock;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double before = clock.seconds();
  clock.restart();
  EXPECT_GE(before, 0.1);
  EXPECT_LT(clock.seconds(), before);
}

TEST(ToolsSha256, KnownValues) {
  struct Case {
    std::string text;
    const char *hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks of input, and a zero byte inside.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tools::sha256_hex(c.text), c.hex) << c.text;
}

TEST(ToolsSha256, PiecesHashAsTheirJoin) {
  tools::Sha256 h;
  h.add("abcdbcdecdefdefg");
  h.add(std::string_view());
  h.add("efghfghighijhijkijkljklmklmnlmnomnopnopq", 40);
  EXPECT_EQ(h.hex(), tools::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
}

} // namespace

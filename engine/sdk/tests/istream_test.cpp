// Input streams and the UTF-16 path convention.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "tavro/core/error.h"
#include "tavro/sdk/istream.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"

namespace {

// Returns the build directory the test binary was configured with; every scratch file of these
// tests goes there, so a rerun overwrites the same names.
std::string test_dir() { return TAVRO_TEST_BINARY_DIR; }

// Writes in binary mode so no newline translation changes the bytes; the unnamed stream is flushed
// and closed at the end of this statement, before the path is returned.
std::string make_file(const std::string &name, const std::string &content) {
  std::string path = test_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

} // namespace

TEST(InputStream, MemoryStreamAdvancesToTheEndAtMost) {
  InputStream *s = istream_open_memory("abcdef", 6);
  EXPECT_EQ(istream_available(s), 6);
  EXPECT_EQ(istream_advance(s, 2), 2);
  EXPECT_EQ(std::string(istream_current(s), istream_available(s)), "cdef");
  // A memory stream has no file behind it, so reading a further block yields 0 bytes.
  EXPECT_EQ(istream_read_block(s, 100), 0); // no file
  // Four bytes ("cdef") are buffered, so asking for at least 4 succeeds with 1; asking for 5 gives
  // 0 because nothing can be read in.
  EXPECT_EQ(istream_fill(s, 4), 1);
  EXPECT_EQ(istream_fill(s, 5), 0);
  // Advancing past the end stops there. The returned 6 is the 2 bytes consumed earlier plus the 4
  // left, not the 100 asked for.
  EXPECT_EQ(istream_advance(s, 100), 6);
  EXPECT_EQ(istream_available(s), 0);
  EXPECT_EQ(s->total, 6);
  istream_close(s);
  // Closing a null stream must be accepted.
  istream_close(nullptr);
  InputStream *empty = istream_new();
  EXPECT_EQ(istream_available(empty), 0);
  // A fresh stream's current pointer is an empty string, not null, so callers can read it without
  // a check.
  EXPECT_STREQ(istream_current(empty), "");
  istream_close(empty);
}

TEST(InputStream, FileStreamDropsConsumedBytes) {
  std::string content;
  // 20000 bytes cycling through the alphabet, so a chunk that is lost, repeated or out of order
  // changes the string.
  for (int i = 0; i < 20000; ++i)
    content.push_back(static_cast<char>('a' + i % 26));
  std::string path = make_file("istream_big.bin", content);
  InputStream *s = istream_open_file(path.c_str());
  ASSERT_NE(s, nullptr);
  std::string seen;
  // fill(s, 1) returns 0 only when no byte can be buffered any more. Each pass consumes at most
  // 1000 bytes, so reads and drops interleave.
  while (istream_fill(s, 1)) {
    std::int64_t n = std::min<std::int64_t>(istream_available(s), 1000);
    seen.append(istream_current(s), n);
    istream_advance(s, n);
  }
  EXPECT_EQ(seen, content);
  EXPECT_EQ(s->total, 20000);
  // Consumed bytes are dropped, so the buffer never grows to the whole 20000 bytes; it stays below
  // three 4096-byte blocks.
  EXPECT_LT(s->buffer.capacity, 3u * 4096u);
  istream_close(s);

  InputStream *all = istream_open_file(path.c_str());
  // read_all loads the rest of the file without consuming it, so everything stays available.
  EXPECT_EQ(istream_read_all(all), 20000);
  EXPECT_EQ(istream_available(all), 20000);
  istream_close(all);
}

TEST(InputStream, MissingFileSetsError9) {
  // Cleared first, so the 9 checked below can only come from this open.
  err_set_code(0);
  std::string path = test_dir() + "/no/such/file";
  EXPECT_EQ(istream_open_file(path.c_str()), nullptr);
  EXPECT_EQ(err_get_code(), 9);
  EXPECT_STREQ(err_get_message(), "file_open() failed: No such file or directory");
}

TEST(InputStream, Utf16PathConvention) {
  // "päth-€.txt" as a UTF-8 file name, passed as FF FE + UTF-16LE.
  std::string name = "p\xC3\xA4th-\xE2\x82\xAC.txt";
  make_file(name, "wide");
  std::u16string wide = u"/p\u00E4th-\u20AC.txt";
  std::u16string full;
  // Each byte of the directory becomes one UTF-16 unit, which is the right unit only while the
  // directory name is ASCII.
  for (char c : test_dir())
    full.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  full += wide;
  // The FF FE prefix tells istream_open_file that the rest is a UTF-16LE path.
  std::string arg = "\xFF\xFE";
  for (char16_t u : full) {
    // Low byte first, as little-endian order needs.
    arg.push_back(static_cast<char>(u & 0xFF));
    arg.push_back(static_cast<char>(u >> 8));
  }
  // ASCII units carry zero high bytes inside the argument, so only a zero 16-bit unit can end it;
  // two zero bytes are appended for that.
  arg.push_back(0);
  arg.push_back(0);
  InputStream *s = istream_open_file(arg.c_str());
  ASSERT_NE(s, nullptr);
  istream_read_all(s);
  EXPECT_EQ(std::string(istream_current(s), istream_available(s)), "wide");
  istream_close(s);

  // The same file must also open through the wide and the UTF-8 openers directly.
  std::FILE *f = file_open_wide(full.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::FILE *narrow = file_open_utf8((test_dir() + "/" + name).c_str(), "rb");
  ASSERT_NE(narrow, nullptr);
  std::fclose(narrow);
}

// A C stream opened for writing neither follows a link, nor waits on or
// writes into a pipe, nor replaces what is there with something else; a
// regular file is written as the mode asks.
TEST(InputStream, StreamsForWritingOpenOnlyRegularFiles) {
  testsupport::TempDir dir;
  std::string kept = dir.file("kept");
  testsupport::write_file(kept, "old");
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(kept.c_str(), dir.file("link").c_str()), 0);
  // One open per row, in order. The second "made" row expects EEXIST only because the row before
  // it created the file. "r+b" writes "new" over the start of "newnew", which leaves "newnew".
  struct Row {
    const char *name;
    const char *mode;
    int error;           // errno on failure, 0 when opened
    const char *content; // of the file after "new" is written, when opened
  } rows[] = {
      {"kept", "wb", 0, "new"},        {"kept", "ab", 0, "newnew"},
      {"kept", "r+b", 0, "newnew"}, // written over from the start
      {"made", "wxb", 0, "new"},       {"made", "wxb", EEXIST, nullptr},
      {"pipe", "wb", EACCES, nullptr}, {"pipe", "ab", EACCES, nullptr},
      {"link", "wb", EACCES, nullptr}, {"none/x", "wb", ENOENT, nullptr},
      {"kept", "qb", EINVAL, nullptr},
  };
  for (const Row &row : rows) {
    std::string path = dir.file(row.name);
    SCOPED_TRACE(path + " " + row.mode);
    // The open runs under a 10-second bound, so an open that blocks on the pipe fails its row
    // instead of hanging the whole test.
    EXPECT_TRUE(testsupport::finishes_within(std::chrono::seconds(10), [&] {
      errno = 0;
      std::FILE *f = file_open_utf8(path.c_str(), row.mode);
      // A failed open passes only when errno matches the row's error; a row that expects success
      // has error 0 and so fails here.
      if (f == nullptr)
        return errno == row.error;
      bool written = std::fputs("new", f) >= 0;
      // An opened file passes only if the row expects success, so a row expecting refusal fails
      // when the open works.
      return std::fclose(f) == 0 && written && row.error == 0;
    }));
    if (row.content != nullptr) {
      EXPECT_EQ(testsupport::read_file(path), row.content);
    }
  }
  // After every row, kept still holds "newnew"; the refused open of the link wrote nothing to its
  // target.
  EXPECT_EQ(testsupport::read_file(kept), "newnew") << "written through the link";
  // The pipe and the link keep their kinds, so no mode replaced them with a regular file.
  EXPECT_EQ(testsupport::kind_of(dir.file("pipe")), "fifo");
  EXPECT_EQ(testsupport::kind_of(dir.file("link")), "link");
}

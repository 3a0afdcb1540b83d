// Input streams and the UTF-16 path convention.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tavro/core/error.h"
#include "tavro/sdk/istream.h"

namespace {

std::string test_dir() { return TAVRO_TEST_BINARY_DIR; }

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
  EXPECT_EQ(istream_read_block(s, 100), 0); // no file
  EXPECT_EQ(istream_fill(s, 4), 1);
  EXPECT_EQ(istream_fill(s, 5), 0);
  EXPECT_EQ(istream_advance(s, 100), 6);
  EXPECT_EQ(istream_available(s), 0);
  EXPECT_EQ(s->total, 6);
  istream_close(s);
  istream_close(nullptr);
  InputStream *empty = istream_new();
  EXPECT_EQ(istream_available(empty), 0);
  EXPECT_STREQ(istream_current(empty), "");
  istream_close(empty);
}

TEST(InputStream, FileStreamDropsConsumedBytes) {
  std::string content;
  for (int i = 0; i < 20000; ++i)
    content.push_back(static_cast<char>('a' + i % 26));
  std::string path = make_file("istream_big.bin", content);
  InputStream *s = istream_open_file(path.c_str());
  ASSERT_NE(s, nullptr);
  std::string seen;
  while (istream_fill(s, 1)) {
    std::int64_t n = std::min<std::int64_t>(istream_available(s), 1000);
    seen.append(istream_current(s), n);
    istream_advance(s, n);
  }
  EXPECT_EQ(seen, content);
  EXPECT_EQ(s->total, 20000);
  EXPECT_LT(s->buffer.capacity, 3u * 4096u);
  istream_close(s);

  InputStream *all = istream_open_file(path.c_str());
  EXPECT_EQ(istream_read_all(all), 20000);
  EXPECT_EQ(istream_available(all), 20000);
  istream_close(all);
}

TEST(InputStream, MissingFileSetsError9) {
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
  for (char c : test_dir())
    full.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  full += wide;
  std::string arg = "\xFF\xFE";
  for (char16_t u : full) {
    arg.push_back(static_cast<char>(u & 0xFF));
    arg.push_back(static_cast<char>(u >> 8));
  }
  arg.push_back(0);
  arg.push_back(0);
  InputStream *s = istream_open_file(arg.c_str());
  ASSERT_NE(s, nullptr);
  istream_read_all(s);
  EXPECT_EQ(std::string(istream_current(s), istream_available(s)), "wide");
  istream_close(s);

  std::FILE *f = file_open_wide(full.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::FILE *narrow = file_open_utf8((test_dir() + "/" + name).c_str(), "rb");
  ASSERT_NE(narrow, nullptr);
  std::fclose(narrow);
}

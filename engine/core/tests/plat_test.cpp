// Files, threads, mutexes and library loading of the core's platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tavro/core/error.h"
#include "tavro/core/plat.h"
#include "tavro/testsupport/files.h"
#include "tavro/platform/thread.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture instance, so every file name passed to path() resolves inside
// that test's own TempDir.
class PlatFiles : public testing::Test {
protected:
  std::string path(const char *name) { return dir_.file(name); }
  testsupport::TempDir dir_;
};

// Read mode and mode 0 both fail on a file that does not exist yet. Write mode creates the file.
// Append mode opens at the end, so file_tell reports the 5 bytes already written. file_printf
// returns the number of characters it wrote: "big world\n" is 3 + 1 + 5 + 1 = 10.
TEST_F(PlatFiles, OpenModes) {
  std::string p = path("f.txt");
  EXPECT_EQ(file_open(p.c_str(), FILE_MODE_READ), nullptr); // missing, read only
  EXPECT_EQ(file_open(p.c_str(), 0), nullptr);
  file_ref w = file_open(p.c_str(), FILE_MODE_WRITE); // creates
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(file_write(w, "hello", 1, 5), 5);
  file_close(w);
  file_ref a = file_open(p.c_str(), FILE_MODE_APPEND); // opens at the end
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(file_tell(a), 5);
  EXPECT_EQ(file_printf(a, "%s %s\n", "big", "world"), 10);
  file_close(a);
  EXPECT_EQ(testsupport::read_file(p), "hellobig world\n");
  file_ref a2 = file_open(path("new.txt").c_str(), FILE_MODE_APPEND); // creates
  ASSERT_NE(a2, nullptr);
  file_close(a2);
  EXPECT_TRUE(fs::exists(path("new.txt")));
}

// file_read counts whole elements only: three 4-byte elements are asked for, but 10 bytes hold
// just 2, and the partial third one is not counted. file_seek returns the new position. After the
// last byte, file_getc keeps returning -1 on every further call.
TEST_F(PlatFiles, ReadCountsWholeElementsAndGetcStopsAtEnd) {
  std::string p = path("ten.bin");
  std::ofstream(p, std::ios::binary) << "0123456789";
  file_ref f = file_open(p.c_str(), FILE_MODE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_size(f), 10);
  char buf[12];
  EXPECT_EQ(file_read(f, buf, 4, 3), 2);
  EXPECT_EQ(file_seek(f, 9), 9);
  EXPECT_EQ(file_getc(f), '9');
  EXPECT_EQ(file_getc(f), -1);
  EXPECT_EQ(file_getc(f), -1);
  file_close(f);
}

// A formatted result of 2002 characters is still reported in full and reaches the file unchanged.
TEST_F(PlatFiles, LongPrintfIsWrittenWhole) {
  std::string p = path("long.txt");
  file_ref f = file_open(p.c_str(), FILE_MODE_WRITE);
  std::string big(2000, 'x');
  EXPECT_EQ(file_printf(f, "<%s>", big.c_str()), 2002);
  file_close(f);
  EXPECT_EQ(testsupport::read_file(p), "<" + big + ">");
}

// The mutex is recursive, so it must be unlocked once for each lock. An extra unlock fails and
// records error code 9. Closing a null handle succeeds.
TEST(PlatMutex, CreateLockUnlockClose) {
  mutex_handle m = nullptr;
  ASSERT_EQ(plat_mutex_create(&m), 0);
  EXPECT_EQ(plat_mutex_lock(&m), 0);
  EXPECT_EQ(plat_mutex_lock(&m), 0); // recursive
  EXPECT_EQ(plat_mutex_unlock(&m), 0);
  EXPECT_EQ(plat_mutex_unlock(&m), 0);
  EXPECT_NE(plat_mutex_unlock(&m), 0); // not held any more
  EXPECT_EQ(err_get_code(), 9);
  EXPECT_EQ(plat_mutex_close(&m), 0);
  mutex_handle none = nullptr;
  EXPECT_EQ(plat_mutex_close(&none), 0);
}

// Four threads each add 10000 under the mutex. A total of exactly 40000 shows that no increment
// was lost between threads.
TEST(PlatThread, StartAndJoinUnderAMutex) {
  struct Shared {
    mutex_handle m;
    int counter;
  } shared{nullptr, 0};
  ASSERT_EQ(plat_mutex_create(&shared.m), 0);
  auto work = [](void *p) -> std::uint32_t {
    auto *s = static_cast<Shared *>(p);
    for (int i = 0; i < 10000; ++i) {
      plat_mutex_lock(&s->m);
      ++s->counter;
      plat_mutex_unlock(&s->m);
    }
    return 0;
  };
  thread_handle t[4];
  for (auto &h : t)
    ASSERT_EQ(plat_thread_start(&h, work, &shared), 0);
  for (auto &h : t) {
    EXPECT_EQ(plat_thread_join(h), 0);
    platform::thread_close(h); // the handle stays open after the join
  }
  EXPECT_EQ(shared.counter, 40000);
  plat_mutex_close(&shared.m);
}

// Absolute paths are tried for the common Linux library layouts.
TEST(PlatLibrary, FreeKeepsTheRecordedError) {
  // libm is on every machine; load it by its absolute path.
  const char *candidates[] = {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                              "/lib64/libm.so.6", "/usr/lib/libm.so.6"};
  // The loop stops at the first candidate that loads; lib stays null only if none of them do.
  library_handle lib = nullptr;
  for (const char *c : candidates)
    if ((lib = plat_library_load(c)) != nullptr)
      break;
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(plat_library_symbol(lib, "cos"), nullptr);
  EXPECT_EQ(plat_library_symbol(lib, "no_such_symbol_here"), nullptr);
  // The error code is set just before freeing the library, to check that a successful free leaves
  // it unchanged.
  err_set_code(4);
  EXPECT_EQ(plat_library_free(lib), 0);
  EXPECT_EQ(err_get_code(), 4);
}

// A bare library name, with no directory, is rejected even when the system could find it.
TEST(PlatLibrary, RelativePathsAreRefused) { EXPECT_EQ(plat_library_load("libm.so.6"), nullptr); }

} // namespace
